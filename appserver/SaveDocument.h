#pragma once

#include "ClientDataSet.h"
#include "FieldDefs.h"
#include "RecordLayout.h"
#include "Variant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

/// The rows of a save document's table. Rows decoded from a packet stay packed and are unpacked one at a
/// time while they are read: a document of hundreds of thousands of lines would otherwise hold a value
/// object per cell for the whole save.
class TSaveRows {
public:
    class TIterator {
    public:
        TIterator(const TSaveRows *ARows, size_t AIndex) : FRows(ARows), FIndex(AIndex) {}
        VariantList operator*() const { return FRows->At(FIndex); }
        TIterator &operator++() {
            ++FIndex;
            return *this;
        }
        bool operator!=(const TIterator &AOther) const { return FIndex != AOther.FIndex; }

    private:
        const TSaveRows *FRows;
        size_t FIndex;
    };

    /// Takes the packed rows of a decoded packet; each row reads as `AColumnCount` values.
    void SetPacked(TRecordLayout ALayout, TClientDataSet::TRowList ARows, int AColumnCount);
    /// Keeps the decoded rows only as the ZIP of their packet (table `AKey`): they are decoded again at the
    /// first read, and dropped again by `Release`. A large document then holds one large table at a time.
    /// With `AKeepRows` the rows stay until the first `Release`: the first large table stored is not decoded
    /// a second time.
    void Defer(const QString &AKey, QByteArray AZip, bool AKeepRows = false);
    /// Drops the rows of a deferred table until they are read again.
    void Release() const;
    /// Adds a row of values (a document built in code).
    void push_back(const VariantList &ARow) { FValues.push_back(ARow); }

    size_t size() const { return PackedCount() + FValues.size(); }
    /// Row `AIndex`: the packed rows first, then the added ones.
    VariantList At(size_t AIndex) const;
    /// One value of row `AIndex`, read without unpacking the rest of the row.
    Variant Value(size_t AIndex, int AColumn) const;
    TIterator begin() const { return TIterator(this, 0); }
    TIterator end() const { return TIterator(this, size()); }

private:
    // A deferred table's packet, its row count and, while it is read, its rows; shared by the copies of
    // the table.
    struct TDeferred {
        QString Key;
        QByteArray Zip;
        size_t Count = 0;
        std::shared_ptr<const TClientDataSet::TRowList> Rows;
    };

    size_t PackedCount() const;
    const TClientDataSet::TRowList &Packed() const;

    TRecordLayout FLayout;
    // Shared and never changed: copies of a table (documents are lists of tables) share one set of rows.
    std::shared_ptr<const TClientDataSet::TRowList> FPacked;
    std::shared_ptr<TDeferred> FDeferred;
    int FColumnCount = 0;
    std::vector<VariantList> FValues;
};

/// The rows of one table of a save document.
struct TSaveTable {
    QString Key; ///< the table name as the document's key
    std::vector<TFieldDef> Fields;
    TSaveRows Rows; ///< the packet's current rows (inserted, modified or unchanged)

    int IndexOf(const QString &AName) const;
};

/// The save document of POS_SavePhysicalInventory: a JSON object whose pairs name a table and carry its
/// rows as a data packet, zipped into a single "ClientDataSet.dat" member and written as hexadecimal text.
class TSaveDocument {
public:
    /// The eight table keys the server accepts, in the order it stores them (parents first).
    static const QStringList &TableKeys();
    /// The keys of the tables that only the adjustments step of an inventory writes (its documents and the
    /// on-hand details they create).
    static const QStringList &AdjustmentKeys();
    /// The document status of an applied physical inventory: final, its adjustments posted.
    static constexpr qint64 StatusApplied = 6;

    /// Tables of more rows are kept as their ZIP once decoded and checked (`TSaveRows::Defer`).
    static constexpr size_t DeferredRows = 20000;
    /// The decoded rows of the last large table `Parse` checks are kept while the tables checked after it
    /// have ZIPs of at most this size; a larger one has them dropped before it is inflated.
    static constexpr qsizetype KeptRowsZipLimit = 64 * 1024;

    /// Decodes a whole document. Raises a business-rule error naming the key for a text that is not a JSON
    /// object, an unknown key, a value that is not hexadecimal text, a corrupted ZIP or data packet, and
    /// before inflating it for a ZIP member that would take the document past `MaxInflate` bytes. The
    /// tables of a document written as the client writes it are inflated and checked in the reverse of the
    /// order they are stored in (`TableKeys`), so that the first large table stored is the last one
    /// checked and keeps its rows (`KeptRowsZipLimit`); the error of a document with several faults names
    /// the first of them in that order.
    /// The text is taken by value: a caller that moves it in has it freed before the tables are inflated.
    static QList<TSaveTable> Parse(QString AJson);

    /// Decodes one value: hexadecimal text → ZIP → data packet → rows. `ABudget` is what the document may
    /// still inflate; the value's packet is taken from it.
    static TSaveTable DecodeValue(const QString &AKey, QStringView AHex, qint64 &ABudget);
    /// The two steps of `DecodeValue`: the hexadecimal text into the ZIP's bytes, then the ZIP into rows.
    static QByteArray ZipOfValue(const QString &AKey, QStringView AHex);
    static TSaveTable DecodeZip(const QString &AKey, QByteArray AZip, qint64 &ABudget);

    /// The most that the ZIP members of one document may inflate to, together. Process-wide,
    /// `DefaultMaxInflate` until set (`kolm-appserver --max-inflate`).
    static constexpr qint64 DefaultMaxInflate = 512LL * 1024 * 1024;
    static void SetMaxInflate(qint64 ABytes);
    static qint64 MaxInflate();

    /// Strict hexadecimal decoding (an even number of the digits 0-9, A-F, a-f); false otherwise.
    static bool HexToBytes(QStringView AHex, QByteArray &ABytes);
};
