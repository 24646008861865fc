#include "ClientDataSet.h"
#include "DatabaseError.h"
#include "FormatSettings.h"

#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <memory>

namespace {
// A dataset with one field of each storable kind and two records, the second with Nulls.
std::unique_ptr<TClientDataSet> MakeSample()
{
    auto cds = std::make_unique<TClientDataSet>();
    cds->FieldDefs().Add("ID", ftInteger);
    cds->FieldDefs().Add("Code", ftString, 20);
    cds->FieldDefs().Add("Item.Description", ftWideString, 100);
    cds->FieldDefs().Add("Quantity", ftFloat);
    cds->FieldDefs().Add("Cost", ftExtended);
    cds->FieldDefs().Add("DocumentDate", ftDateTime);
    cds->FieldDefs().Add("IsVisible", ftBoolean);
    cds->FieldDefs().Add("Big", ftLargeint);
    cds->FieldDefs().Add("Notes", ftMemo);
    cds->FieldDefs().Add("Photo", ftBlob);
    cds->CreateDataSet();
    cds->Append();
    cds->FieldByName("ID")->SetAsInteger(1);
    cds->FieldByName("Code")->SetAsString("CAJA-01");
    cds->FieldByName("Item.Description")->SetAsString(QString::fromUtf8("Caja de cartón ñandú"));
    cds->FieldByName("Quantity")->SetAsFloat(2.5);
    cds->FieldByName("Cost")->SetAsExtended(1.0L / 3.0L);
    cds->FieldByName("DocumentDate")->SetAsDateTime(DateTimeUtil::EncodeDateTime(2024, 3, 15, 10, 30, 5, 120));
    cds->FieldByName("IsVisible")->SetAsBoolean(true);
    cds->FieldByName("Big")->SetAsLargeInt(Q_INT64_C(9000000000000));
    cds->FieldByName("Notes")->SetAsString("linea 1\r\nlinea 2");
    cds->FieldByName("Photo")->SetAsBytes(QByteArray("\x00\xab\xff", 3));
    cds->Post();
    cds->Append();
    cds->FieldByName("ID")->SetAsInteger(2);
    cds->FieldByName("Code")->SetAsString("");
    cds->Post();
    return cds;
}
} // namespace

class TestClientDataSet : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FormatSettings fs;
        fs.DecimalSeparator = u'.';
        fs.ShortDateFormat = QStringLiteral("dd/mm/yyyy");
        FormatSettings::SetOverride(fs);
    }

    void typeNumbersFollowThePlatform()
    {
        QCOMPARE(int(ftInteger), 3);
        QCOMPARE(int(ftDataSet), 29);
        QCOMPARE(int(ftWideString), 24);
        QCOMPARE(int(ftExtended), 45);
        QCOMPARE(int(ftSingle), 51);
        QCOMPARE(FieldTypeName(ftBoolean), QStringLiteral("ftBoolean"));
        QCOMPARE(FieldTypeName(static_cast<TFieldType>(99)), QString());
    }

    void navigationAndState()
    {
        auto cds = MakeSample();
        QCOMPARE(cds->State(), dsBrowse);
        QCOMPARE(cds->RecordCount(), 2);
        QCOMPARE(cds->RecNo(), 2);
        cds->First();
        QVERIFY(cds->Bof());
        QCOMPARE(cds->FieldByName("id")->AsInteger(), 1);
        int visited = 0;
        while (!cds->Eof()) {
            ++visited;
            cds->Next();
        }
        QCOMPARE(visited, 2);
        QCOMPARE(cds->RecNo(), 2);
        cds->Prior();
        QCOMPARE(cds->RecNo(), 1);
        QVERIFY(cds->Locate("Code", Variant("caja-01"), loCaseInsensitive));
        QCOMPARE(cds->RecNo(), 1);
        QVERIFY(cds->Locate("ID;Code", Variant(VariantList{2, ""})));
        QCOMPARE(cds->RecNo(), 2);
        QVERIFY(!cds->Locate("ID", Variant(7)));
        QCOMPARE(cds->RecNo(), 2);
        QCOMPARE(cds->Lookup("ID", Variant(1), "Code").ToString(), QStringLiteral("CAJA-01"));
    }

    void insertGoesBeforeTheCurrentRecord()
    {
        auto cds = MakeSample();
        cds->First();
        cds->Next();
        cds->Insert();
        cds->FieldByName("ID")->SetAsInteger(3);
        cds->Post();
        QCOMPARE(cds->RecNo(), 2);
        QList<int> ids;
        for (cds->First(); !cds->Eof(); cds->Next()) {
            ids << cds->FieldByName("ID")->AsInteger();
        }
        QCOMPARE(ids, (QList<int>{1, 3, 2}));
    }

    void cancelAndFailedPostKeepTheStoredRecord()
    {
        auto cds = MakeSample();
        cds->First();
        cds->Edit();
        cds->FieldByName("Code")->SetAsString("OTRO");
        QCOMPARE(cds->FieldByName("Code")->AsString(), QStringLiteral("OTRO"));
        cds->Cancel();
        QCOMPARE(cds->FieldByName("Code")->AsString(), QStringLiteral("CAJA-01"));

        int afterPost = 0;
        cds->BeforePost = [](TClientDataSet *) { throw EDatabaseError("rechazado"); };
        cds->AfterPost = [&afterPost](TClientDataSet *) { ++afterPost; };
        cds->Edit();
        cds->FieldByName("Code")->SetAsString("OTRO");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->Post());
        QCOMPARE(cds->State(), dsEdit);
        QCOMPARE(afterPost, 0);
        QCOMPARE(cds->ChangeCount(), 2);
        cds->BeforePost = nullptr;
        cds->Post();
        QCOMPARE(afterPost, 1);
        QCOMPARE(cds->FieldByName("Code")->AsString(), QStringLiteral("OTRO"));
    }

    void badOperationsRaiseClearErrors()
    {
        auto cds = MakeSample();
        cds->SetName("cdsPIUD");
        try {
            cds->FieldByName("Nope");
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.Message(), QStringLiteral("cdsPIUD: Field 'Nope' not found"));
        }
        try {
            cds->FieldByName("ID")->SetAsInteger(5);
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.Message(), QStringLiteral("cdsPIUD: Dataset not in edit or insert mode"));
        }
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->Post());
        cds->Edit();
        QVERIFY_THROWS_EXCEPTION(EConvertError, cds->FieldByName("ID")->SetAsString("doce"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->FieldByName("ID")->SetValue(Variant(qint64(1) << 40)));
        QVERIFY_THROWS_EXCEPTION(EConvertError, cds->FieldByName("Quantity")->SetAsString("1,5x"));
        QCOMPARE(cds->FieldByName("ID")->AsInteger(), 2);
        cds->Cancel();
        cds->Close();
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->First());
    }

    void packetRoundTripKeepsEveryValue()
    {
        auto cds = MakeSample();
        const QByteArray packet = cds->Data();
        TClientDataSet copy;
        copy.SetData(packet);
        QCOMPARE(copy.FieldCount(), cds->FieldCount());
        QCOMPARE(copy.RecordCount(), 2);
        for (int i = 0; i < cds->FieldCount(); ++i) {
            QCOMPARE(copy.Fields()[i]->FieldName(), cds->Fields()[i]->FieldName());
            QCOMPARE(copy.Fields()[i]->DataType(), cds->Fields()[i]->DataType());
            QCOMPARE(copy.Fields()[i]->Size(), cds->Fields()[i]->Size());
        }
        cds->First();
        copy.First();
        for (; !cds->Eof(); cds->Next(), copy.Next()) {
            for (int i = 0; i < cds->FieldCount(); ++i) {
                const Variant a = cds->Fields()[i]->Value();
                const Variant b = copy.Fields()[i]->Value();
                QVERIFY2(a.IsNull() == b.IsNull(), qPrintable(cds->Fields()[i]->FieldName()));
                if (!a.IsNull()) {
                    QVERIFY2(a == b, qPrintable(cds->Fields()[i]->FieldName()));
                }
            }
        }
        copy.First();
        // Extended precision survives: 1/3 is not a double.
        QVERIFY(copy.FieldByName("Cost")->AsExtended() == 1.0L / 3.0L);
        // Null and the empty text stay apart.
        copy.Next();
        QVERIFY(copy.FieldByName("Quantity")->IsNull());
        QVERIFY(!copy.FieldByName("Code")->IsNull());
        QCOMPARE(copy.Data(), packet);
    }

    void allFieldTypesRoundTrip_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<Variant>("value");
        QTest::newRow("string") << int(ftString) << Variant("abc");
        QTest::newRow("smallint") << int(ftSmallint) << Variant(-32768);
        QTest::newRow("integer") << int(ftInteger) << Variant(2147483647);
        QTest::newRow("word") << int(ftWord) << Variant(65535);
        QTest::newRow("boolean") << int(ftBoolean) << Variant(false);
        QTest::newRow("float") << int(ftFloat) << Variant(-0.1);
        QTest::newRow("currency") << int(ftCurrency) << Variant(12.3456);
        QTest::newRow("bcd") << int(ftBCD) << Variant(99.99);
        QTest::newRow("date") << int(ftDate) << Variant::FromDateTime(45000);
        QTest::newRow("time") << int(ftTime) << Variant::FromDateTime(0.75);
        QTest::newRow("datetime") << int(ftDateTime) << Variant::FromDateTime(45000.5);
        QTest::newRow("bytes") << int(ftBytes) << Variant(QByteArray("\x01\x02", 2));
        QTest::newRow("varbytes") << int(ftVarBytes) << Variant(QByteArray());
        QTest::newRow("autoinc") << int(ftAutoInc) << Variant(7);
        QTest::newRow("blob") << int(ftBlob) << Variant(QByteArray(1000, '\xee'));
        QTest::newRow("memo") << int(ftMemo) << Variant("memo");
        QTest::newRow("graphic") << int(ftGraphic) << Variant(QByteArray("png"));
        QTest::newRow("fixedchar") << int(ftFixedChar) << Variant("X");
        QTest::newRow("widestring") << int(ftWideString) << Variant(QString::fromUtf8("¿Qué? ¡Sí! 漢字"));
        QTest::newRow("largeint") << int(ftLargeint) << Variant(std::numeric_limits<qint64>::min());
        QTest::newRow("guid") << int(ftGuid) << Variant("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
        QTest::newRow("timestamp") << int(ftTimeStamp) << Variant::FromDateTime(1.25);
        QTest::newRow("fmtbcd") << int(ftFMTBcd) << Variant(1e300);
        QTest::newRow("widememo") << int(ftWideMemo) << Variant(QString(5000, u'é'));
        QTest::newRow("longword") << int(ftLongWord) << Variant(qint64(4294967295LL));
        QTest::newRow("shortint") << int(ftShortint) << Variant(-128);
        QTest::newRow("byte") << int(ftByte) << Variant(255);
        QTest::newRow("extended") << int(ftExtended) << Variant(-1e-300L / 3);
        QTest::newRow("single") << int(ftSingle) << Variant(0.5);
    }

    void allFieldTypesRoundTrip()
    {
        QFETCH(int, type);
        QFETCH(Variant, value);
        TClientDataSet cds;
        cds.FieldDefs().Add("F", static_cast<TFieldType>(type), 10);
        cds.CreateDataSet();
        cds.Append();
        cds.Fields()[0]->SetValue(value);
        cds.Post();
        cds.Append();
        cds.Post();
        TClientDataSet copy;
        copy.SetData(cds.Data());
        QCOMPARE(int(copy.Fields()[0]->DataType()), type);
        QCOMPARE(copy.RecordCount(), 2);
        copy.First();
        QVERIFY(copy.Fields()[0]->Value() == cds.Fields()[0]->ConvertValue(value));
        copy.Next();
        QVERIFY(copy.Fields()[0]->IsNull());
    }
};

QTEST_GUILESS_MAIN(TestClientDataSet)
#include "tst_clientdataset.moc"
