#pragma once

#include <QList>
#include <QString>
#include <QStringList>

/// The storage type of a column. It fixes both the declared SQLite type and the field type of the
/// column in the data packets the server returns.
enum class TColumnType {
    Integer,  ///< 32-bit integer ("INTEGER")
    LargeInt, ///< 64-bit integer ("BIGINT")
    String,   ///< text of at most `Size` characters ("VARCHAR(n)")
    Memo,     ///< text without limit ("TEXT")
    Float,    ///< quantities, factors, costs ("FLOAT")
    DateTime, ///< stored as "yyyy-mm-dd hh:nn:ss[.zzz]" ("DATETIME")
    Date,     ///< stored as "yyyy-mm-dd" ("DATE")
    Blob,     ///< bytes ("BLOB")
};

struct TColumnDef {
    QString Name;
    TColumnType Type = TColumnType::Integer;
    int Size = 0;
    /// The SQL default of the column ("0"); empty for none. Rows stored before the column was added read it.
    QString Default = {};
};

/// A reference from a row to another table that the server resolves: the client sends the UUID and
/// leaves the ID null or 0; the server fills the ID from the referenced row.
struct TReferenceDef {
    QString IdColumn;
    QString UuidColumn;
    QString Table;
    bool Required = false; ///< a saved row must name an existing referenced row
};

struct TTableDef {
    QString Name;
    QList<TColumnDef> Columns;
    QList<TReferenceDef> References;
    QList<QStringList> Indexes;       ///< plain indexes, one column (or expression) list each
    QList<QStringList> UniqueIndexes; ///< unique indexes
    bool Stamped = true;              ///< has UUID, stamps and RecordStatusID

    const TColumnDef *FindColumn(const QString &AName) const;
};

/// The application server's database schema: every table and column that the client's statements,
/// save documents and schema requests name, with the indexes of its lookups.
class TAppServerSchema {
public:
    /// All tables in creation order.
    static const QList<TTableDef> &Tables();
    /// The table of that name (compared ignoring case), or nullptr.
    static const TTableDef *FindTable(const QString &AName);
    /// The DDL that creates every table and index that does not exist yet.
    static QStringList CreateStatements();
    /// The DDL that adds to an existing table `ATable` the columns of the schema that `AExistingColumns`
    /// (the names it has, any case) lacks: a database made by an earlier version gets the columns added
    /// since.
    static QStringList AddMissingColumns(const QString &ATable, const QStringList &AExistingColumns);
    /// The declared SQLite type of a column type ("INTEGER", "VARCHAR(36)" …).
    static QString DeclaredType(const TColumnDef &AColumn);
    /// The column type that a declared SQLite type stands for; `ASize` receives a text size.
    static TColumnType TypeFromDeclared(const QString &ADeclared, int &ASize);
    /// The version stored in `PRAGMA user_version` by `CreateStatements`.
    static constexpr int Version = 1;
};
