#pragma once

#include "Variant.h"

#include <QString>
#include <QStringList>

/// A table of rows the report engine walks: a dataset seen through the name the report uses for it.
///
/// The engine binds every field reference of a report to a field index once, before the report is
/// prepared, and then reads values by index while it walks the rows, so implementations should make
/// `Value` cheap.
class TReportDataSource {
public:
    virtual ~TReportDataSource() = default;

    /// The name by which report expressions refer to this source (compared without regard to case).
    virtual QString UserName() const = 0;
    /// Names of the fields, in the order their indexes refer to.
    virtual QStringList FieldNames() const = 0;
    /// Index of the field named `AName` (compared without regard to case), or -1.
    virtual int FieldIndex(const QString &AName) const;

    /// Moves to the first row (Eof afterwards when there are none).
    virtual void First() = 0;
    /// Moves to the next row; past the last one Eof becomes true.
    virtual void Next() = 0;
    /// True when there is no current row.
    virtual bool Eof() const = 0;
    /// Number of rows.
    virtual int RecordCount() const = 0;
    /// Value of the field at `AIndex` in the current row; Null when there is no current row.
    virtual Variant Value(int AIndex) const = 0;
};

/// A source over rows held in memory, for reports whose data do not come from a client dataset.
class TReportMemoryDataSource : public TReportDataSource {
public:
    TReportMemoryDataSource(QString AUserName, QStringList AFieldNames);

    /// Appends a row; it must have one value per field.
    void AppendRow(const VariantList &AValues);

    QString UserName() const override { return FUserName; }
    QStringList FieldNames() const override { return FFieldNames; }
    void First() override { FRow = 0; }
    void Next() override
    {
        if (FRow < FRows.size()) {
            ++FRow;
        }
    }
    bool Eof() const override { return FRow >= FRows.size(); }
    int RecordCount() const override { return static_cast<int>(FRows.size()); }
    Variant Value(int AIndex) const override;

private:
    QString FUserName;
    QStringList FFieldNames;
    QList<VariantList> FRows;
    qsizetype FRow = 0;
};
