/*
 * Tests TLookupComboBox bound to an in-memory store list, driving it through its setters and key
 * clicks and reading back its items, edit value, list field values and completer. init builds a
 * fresh three-row dataset before each test and cleanup deletes it, so every test starts from the
 * same rows whatever the previous one did to the dataset.
 */
#include "ClientDataSet.h"
#include "LookupComboBox.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QtTest>

// The lookup combo box over a list dataset: key and list fields, following the dataset, the contained-text
// filter and the read-only mode.
class TestLookupComboBox : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { delete FStores; }
    void listFollowsDataSet();
    void editValueByKey_data();
    void editValueByKey();
    void typingFiltersByContainedText();
    void readOnlyKeepsValue();

private:
    // Owned by the test, not by the combo; listFollowsDataSet deletes it early and resets it to
    // null so that cleanup's delete does nothing.
    TClientDataSet *FStores = nullptr;
};

void TestLookupComboBox::init()
{
    FStores = new TClientDataSet;
    // The key is a string field, so a numeric key such as 3 must still find the row whose ID is
    // the text "3".
    FStores->FieldDefs().Add(QStringLiteral("ID"), ftString, 20);
    FStores->FieldDefs().Add(QStringLiteral("Name"), ftString, 255);
    FStores->FieldDefs().Add(QStringLiteral("MainWarehouseID"), ftString, 255);
    FStores->CreateDataSet();
    FStores->AppendRecord({QStringLiteral("1"), QStringLiteral("Tienda 1: Centro"), QStringLiteral("10")});
    FStores->AppendRecord({QStringLiteral("2"), QStringLiteral("Tienda 2: Norte"), QStringLiteral("20")});
    FStores->AppendRecord({QStringLiteral("3"), QStringLiteral("Tienda 3: Sur Centro"), QStringLiteral("30")});
}

void TestLookupComboBox::listFollowsDataSet()
{
    TLookupComboBox combo;
    combo.SetKeyFieldNames(QStringLiteral("ID"));
    combo.SetListFieldNames(QStringLiteral("Name;MainWarehouseID"));
    combo.SetListDataSet(FStores);
    QCOMPARE(combo.count(), 3);
    QCOMPARE(combo.itemText(1), QStringLiteral("Tienda 2: Norte"));
    QVERIFY(combo.EditValue().IsNull());

    combo.SetEditValue(2);
    // The spy starts after the value is set, so it only sees signals caused by the appended row
    // refilling the list.
    QSignalSpy changed(&combo, &TLookupComboBox::EditValueChanged);
    FStores->AppendRecord({QStringLiteral("4"), QStringLiteral("Tienda 4: Playa"), QStringLiteral("40")});
    // The new row shows up and the chosen entry survives the refill without a change signal.
    QCOMPARE(combo.count(), 4);
    QCOMPARE(combo.EditValue().ToString(), QStringLiteral("2"));
    QCOMPARE(changed.size(), 0);

    // The dataset is destroyed while the combo is still bound to it: the combo must empty its list
    // and clear its value on its own.
    delete FStores;
    FStores = nullptr;
    QCOMPARE(combo.count(), 0);
    QVERIFY(combo.EditValue().IsNull());
}

void TestLookupComboBox::editValueByKey_data()
{
    QTest::addColumn<Variant>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warehouse");
    QTest::newRow("number against text key") << Variant(3) << QStringLiteral("Tienda 3: Sur Centro")
                                             << QStringLiteral("30");
    QTest::newRow("text key") << Variant(QStringLiteral("1")) << QStringLiteral("Tienda 1: Centro")
                              << QStringLiteral("10");
    QTest::newRow("unknown key") << Variant(9) << QString() << QString();
    QTest::newRow("null") << Variant::Null() << QString() << QString();
}

void TestLookupComboBox::editValueByKey()
{
    QFETCH(Variant, key);
    QFETCH(QString, text);
    QFETCH(QString, warehouse);
    TLookupComboBox combo;
    // The dataset is bound before the key and list fields here, the opposite order to
    // listFollowsDataSet.
    combo.SetListDataSet(FStores);
    combo.SetKeyFieldNames(QStringLiteral("ID"));
    combo.SetListFieldNames(QStringLiteral("Name;MainWarehouseID"));
    // Setting 2 first makes the unknown and null rows prove that the value gets cleared, not
    // merely that it was never set.
    combo.SetEditValue(2);
    combo.SetEditValue(key);
    QCOMPARE(combo.currentText(), text);
    QCOMPARE(combo.ListFieldValue(QStringLiteral("MainWarehouseID")).ToString(), warehouse);
    QCOMPARE(combo.EditValue().IsNull(), text.isEmpty());
}

void TestLookupComboBox::typingFiltersByContainedText()
{
    TLookupComboBox combo;
    combo.SetListDataSet(FStores);
    combo.SetKeyFieldNames(QStringLiteral("ID"));
    combo.SetListFieldNames(QStringLiteral("Name"));
    QCompleter *completer = combo.completer();
    QVERIFY(completer);
    // Lower-case "centro" matches "Centro" in the middle of both names, so matching ignores case
    // and finds text anywhere, not just at the start.
    completer->setCompletionPrefix(QStringLiteral("centro"));
    QStringList matches;
    // setCurrentRow returns false once past the last completion, which ends the loop.
    for (int i = 0; completer->setCurrentRow(i); ++i) {
        matches << completer->currentCompletion();
    }
    QCOMPARE(matches, (QStringList{QStringLiteral("Tienda 1: Centro"), QStringLiteral("Tienda 3: Sur Centro")}));
}

void TestLookupComboBox::readOnlyKeepsValue()
{
    TLookupComboBox combo;
    combo.SetListDataSet(FStores);
    combo.SetKeyFieldNames(QStringLiteral("ID"));
    combo.SetListFieldNames(QStringLiteral("Name"));
    combo.SetEditValue(1);
    combo.SetReadOnly(true);
    // When editable, Down moves from ID 1 to the next row, ID 2, as the second half shows.
    QTest::keyClick(&combo, Qt::Key_Down);
    QCOMPARE(combo.EditValue().ToString(), QStringLiteral("1"));
    QVERIFY(combo.lineEdit()->isReadOnly());
    combo.SetReadOnly(false);
    QTest::keyClick(&combo, Qt::Key_Down);
    QCOMPARE(combo.EditValue().ToString(), QStringLiteral("2"));
}

QTEST_MAIN(TestLookupComboBox)
#include "tst_lookupcombobox.moc"
