#include "CountFileResolver.h"

#include "ClientDataSet.h"
#include "CountFile.h"
#include "CountFileLookup.h"
#include "Exception.h"
#include "InventoryRules.h"
#include "InventorySql.h"
#include "ItemReturnCDS.h"
#include "LocalServerMethods.h"
#include "Util.h"

#include <algorithm>

namespace {

// The key of a counted serial: the item and the serial as counted lines compare it.
QString SerialLineKey(int AItemID, const QString &ASerial) {
    return QString::number(AItemID) + QLatin1Char('|') + InventoryRules::SerialKey(ASerial);
}

} // namespace

TCountFileResolver::TCountFileResolver(TKOLMLocalServerMethodsClient &AServer, int AWarehouseID)
    : FServer(AServer), FLookup(std::make_unique<TCountFileLookup>(AServer, AWarehouseID)),
      FItems(CreateItemReturnCDS()) {}

TCountFileResolver::~TCountFileResolver() = default;

int TCountFileResolver::SuccessfulLines() const {
    return FItems->RecordCount();
}

void TCountFileResolver::ResolveLine(const QString &ACode, Decimal AQuantity) {
    TItemReturnCDS *items = FItems.get();
    // A code that no barcode matches may be the serial of a unit in stock, as when it is scanned.
    if (!FLookup->AppendItem(ACode, items) && !FLookup->AppendSerialItem(ACode, items)) {
        throw Exception(QStringLiteral("Código de barras no encontrado"));
    }
    CheckItemInventoriable(items);

    items->Edit();
    items->FieldByName(QStringLiteral("Quantity"))->SetValue(AQuantity);
    items->FieldByName(QStringLiteral("QuantityItemUnit"))->SetValue(AQuantity);
    TField *cost = items->FieldByName(QStringLiteral("Cost"));
    if (cost->IsNull() || cost->Value().ToDecimal() == 0) {
        cost->SetValue(items->FieldByName(QStringLiteral("Item.LastCost"))->Value());
    }
    items->Post();

    const int unitID = items->FieldByName(QStringLiteral("UnitID"))->AsInteger();
    const int baseUnitID = items->FieldByName(QStringLiteral("BaseUnitID"))->AsInteger();
    if (unitID == baseUnitID) {
        return;
    }
    const int itemID = items->FieldByName(QStringLiteral("ItemID"))->AsInteger();
    const Decimal factor = CountLineBaseUnitFactor(FLookup->Conversions(itemID), unitID, baseUnitID);
    items->Edit();
    items->FieldByName(QStringLiteral("QuantityItemUnit"))
        ->SetValue(items->FieldByName(QStringLiteral("Quantity"))->Value().ToDecimal() * factor);
    items->Post();
}

void TCountFileResolver::LoadCountedSerials() {
    if (FPhysicalInventoryUUID.isEmpty()) {
        return;
    }
    const Variant packet = FServer.GL_OpenQuery(
        Variant::Null(),
        TUtil::FormatSQL(InventorySql::CountedSerials, {FPhysicalInventoryUUID, QStringLiteral("1=1")}),
        false);
    if (packet.IsEmptyOrNull()) {
        return;
    }
    TClientDataSet counted;
    counted.SetData(packet.ToBytes());
    for (counted.First(); !counted.Eof(); counted.Next()) {
        const QString key = SerialLineKey(counted.FieldByName(QStringLiteral("ItemID"))->AsInteger(),
                                          counted.FieldByName(QStringLiteral("Serial"))->AsString());
        if (!FCountedSerials.contains(key)) {
            FCountedSerials.insert(key,
                                   counted.FieldByName(QStringLiteral("Upload.Description"))->AsString());
        }
    }
}

void TCountFileResolver::CountSerialOnce() {
    TItemReturnCDS *items = FItems.get();
    const QString serial = items->FieldByName(QStringLiteral("Serial"))->AsString().trimmed();
    if (items->FieldByName(QStringLiteral("Item.UseSerial"))->AsInteger() != 1 || serial.isEmpty()) {
        return;
    }
    // A serial names one unit: a line that counts it more than once is refused, not cut down to 1.
    if (items->FieldByName(QStringLiteral("Quantity"))->Value().ToDecimal() != 1) {
        throw Exception(InventoryRules::SerialQuantityText(serial));
    }
    const QString key = SerialLineKey(items->FieldByName(QStringLiteral("ItemID"))->AsInteger(), serial);
    const auto counted = FCountedSerials.constFind(key);
    if (counted != FCountedSerials.constEnd()) {
        throw Exception(InventoryRules::SerialCountedText(serial, *counted));
    }
    FCountedSerials.insert(key, FUploadDescription);
}

void TCountFileResolver::Run(const QStringList &ALines, QChar ADecimalSeparator) {
    LoadCountedSerials();
    TItemReturnCDS *items = FItems.get();
    // Lines before this index have had their codes asked for already.
    int prefetchedTo = 0;
    TCountFileProcessor processor;
    processor.OnProgress = OnProgress;
    processor.OnLine = [&](int ALineIndex, const QString &ACode, Decimal AQuantity) {
        const int before = items->RecordCount();
        try {
            if (!FLookup->Knows(ACode)) {
                // Ask for the codes of the lines ahead together with this one.
                QStringList ahead{ACode};
                prefetchedTo = std::max(prefetchedTo, ALineIndex + 1);
                while (prefetchedTo < ALines.size() && ahead.size() < TCountFileLookup::BatchSize) {
                    const TCountLine next =
                        TCountFile::ParseLine(ALines.at(prefetchedTo++), ADecimalSeparator);
                    if (next.HasFields && !FLookup->Knows(next.Code)) {
                        ahead << next.Code;
                    }
                }
                FLookup->Prefetch(ahead);
            }
            ResolveLine(ACode, AQuantity);
            CountSerialOnce();
        } catch (...) {
            // A failed line leaves no record behind.
            if (items->State() != dsBrowse) {
                items->Cancel();
            }
            if (items->RecordCount() > before) {
                items->Last();
                items->Delete();
            }
            throw;
        }
    };
    processor.OnRejected = [this](int ALine, const QString &ALineText, const QString &AReason) {
        FRejections.append({ALine, ALineText, AReason, TCountFile::ErrorText(ALineText, AReason)});
    };
    processor.Run(ALines, ADecimalSeparator);
    FProcessedLines = processor.ProcessedLines;
    FItemTotal = processor.ItemTotal;
}
