#pragma once

#include "FieldDefs.h"
#include "Variant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

/// The rows of one table of a save document.
struct TSaveTable {
    QString Key; ///< the table name as the document's key
    std::vector<TFieldDef> Fields;
    std::vector<VariantList> Rows; ///< the packet's current rows (inserted, modified or unchanged)

    int IndexOf(const QString &AName) const;
};

/// The save document of POS_SavePhysicalInventory: a JSON object whose pairs name a table and carry its
/// rows as a data packet, zipped into a single "ClientDataSet.dat" member and written as hexadecimal text.
class TSaveDocument {
public:
    /// The eight table keys the server accepts, in the order it stores them (parents first).
    static const QStringList &TableKeys();

    /// Decodes a whole document. Raises a business-rule error naming the key for a text that is not a JSON
    /// object, an unknown key, a value that is not hexadecimal text, a corrupted ZIP or data packet.
    static QList<TSaveTable> Parse(const QString &AJson);

    /// Decodes one value: hexadecimal text → ZIP → data packet → rows.
    static TSaveTable DecodeValue(const QString &AKey, const QString &AHex);

    /// Strict hexadecimal decoding (an even number of the digits 0-9, A-F, a-f); false otherwise.
    static bool HexToBytes(const QString &AHex, QByteArray &ABytes);
};
