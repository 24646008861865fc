/*
 * Exercises item lookup and the item detail dialog against a TInventoryFixture database. Found
 * goes through TFormItemSearch::Search, which may ask a question or open its search dialog, and
 * loads the returned packet into a client dataset; Looked fills a fresh item-return record through
 * the barcode, serial and code lookups inside a background task and leaves completion to
 * TFormItemDetailEdit. A TScriptedDialogService created in each test answers and records the
 * questions shown, so tests check both the messages and the stored fields. The fixture is built
 * once for the class and permissions are reset before every test.
 */
#include "BackgroundProcess.h"
#include "DataSetHelpers.h"
#include "DialogService.h"
#include "FormItemDetailEdit.h"
#include "FormItemSearch.h"
#include "FormatSettings.h"
#include "Global.h"
#include "InventoryContext.h"
#include "InventoryEdits.h"
#include "InventoryFixture.h"
#include "ItemReturnCDS.h"
#include "LookupComboBox.h"
#include "UiExceptions.h"
#include "Util.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// Reads a field through FieldByNameEx, so every comparison below works on the returned Variant.
Variant Field(TDataSet *ADataSet, const QString &AName) {
    return FieldByNameEx(ADataSet, AName)->Value();
}

/// The record `Search` returns for `ACode`, or nullptr for Null.
std::unique_ptr<TClientDataSet> Found(const QString &ACode) {
    // Search may show a question or the search dialog before returning; a Null packet means
    // nothing was chosen, and anything else is loaded as the data of a new dataset.
    const Variant packet = TFormItemSearch::Search(ACode, TInventoryFixture::MainWarehouseID);
    if (packet.IsNull()) {
        return nullptr;
    }
    auto result = std::make_unique<TClientDataSet>();
    result->SetData(packet.ToBytes());
    return result;
}

/// An item result record as a lookup leaves it, before any completion.
std::unique_ptr<TItemReturnCDS> Looked(const QString &ACode) {
    // The lookups run inside a background task and share this record and flag by reference; the ||
    // chain stops at the first lookup that finds the code, so barcode comes before serial and
    // serial before item code. found is read only after Launch returns.
    auto result = CreateItemReturnCDS();
    bool found = false;
    TBackgroundProcess::Launch(QString(), [&] {
        found =
            TFormItemSearch::LookupItemByBarcode(ACode, TInventoryFixture::MainWarehouseID, result.get(),
                                                 &InventoryContext::Connection()) ||
            TFormItemSearch::LookupItemBySerial(ACode, TInventoryFixture::MainWarehouseID, result.get()) ||
            TFormItemSearch::LookupItemByCode(ACode, TInventoryFixture::MainWarehouseID, result.get());
    });
    // On a miss the filled record is dropped and nullptr returned, which each caller checks before
    // reading fields.
    return found ? std::move(result) : nullptr;
}

} // namespace

class TestItemLookup : public QObject {
    Q_OBJECT

private:
    // One fixture serves every test of the class; it lives from initTestCase to cleanupTestCase.
    std::unique_ptr<TInventoryFixture> FFixture;

private slots:
    void initTestCase() { FFixture = std::make_unique<TInventoryFixture>(); }
    void cleanupTestCase() { FFixture.reset(); }
    // Restores the default permissions before each test, so the set given in
    // costNeedsPermission1235 does not carry into the next test.
    void init() { TInventoryFixture::SetPermissions(); }

    void itemReturnRecord() {
        const auto record = CreateItemReturnCDS();
        QVERIFY(record->Active());
        // The record layout is fixed: 38 columns from ItemID to BaseUnit.Name, with Quantity
        // stored as ftExtended.
        QCOMPARE(record->FieldCount(), 38);
        QCOMPARE(record->Fields()[0]->FieldName(), QStringLiteral("ItemID"));
        QCOMPARE(record->Fields()[37]->FieldName(), QStringLiteral("BaseUnit.Name"));
        QCOMPARE(record->FieldByName(QStringLiteral("Quantity"))->DataType(), ftExtended);

        // A source that lacks a required column is refused before anything is copied.
        TClientDataSet source;
        // The source carries only the first 16 required names, as 20-character strings, which
        // leaves ItemType.Code out; one record with ItemID "7" is appended.
        for (const QString &name : TItemReturnCDS::RequiredFields.mid(0, 16)) {
            source.FieldDefs().Add(name, ftString, 20);
        }
        source.CreateDataSet();
        source.AppendRecord({"7"});
        record->Append();
        try {
            // CopyFields must refuse the source before writing any value, which the Null ItemID
            // check below confirms.
            record->CopyFields(&source);
            QFAIL("a source without ItemType.Code was accepted");
        } catch (const Exception &e) {
            QCOMPARE(e.Message(), QStringLiteral("Field: 'ItemType.Code' not found"));
        }
        QVERIFY(record->FieldByName(QStringLiteral("ItemID"))->IsNull());
        // Cancel drops the appended record so the next Append starts from an empty one.
        record->Cancel();

        // The inventoriable check reads the record's own columns.
        record->Append();
        // With only ItemType.Code set to "et" the check passes; setting Item.NoInventory to 1
        // afterwards turns it into an EWarningException.
        record->FieldByName(QStringLiteral("ItemType.Code"))->SetAsString(QStringLiteral("et"));
        record->Post();
        CheckItemInventoriable(record.get());
        record->Edit();
        record->FieldByName(QStringLiteral("Item.NoInventory"))->SetAsInteger(1);
        record->Post();
        QVERIFY_THROWS_EXCEPTION(EWarningException, CheckItemInventoriable(record.get()));
    }

    void searchResolvesEachKind_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("unitName");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<double>("baseQuantity");
        QTest::addColumn<double>("cost");
        QTest::addColumn<bool>("stockDetail");
        // A box of 12 completed silently: base quantity = factor, cost per base unit kept.
        QTest::newRow("barcode in a box") << "750100" << 100 << 2 << "CAJA" << 1.0 << 12.0 << 2.5 << false;
        QTest::newRow("barcode without unit")
            << "750101" << 100 << 1 << "PIEZA" << 1.0 << 1.0 << 2.5 << false;
        // A serial resolves to its stock row, so the on-hand detail UUID is filled and the cost is
        // that row's 450.
        QTest::newRow("serial in stock") << "SN-1" << 102 << 1 << "PIEZA" << 1.0 << 1.0 << 450.0 << true;
        // No stock row: the cost falls back to the item's last cost.
        QTest::newRow("item code") << "A101" << 101 << 1 << "PIEZA" << 1.0 << 1.0 << 3.0 << false;
        // Z104 is also accepted as an item code (costNeedsPermission1235 looks it up that way),
        // yet Search returns item 100 through the barcode.
        QTest::newRow("barcode wins over item code")
            << "Z104" << 100 << 1 << "PIEZA" << 1.0 << 1.0 << 2.5 << false;
    }

    void searchResolvesEachKind() {
        QFETCH(QString, code);
        QFETCH(int, item);
        QFETCH(int, unit);
        QFETCH(QString, unitName);
        QFETCH(double, quantity);
        QFETCH(double, baseQuantity);
        QFETCH(double, cost);
        QFETCH(bool, stockDetail);
        TScriptedDialogService dialogs;
        const auto found = Found(code);
        QVERIFY(found != nullptr);
        // A code that is found shows no question at all.
        QCOMPARE(dialogs.Messages().size(), 0);
        QCOMPARE(found->RecordCount(), 1);
        QCOMPARE(Field(found.get(), "ItemID").ToInt(), item);
        QCOMPARE(Field(found.get(), "UnitID").ToInt(), unit);
        QCOMPARE(Field(found.get(), "Unit.Name").ToString(), unitName);
        QCOMPARE(Field(found.get(), "Quantity").ToDouble(), quantity);
        QCOMPARE(Field(found.get(), "QuantityItemUnit").ToDouble(), baseQuantity);
        QCOMPARE(Field(found.get(), "Cost").ToDouble(), cost);
        QCOMPARE(!Field(found.get(), "InventoryOnHandDetailUUID").IsEmptyOrNull(), stockDetail);
    }

    void unknownCodeAnsweredNo() {
        TScriptedDialogService dialogs;
        // Answering No to the "not found" question makes Search return Null after exactly one
        // message.
        dialogs.AddAnswer(MsgBox::IDNO);
        QVERIFY(Found(QStringLiteral("NADA")) == nullptr);
        QCOMPARE(dialogs.Messages().size(), 1);
        QCOMPARE(dialogs.LastMessage().Text, QStringLiteral("Producto no encontrado, ¿Desea buscarlo?"));
    }

    void unknownCodeFoundThroughTheDialog() {
        TScriptedDialogService dialogs;
        dialogs.AddAnswer(MsgBox::IDYES);
        int listed = -1;
        QString searched;
        // Once the dialog has loaded its list, pick the first row as a user would.
        auto *timer = new QTimer(this);
        // Search runs the search dialog modally and returns only when it closes, so this 20 ms
        // timer fires inside that modal loop, waits until the dialog is active with its list
        // loaded, records what it shows and selects the current row.
        connect(timer, &QTimer::timeout, this, [&, timer] {
            auto *dialog = qobject_cast<TFormItemSearch *>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->ListDataSet()->Active()) {
                return;
            }
            timer->stop();
            listed = dialog->ListDataSet()->RecordCount();
            searched = Child<QLineEdit>(dialog, "edtSearch")->text();
            dialog->SelectRecord();
        });
        timer->start(20);
        const auto found = Found(QStringLiteral("zapa"));
        // The timer is parented to the test object; deleteLater removes it once control is back in
        // the event loop.
        timer->deleteLater();
        QVERIFY(found != nullptr);
        // The typed "zapa" reaches the search box upper-cased.
        QCOMPARE(searched, QStringLiteral("ZAPA"));
        QCOMPARE(listed, 1);
        QCOMPARE(Field(found.get(), "ItemID").ToInt(), 104);
        QCOMPARE(Field(found.get(), "UnitID").ToInt(), 1);
        QCOMPARE(Field(found.get(), "QuantityItemUnit").ToDouble(), 1.0);
        // The chosen item comes back in unit 1 with base quantity 1, cost 80 and no combination.
        QCOMPARE(Field(found.get(), "Cost").ToDouble(), 80.0);
        QVERIFY(Field(found.get(), "ItemCombinationID").IsNull());
        QVERIFY(!TFormItemSearch::InventoriableItemTypeIDs().isEmpty());
    }

    void unitChainInTheDialog_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("factor");
        QTest::addColumn<bool>("factorEnabled");
        QTest::addColumn<bool>("autoCompletes");
        // A fixed box factor shows 12 in a disabled box and auto-completes; a variable unit shows
        // 1.0 in an enabled box and waits for the user; a unit with no conversion shows 0 and
        // never completes.
        QTest::newRow("fixed box factor") << "750100" << 2 << 12.0 << false << true;
        QTest::newRow("base unit") << "750100" << 1 << 1.0 << false << true;
        QTest::newRow("variable factor") << "750150" << 3 << 1.0 << true << false;
        QTest::newRow("unit without conversion") << "750100" << 4 << 0.0 << false << false;
    }

    void unitChainInTheDialog() {
        QFETCH(QString, code);
        QFETCH(int, unit);
        QFETCH(double, factor);
        QFETCH(bool, factorEnabled);
        QFETCH(bool, autoCompletes);
        const auto record = Looked(code);
        QVERIFY(record != nullptr);
        record->Edit();
        // The unit is changed on the looked-up record before the dialog reads it, so the factor
        // shown comes from that unit's chain.
        record->FieldByName(QStringLiteral("UnitID"))->SetAsInteger(unit);
        record->Post();
        TFormItemDetailEdit dialog;
        dialog.SetItemDetail(TInventoryFixture::MainWarehouseID, record.get());
        auto *factorBox = Child<QDoubleSpinBox>(&dialog, "cedtFactor");
        QCOMPARE(factorBox->value(), factor);
        QCOMPARE(factorBox->isEnabled(), factorEnabled);
        QCOMPARE(dialog.TryAutoComplete(), autoCompletes);
        // Only the unit without conversion reaches this branch, since it is the only row expecting
        // factor 0.
        if (factor == 0) {
            // The unit is not offered, so OK stops at the unit or at the factor; never stores a zero factor.
            QVERIFY_THROWS_EXCEPTION(EControlValidationException, dialog.btnOkClick());
            // The record keeps the unit that was set and its base quantity is still 0, so the
            // refused OK completed nothing.
            QCOMPARE(Field(record.get(), "UnitID").ToInt(), unit);
            QCOMPARE(Field(record.get(), "QuantityItemUnit").ToDouble(), 0.0);
        }
    }

    void dateBoxFormat_data() {
        QTest::addColumn<QString>("shortDate");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<QString>("displayFormat");
        // In each row "/" in the regional pattern becomes the given separator and lower-case "m"
        // becomes Qt's "M", for example "d/m/yy" with "." gives "d.M.yy".
        QTest::newRow("day first") << "dd/mm/yyyy" << QChar(u'/') << "dd/MM/yyyy";
        QTest::newRow("short year, dots") << "d/m/yy" << QChar(u'.') << "d.M.yy";
        QTest::newRow("year first, dashes") << "yyyy/mm/dd" << QChar(u'-') << "yyyy-MM-dd";
    }

    // The regional pattern's "m" is the month; taken as Qt's "m" it would show minutes.
    void dateBoxFormat() {
        QFETCH(QString, shortDate);
        QFETCH(QChar, separator);
        QFETCH(QString, displayFormat);
        QCOMPARE(TBlankableDateEdit::DisplayFormatOf(shortDate, separator), displayFormat);
    }

    // An empty box shows nothing and reads Null; typing, the "today" button and stepping fill it in the
    // regional short format; the "clear" button empties it again.
    void emptyDateBox() {
        FormatSettings settings;
        settings.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
        settings.DateSeparator = u'-';
        // The override is active only while the box is built; dashes still show after
        // ClearOverride, so the box fixes its format at construction, and a new box starts at
        // today rather than empty.
        FormatSettings::SetOverride(settings);
        TNullableDateEdit box;
        FormatSettings::ClearOverride();
        QDateEdit *editor = box.Editor();
        const QDate today = QDate::currentDate();
        QCOMPARE(editor->text(), today.toString(QStringLiteral("dd-MM-yyyy")));

        box.SetValue(Variant::Null());
        QVERIFY(box.IsEmpty());
        QVERIFY(box.Value().IsNull());
        QCOMPARE(editor->text().trimmed(), QString());

        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        editor->setFocus();
        // Eight digits fill day, month and year in turn, and the box adds the separators itself.
        QTest::keyClicks(editor, QStringLiteral("15032026"));
        QCOMPARE(editor->text(), QStringLiteral("15-03-2026"));
        QVERIFY(!box.IsEmpty());
        QCOMPARE(DateTimeUtil::ToQDate(box.Value().ToDateTime()), QDate(2026, 3, 15));

        box.findChild<QToolButton *>(QStringLiteral("Clear"))->click();
        QVERIFY(box.Value().IsNull());
        QCOMPARE(editor->text().trimmed(), QString());

        // The calendar of an empty box opens on today's month, and opening it leaves the box empty.
        QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(editor->width() - 4, editor->height() / 2));
        // The click 4 pixels inside the editor's right edge opens the pop-up; QTRY_VERIFY waits
        // until the calendar is shown.
        QCalendarWidget *calendar = editor->calendarWidget();
        QTRY_VERIFY(calendar->isVisible());
        QCOMPARE(calendar->yearShown(), today.year());
        QCOMPARE(calendar->monthShown(), today.month());
        // Closing the pop-up without choosing a date must not write a value.
        calendar->window()->close();
        QVERIFY(box.Value().IsNull());

        // Stepping from empty starts at today, not one day after the blank minimum.
        QTest::keyClick(editor, Qt::Key_Up);
        // One step up from empty gives exactly today.
        QCOMPARE(DateTimeUtil::ToQDate(box.Value().ToDateTime()), today);

        box.SetValue(Variant::FromQDate(QDate(2025, 1, 31)));
        QCOMPARE(editor->text(), QStringLiteral("31-01-2025"));
        box.findChild<QToolButton *>(QStringLiteral("Clear"))->click();
        // After Clear, the Today button fills today regardless of the 2025 date shown before.
        box.findChild<QToolButton *>(QStringLiteral("Today"))->click();
        QCOMPARE(DateTimeUtil::ToQDate(box.Value().ToDateTime()), today);

        // A date the box cannot show would come back empty: it is refused instead.
        QVERIFY_THROWS_EXCEPTION(EConvertError, box.SetValue(Variant::FromQDate(QDate(50, 6, 1))));
    }

    // The dialog's date boxes load empty dates as empty, and OK stores what was typed or cleared.
    void dialogDatesRoundTrip() {
        // S102 is looked up and given a fabrication date while its expiration date stays empty, so
        // both loading cases are checked.
        const auto record = Looked(QStringLiteral("S102"));
        QVERIFY(record != nullptr);
        record->Edit();
        record->FieldByName(QStringLiteral("FabricationDate"))
            ->SetValue(Variant::FromQDate(QDate(2024, 5, 2)));
        record->Post();
        TFormItemDetailEdit dialog;
        dialog.SetItemDetail(TInventoryFixture::MainWarehouseID, record.get());
        auto *fabrication = Child<TNullableDateEdit>(&dialog, "dedtFabricationDate");
        auto *expiration = Child<TNullableDateEdit>(&dialog, "dedtExpirationDate");
        QCOMPARE(DateTimeUtil::ToQDate(fabrication->Value().ToDateTime()), QDate(2024, 5, 2));
        QVERIFY(expiration->IsEmpty());
        QCOMPARE(expiration->Editor()->text().trimmed(), QString());

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        expiration->Editor()->setFocus();
        QTest::keyClicks(expiration->Editor(), QStringLiteral("30112027"));
        fabrication->findChild<QToolButton *>(QStringLiteral("Clear"))->click();
        // A serial is typed because this item's dialog shows the serial panel, as
        // serialOfTheSameItemFillsAndLocks checks.
        Child<QLineEdit>(&dialog, "edtSerial")->setText(QStringLiteral("SN-NUEVA"));
        dialog.btnOkClick();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(DateTimeUtil::ToQDate(Field(record.get(), "ExpirationDate").ToDateTime()),
                 QDate(2027, 11, 30));
        QVERIFY(Field(record.get(), "FabricationDate").IsNull());
        // The customs date was never set and stays Null after OK.
        QVERIFY(Field(record.get(), "CustomsInfoDate").IsNull());
    }

    void serialOfAnotherItemIsRefused() {
        const auto record = Looked(QStringLiteral("750101"));
        QVERIFY(record != nullptr);
        TScriptedDialogService dialogs;
        TFormItemDetailEdit dialog;
        dialog.SetItemDetail(TInventoryFixture::MainWarehouseID, record.get());
        // SN-1 is in stock for item 102, while barcode 750101 gave a record for item 100.
        Child<QLineEdit>(&dialog, "edtSerial")->setText(QStringLiteral("SN-1"));
        try {
            dialog.edtSerialPropertiesValidate();
            QFAIL("the serial of another item was accepted");
        } catch (const EControlValidationException &e) {
            QCOMPARE(e.Message(), QStringLiteral("la serie 'SN-1' pertenece a otro producto"));
        }
        // The refused serial is also placed on the clipboard through the dialog service.
        QCOMPARE(dialogs.Clipboard(), QStringLiteral("SN-1"));
    }

    // One dialog completes scan after scan: its unit box offers each item's own units and shows the unit
    // of the scanned code, whether the item before offered the same units or others.
    void reusedDialogOffersEachItemsUnits() {
        TFormItemDetailEdit dialog;
        auto *unit = Child<TLookupComboBox>(&dialog, "lcbUnit");
        // Each scan lists the units the box must offer, in order, and the unit its code must
        // select; 750100 comes back after 750101, so the same list is reloaded with a different
        // selection.
        const struct {
            const char *Code;
            QStringList Units;
            int UnitID;
        } scans[] = {
            {"750100", {"PIEZA", "CAJA"}, 2}, {"750110", {"PIEZA", "CAJA"}, 2}, {"750150", {"PIEZA", "KILO"}, 3},
            {"750101", {"PIEZA", "CAJA"}, 1}, {"750100", {"PIEZA", "CAJA"}, 2},
        };
        for (const auto &scan : scans) {
            const auto record = Looked(QString::fromLatin1(scan.Code));
            QVERIFY2(record != nullptr, scan.Code);
            dialog.SetItemDetail(TInventoryFixture::MainWarehouseID, record.get());
            QStringList shown;
            for (int i = 0; i < unit->count(); ++i) {
                shown.append(unit->itemText(i));
            }
            QCOMPARE(shown, scan.Units);
            QCOMPARE(TUtil::VarToInt(unit->EditValue()), scan.UnitID);
            // The selected text is the first entry for unit 1 and the second otherwise, which fits
            // every scan here since each list starts with PIEZA.
            QCOMPARE(unit->currentText(), scan.Units.at(scan.UnitID == 1 ? 0 : 1));
        }
    }

    void serialOfTheSameItemFillsAndLocks() {
        const auto record = Looked(QStringLiteral("S102"));
        QVERIFY(record != nullptr);
        TFormItemDetailEdit dialog;
        dialog.SetItemDetail(TInventoryFixture::MainWarehouseID, record.get());
        QVERIFY(!Child<QWidget>(&dialog, "Panel_Serie")->isHidden());
        QVERIFY(Child<QWidget>(&dialog, "Panel_Batch")->isHidden());
        // With only the serial panel shown the expected height is 150 + 39 + 69 + 70 = 328.
        QCOMPARE(dialog.height(), 150 + 39 + 69 + 70);
        QVERIFY(!Child<QDoubleSpinBox>(&dialog, "cedtQuantity")->isEnabled());
        QVERIFY(!dialog.TryAutoComplete());
        Child<QLineEdit>(&dialog, "edtSerial")->setText(QStringLiteral("SN-1"));
        // Validating a serial of this same item locks the serial and unit boxes; OK then copies
        // that stock row's detail IDs 600 and 700 and its cost 450.
        dialog.edtSerialPropertiesValidate();
        QVERIFY(!Child<QLineEdit>(&dialog, "edtSerial")->isEnabled());
        QVERIFY(!Child<TLookupComboBox>(&dialog, "lcbUnit")->isEnabled());
        dialog.btnOkClick();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(Field(record.get(), "Serial").ToString(), QStringLiteral("SN-1"));
        QCOMPARE(Field(record.get(), "InventoryOnHandDetailID").ToInt(), 600);
        QCOMPARE(Field(record.get(), "InventoryOnHandUnitDetailID").ToInt(), 700);
        QCOMPARE(Field(record.get(), "Cost").ToDouble(), 450.0);
    }

    void okChecksInOrder() {
        const auto record = Looked(QStringLiteral("750101"));
        QVERIFY(record != nullptr);
        TFormItemDetailEdit dialog;
        dialog.SetItemDetail(TInventoryFixture::MainWarehouseID, record.get());
        auto *unit = Child<TLookupComboBox>(&dialog, "lcbUnit");
        // With no unit chosen OK fails on the unit before any other check; the second call repeats
        // it only to read the message.
        unit->SetEditValue(Variant::Null());
        QVERIFY_THROWS_EXCEPTION(EControlValidationException, dialog.btnOkClick());
        try {
            dialog.btnOkClick();
        } catch (const EControlValidationException &e) {
            QCOMPARE(e.Message(), QStringLiteral("La unidad es un valor requerido"));
        }
        unit->SetEditValue(1);
        // The unit is set back to 1 and validated, so the next refusal can only come from the zero
        // quantity.
        dialog.lcbUnitPropertiesValidate();
        Child<QDoubleSpinBox>(&dialog, "cedtQuantity")->setValue(0);
        try {
            dialog.btnOkClick();
            QFAIL("a quantity of 0 was accepted");
        } catch (const EControlValidationException &e) {
            QCOMPARE(e.Message(), QStringLiteral("La cantidad debe de ser mayor a 0"));
        }
    }

    void costNeedsPermission1235() {
        // With 1235 in the permission list the cost box stays disabled, so the 0 cost of Z104
        // cannot be corrected, auto-completion fails and OK refuses it.
        TInventoryFixture::SetPermissions({1235});
        // Item Z104 has no stock row: its cost stays 0 after the on-hand fallback.
        auto record = CreateItemReturnCDS();
        bool found = false;
        TBackgroundProcess::Launch(QString(), [&] {
            found = TFormItemSearch::LookupItemByCode(QStringLiteral("Z104"),
                                                      TInventoryFixture::MainWarehouseID, record.get());
        });
        QVERIFY(found);
        TFormItemDetailEdit dialog;
        dialog.SetItemDetail(TInventoryFixture::MainWarehouseID, record.get());
        QVERIFY(!Child<QDoubleSpinBox>(&dialog, "cedtCost")->isEnabled());
        QVERIFY(!dialog.TryAutoComplete());
        try {
            dialog.btnOkClick();
            QFAIL("a cost of 0 was accepted");
        } catch (const EControlValidationException &e) {
            QCOMPARE(e.Message(), QStringLiteral("El costo debe de ser mayor a 0"));
        }
    }
};

// A full application object is needed because these tests create, show and click widgets.
QTEST_MAIN(TestItemLookup)
#include "tst_itemlookup.moc"
