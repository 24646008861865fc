/*
 * Tests the free helpers around TClientDataSet: creating fields and field defs, finding fields by
 * name, origin, aggregate or nested path, reading and writing several values at once, defaults for
 * a new record, filter templates, record copying, zipped data packets, rounding and hex text.
 * ZipMembers opens a zipped packet with libzip, so its members are checked without going through
 * the helpers under test. MakeLines builds a shared fixture. It has one field of each kind that
 * SetDefaultValues treats differently, plus one field with an origin. initTestCase sets '.' as the
 * decimal separator before any test runs, so numbers in filters and results do not depend on the
 * machine locale.
 */
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "DatabaseError.h"
#include "FormatSettings.h"

#include <QRegularExpression>
#include <QTest>
#include <cmath>
#include <memory>
#include <zip.h>

namespace {
// Lists the members of a ZIP archive held in memory: name, compression method and size.
struct TMember {
    QString Name;
    // libzip's ZIP_CM_* compression method, compared with ZIP_CM_DEFLATE.
    int Method;
    // Uncompressed size from zip_stat, compared with the length of the raw packet.
    qint64 Size;
};

QList<TMember> ZipMembers(const QByteArray &AZip)
{
    // Any archive that cannot be opened yields an empty list, which the callers' member-count
    // checks then reject.
    QList<TMember> members;
    zip_error_t error;
    zip_error_init(&error);
    // freep is 0, so libzip does not take the buffer; AZip must stay alive until the archive is
    // discarded below.
    zip_source_t *source = zip_source_buffer_create(AZip.constData(), static_cast<zip_uint64_t>(AZip.size()), 0, &error);
    // ZIP_CHECKCONS makes the open run extra consistency checks, so a damaged central directory is
    // refused here rather than read.
    zip_t *archive = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!archive) {
        // After a failed open the source still belongs to the caller and is freed here; after a
        // successful one the archive owns it and zip_discard releases both.
        if (source) {
            zip_source_free(source);
        }
        zip_error_fini(&error);
        return members;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        members.append({QString::fromUtf8(st.name), st.comp_method, static_cast<qint64>(st.size)});
    }
    // zip_discard closes without writing anything back, which fits a read-only archive.
    zip_discard(archive);
    zip_error_fini(&error);
    return members;
}

std::unique_ptr<TClientDataSet> MakeLines()
{
    // NewClientDataSet hands back a dataset with no parent (see the next test), so the unique_ptr
    // is its only owner.
    std::unique_ptr<TClientDataSet> cds(NewClientDataSet());
    CreateField(cds.get(), ftString, "UUID", 36);
    CreateField(cds.get(), ftInteger, "RecordStatusID");
    CreateField(cds.get(), ftFloat, "Quantity");
    CreateField(cds.get(), ftMemo, "Notes");
    CreateField(cds.get(), ftDateTime, "LastUpdate");
    // The origin lets FindFieldEx find this field as "item.code" as well as by its name.
    CreateField(cds.get(), ftString, "ItemCode", 20)->SetOrigin("ITEM.CODE");
    cds->CreateDataSet();
    return cds;
}
} // namespace

class TestDataSetHelpers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        FormatSettings fs;
        fs.DecimalSeparator = u'.';
        // The override applies to every later test in this process, so the filter text in
        // applyFilter expects 1.5 rather than a comma form.
        FormatSettings::SetOverride(fs);
    }

    void newClientDataSetIsInactiveAndEmpty()
    {
        std::unique_ptr<TClientDataSet> cds(NewClientDataSet());
        QVERIFY(!cds->Active());
        QCOMPARE(cds->FieldCount(), 0);
        // No QObject parent, so the caller must delete it.
        QVERIFY(cds->parent() == nullptr);
    }

    void createFieldClassesAndSizes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("className");
        QTest::addColumn<int>("size");
        QTest::newRow("string") << int(ftString) << "TStringField" << 20;
        QTest::newRow("integer") << int(ftInteger) << "TIntegerField" << 0;
        QTest::newRow("float") << int(ftFloat) << "TFloatField" << 0;
        QTest::newRow("date") << int(ftDate) << "TDateField" << 0;
        QTest::newRow("time") << int(ftTime) << "TTimeField" << 0;
        QTest::newRow("datetime") << int(ftDateTime) << "TDateTimeField" << 0;
        QTest::newRow("blob") << int(ftBlob) << "TBlobField" << 0;
        QTest::newRow("memo") << int(ftMemo) << "TMemoField" << 0;
        // Every row asks for size 20, but only string types keep a size: ftString keeps 20,
        // ftWideString reports 40, and the other types report 0.
        QTest::newRow("widestring doubles the size") << int(ftWideString) << "TWideStringField" << 40;
        QTest::newRow("largeint") << int(ftLargeint) << "TLargeintField" << 0;
        QTest::newRow("dataset") << int(ftDataSet) << "TDataSetField" << 0;
        QTest::newRow("widememo") << int(ftWideMemo) << "TWideMemoField" << 0;
        QTest::newRow("extended") << int(ftExtended) << "TExtendedField" << 0;
        QTest::newRow("single") << int(ftSingle) << "TSingleField" << 0;
    }

    void createFieldClassesAndSizes()
    {
        QFETCH(int, type);
        QFETCH(QString, className);
        QFETCH(int, size);
        TClientDataSet cds;
        TField *field = CreateField(&cds, static_cast<TFieldType>(type), "F", 20, fkInternalCalc);
        QCOMPARE(field->ClassName(), className);
        QCOMPARE(field->Size(), size);
        QCOMPARE(field->FieldKind(), fkInternalCalc);
        // FindField is expected to ignore case: "f" finds the field named "F".
        QCOMPARE(cds.FindField("f"), field);
    }

    void createFieldRefusesOtherTypes()
    {
        TClientDataSet cds;
        try {
            // ftBoolean is not among the supported types; the error names the type, and no field
            // may be left behind.
            CreateField(&cds, ftBoolean, "Flag");
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.Message(), QStringLiteral("Field type \"ftBoolean\" not supported in CreateField method"));
        }
        QCOMPARE(cds.FieldCount(), 0);
    }

    void addFieldDefAlwaysEmptiesTheDataSet()
    {
        TClientDataSet cds;
        AddFieldDef(&cds, "ID", ftInteger);
        // The first AddFieldDef left the dataset active, so this record can be appended directly.
        cds.AppendRecord({1});
        AddFieldDef(&cds, "Name", ftString, 10);
        QCOMPARE(cds.FieldCount(), 2);
        QVERIFY(cds.Active());
        QCOMPARE(cds.RecordCount(), 0);
        cds.AppendRecord({2, "x"});
        // "id" matches "ID" when case is ignored, so no def is added (the count stays 2), yet the
        // dataset is still recreated and the record appended before is gone.
        AddFieldDef(&cds, "id", ftInteger);
        QCOMPARE(cds.FieldDefs().Count(), 2);
        QCOMPARE(cds.RecordCount(), 0);
    }

    void findFieldExByNameOriginAggregateAndObjectView()
    {
        auto cds = MakeLines();
        QCOMPARE(FindFieldEx(cds.get(), "quantity"), cds->FieldByName("Quantity"));
        // Lookup by origin ignores case as well.
        QCOMPARE(FindFieldEx(cds.get(), "item.code"), cds->FieldByName("ItemCode"));
        QVERIFY(FindFieldEx(cds.get(), "Missing") == nullptr);

        auto *sum = new TAggregateField();
        sum->SetFieldName("TotalQuantity");
        sum->Expression = "SUM(Quantity)";
        sum->SetDataSet(cds.get());
        // An aggregate field is found by name like an ordinary field.
        QCOMPARE(FindFieldEx(cds.get(), "totalquantity"), sum);
        cds->AppendRecord({"a", 1, 1.5});
        cds->AppendRecord({"b", 1, 2.25});
        // SUM over both records: 1.5 + 2.25 = 3.75.
        QCOMPARE(sum->AsFloat(), 3.75);

        TClientDataSet master;
        CreateField(&master, ftInteger, "ID");
        auto *detail = static_cast<TDataSetField *>(CreateField(&master, ftDataSet, "Lines"));
        CreateField(detail->NestedDataSet(), ftFloat, "Qty");
        master.CreateDataSet();
        // The dotted path into the nested dataset resolves only after ObjectView is switched on.
        QVERIFY(FindFieldEx(&master, "Lines.Qty") == nullptr);
        master.SetObjectView(true);
        QCOMPARE(FindFieldEx(&master, "lines.qty"), detail->NestedDataSet()->FieldByName("Qty"));
    }

    void fieldByNameExNamesTheDataSet()
    {
        auto cds = MakeLines();
        try {
            FieldByNameEx(cds.get(), "Nope");
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            // Without a dataset name the message has no prefix; once a name is set it is prefixed
            // as "name: ".
            QCOMPARE(e.Message(), QStringLiteral("Field 'Nope' not found"));
        }
        cds->SetName("cdsPIUD");
        try {
            FieldByNameEx(cds.get(), "Nope");
            QFAIL("no error");
        } catch (const EDatabaseError &e) {
            QCOMPARE(e.Message(), QStringLiteral("cdsPIUD: Field 'Nope' not found"));
        }
    }

    void getAndSetFieldValues()
    {
        auto cds = MakeLines();
        cds->Append();
        // Names are split on ';', and spaces around them are ignored; the VariantList supplies the
        // values in the same order.
        SetFieldValues(cds.get(), "Quantity ; RecordStatusID", Variant(VariantList{2.5, 7}));
        SetFieldValues(cds.get(), "UUID", Variant("u1"));
        const Variant both = GetFieldValues(cds.get(), "Quantity; RecordStatusID");
        QVERIFY(both.IsArray());
        QCOMPARE(both.ToArray().size(), 2);
        QCOMPARE(both.ToArray()[0].ToDouble(), 2.5);
        QCOMPARE(both.ToArray()[1].ToInt(), 7);
        const Variant single = GetFieldValues(cds.get(), "UUID");
        QVERIFY(!single.IsArray());
        QCOMPARE(single.ToString(), QStringLiteral("u1"));

        // A bad value anywhere in the list changes nothing.
        QVERIFY_THROWS_EXCEPTION(EConvertError,
                                 SetFieldValues(cds.get(), "Quantity;RecordStatusID", Variant(VariantList{9.0, "x"})));
        QCOMPARE(cds->FieldByName("Quantity")->AsFloat(), 2.5);
        // One unknown name in the list fails the whole read.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, GetFieldValues(cds.get(), "Quantity;Nope"));
        cds->Post();
        // After Post the dataset is no longer being edited, so writing values without Edit raises
        // EDatabaseError.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, SetFieldValues(cds.get(), "Quantity", Variant(1)));
    }

    void setDefaultValuesOfANewRecord()
    {
        auto cds = MakeLines();
        cds->Append();
        // The stamp must fall between these two readings; the 1e-8 margin is a hundred-millionth
        // of a day, under a millisecond, which allows for storage rounding.
        const TDateTime before = DateTimeUtil::Now();
        SetDefaultValues(cds.get());
        const TDateTime after = DateTimeUtil::Now();
        // Uppercase hex digits in 8-4-4-4-12 groups.
        static const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
        const QString first = cds->FieldByName("UUID")->AsString();
        QVERIFY2(uuid.match(first).hasMatch(), qPrintable(first));
        // Expected defaults: RecordStatusID 1, the float 0 and not null, the memo left null, and
        // the string set to an empty but non-null value.
        QCOMPARE(cds->FieldByName("RecordStatusID")->AsInteger(), 1);
        QVERIFY(!cds->FieldByName("Quantity")->IsNull());
        QCOMPARE(cds->FieldByName("Quantity")->AsFloat(), 0.0);
        QVERIFY(cds->FieldByName("Notes")->IsNull());
        const TDateTime stamp = cds->FieldByName("LastUpdate")->AsDateTime();
        QVERIFY(stamp >= before - 1e-8 && stamp <= after + 1e-8);
        QCOMPARE(cds->FieldByName("ItemCode")->AsString(), QString());
        QVERIFY(!cds->FieldByName("ItemCode")->IsNull());
        cds->Post();
        cds->Append();
        SetDefaultValues(cds.get());
        // Each call makes a fresh UUID, so the second record does not repeat the first.
        QVERIFY(cds->FieldByName("UUID")->AsString() != first);
    }

    void applyFilter()
    {
        auto cds = MakeLines();
        cds->AppendRecord({"a", 3, 1.0});
        cds->AppendRecord({"b", 1, 2.0});
        cds->AppendRecord({"c", 3, 3.0});
        // {0} and {1} are replaced by the argument texts. Of a(3,1.0), b(1,2.0) and c(3,3.0), only
        // c meets both conditions, so one record remains and it is current.
        ApplyFilter(cds.get(), "RecordStatusID={0} AND Quantity>{1}", {3, 1.5});
        QCOMPARE(cds->Filter(), QStringLiteral("RecordStatusID=3 AND Quantity>1.5"));
        QVERIFY(cds->Filtered());
        QCOMPARE(cds->RecordCount(), 1);
        QCOMPARE(cds->FieldByName("UUID")->AsString(), QStringLiteral("c"));
        // A template that is blank after formatting switches filtering off, and all 3 records show
        // again.
        ApplyFilter(cds.get(), "{0}", {"   "});
        QVERIFY(!cds->Filtered());
        QCOMPARE(cds->RecordCount(), 3);
        // A template the formatter refuses leaves filtering off, not the previous filter on.
        ApplyFilter(cds.get(), "UUID={0:s}", {"b"});
        // The formatter accepts {0:s}; only record b matches.
        QCOMPARE(cds->RecordCount(), 1);
        // Index 3 refers to an argument that does not exist, so formatting throws.
        QVERIFY_THROWS_EXCEPTION(Exception, ApplyFilter(cds.get(), "UUID={3:s}", {"b"}));
        QVERIFY(!cds->Filtered());
        QCOMPARE(cds->RecordCount(), 3);
    }

    void copyFieldValuesMatchesByNameAndCopiesNestedRows()
    {
        TClientDataSet source;
        CreateField(&source, ftInteger, "ID");
        CreateField(&source, ftString, "Code", 10);
        // This field has no counterpart in dest and is skipped; it does not count toward the
        // result.
        CreateField(&source, ftString, "OnlyInSource", 10);
        auto *sourceLines = static_cast<TDataSetField *>(CreateField(&source, ftDataSet, "Lines"));
        CreateField(sourceLines->NestedDataSet(), ftFloat, "Qty");
        source.CreateDataSet();
        source.Append();
        source.FieldByName("ID")->SetAsInteger(5);
        source.FieldByName("Code")->SetAsString("A-1");
        sourceLines->NestedDataSet()->AppendRecord({1.5});
        sourceLines->NestedDataSet()->AppendRecord({2.5});
        source.Post();

        TClientDataSet dest;
        CreateField(&dest, ftInteger, "ID");
        // "CODE" matches the source's "Code" when case is ignored.
        CreateField(&dest, ftString, "CODE", 10);
        auto *destLines = static_cast<TDataSetField *>(CreateField(&dest, ftDataSet, "Lines"));
        CreateField(destLines->NestedDataSet(), ftFloat, "Qty");
        dest.CreateDataSet();
        dest.Append();
        // The 99.0 row in dest's nested dataset must be replaced, not kept: afterwards there are
        // exactly the two source rows.
        destLines->NestedDataSet()->AppendRecord({99.0});
        // The result counts the copied fields: ID, Code and Lines.
        QCOMPARE(CopyFieldValues(&dest, &source), 3);
        dest.Post();

        QCOMPARE(dest.FieldByName("ID")->AsInteger(), 5);
        QCOMPARE(dest.FieldByName("Code")->AsString(), QStringLiteral("A-1"));
        TClientDataSet *lines = destLines->NestedDataSet();
        QCOMPARE(lines->RecordCount(), 2);
        lines->First();
        QCOMPARE(lines->FieldByName("Qty")->AsFloat(), 1.5);
        lines->Next();
        QCOMPARE(lines->FieldByName("Qty")->AsFloat(), 2.5);

        // The nested rows travel with the master record in its packet.
        TClientDataSet copy;
        copy.SetData(dest.Data());
        auto *copyLines = static_cast<TDataSetField *>(copy.FieldByName("Lines"));
        QCOMPARE(copyLines->NestedDataSet()->RecordCount(), 2);

        // dest was posted and is no longer being edited, so a second copy throws.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, CopyFieldValues(&dest, &source));
    }

    void zipDataPacketHoldsOneDeflatedMember()
    {
        auto cds = MakeLines();
        // Even an empty dataset zips to one member with a fixed name, stored with deflate.
        const QByteArray emptyZip = ZipDataPacket(cds.get());
        QList<TMember> members = ZipMembers(emptyZip);
        QCOMPARE(members.size(), 1);
        QCOMPARE(members[0].Name, QStringLiteral("ClientDataSet.dat"));
        QCOMPARE(members[0].Method, int(ZIP_CM_DEFLATE));
        // Unzipping returns exactly the packet bytes the dataset produces.
        QCOMPARE(UnzipDataPacket(emptyZip), cds->Data());

        for (int i = 0; i < 200; ++i) {
            cds->AppendRecord({QStringLiteral("uuid-%1").arg(i), 1, i * 0.5});
        }
        const QByteArray zip = ZipDataPacket(cds.get());
        members = ZipMembers(zip);
        QCOMPARE(members.size(), 1);
        QCOMPARE(members[0].Size, cds->Data().size());
        QVERIFY(zip.size() < cds->Data().size());

        TClientDataSet back;
        LoadZippedDataPacket(&back, zip);
        QCOMPARE(back.RecordCount(), 200);
        // The 200 appended records are carried in the packet as pending changes, and loading keeps
        // them as changes.
        QCOMPARE(back.ChangeCount(), 200);
        back.Last();
        // The last row has i = 199, so its quantity is 199 * 0.5 = 99.5.
        QCOMPARE(back.FieldByName("Quantity")->AsFloat(), 99.5);
    }

    void damagedZipIsRefused_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("truncated") << 0;
        QTest::newRow("flipped data byte") << 1;
        QTest::newRow("not a zip") << 2;
        QTest::newRow("empty") << 3;
        QTest::newRow("other member name") << 4;
    }

    void damagedZipIsRefused()
    {
        QFETCH(int, damage);
        auto cds = MakeLines();
        for (int i = 0; i < 50; ++i) {
            cds->AppendRecord({QStringLiteral("uuid-%1").arg(i), 1, i * 0.5});
        }
        QByteArray zip = ZipDataPacket(cds.get());
        switch (damage) {
        // Cutting off the second half removes the end of the archive, including its central
        // directory.
        case 0: zip.chop(zip.size() / 2); break;
        // XOR with 0x5a changes byte 60, which this row treats as lying in the member's data.
        case 1: zip[60] = static_cast<char>(zip[60] ^ 0x5a); break;
        // The four-byte ZIP local header signature is followed by plain text, so the data starts
        // like an archive but is not one.
        case 2: zip = QByteArray("PK\x03\x04 this is no archive at all", 34); break;
        case 3: zip.clear(); break;
        // The member name is stored twice, in the local header and in the central directory.
        // Renaming both keeps the archive consistent, but the expected member is gone.
        case 4: {
            const int pos = zip.indexOf("ClientDataSet.dat");
            zip[pos] = 'X';
            const int second = zip.indexOf("ClientDataSet.dat", pos + 1);
            zip[second] = 'X';
            break;
        }
        }
        TClientDataSet target;
        CreateField(&target, ftInteger, "Keep");
        target.CreateDataSet();
        target.AppendRecord({42});
        // Every kind of damage must raise EDataPacketError before the target is touched: its field
        // and its record 42 survive.
        QVERIFY_THROWS_EXCEPTION(EDataPacketError, LoadZippedDataPacket(&target, zip));
        QCOMPARE(target.FieldCount(), 1);
        QCOMPARE(target.FieldByName("Keep")->AsInteger(), 42);
    }

    void roundDecimals_data()
    {
        QTest::addColumn<int>("decimals");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("expected");
        // Halves round away from zero, even 2.675 and -1.005, which binary doubles store just off
        // the half.
        QTest::newRow("half up at 2") << 2 << 2.675 << 2.68;
        QTest::newRow("negative half") << 2 << -1.005 << -1.01;
        QTest::newRow("zero decimals") << 0 << 2.5 << 3.0;
        QTest::newRow("zero decimals negative") << 0 << -2.5 << -3.0;
        QTest::newRow("below half") << 0 << 2.4999 << 2.0;
        // A value this close to the half still rounds up, while 2.4999 above does not; the
        // six-decimal row shows the same bias does not push 1.23456749 up.
        QTest::newRow("bias reaches 0.49999999") << 0 << 2.49999999 << 3.0;
        QTest::newRow("six decimals") << 6 << 1.23456749 << 1.234567;
        QTest::newRow("zero") << 3 << 0.0 << 0.0;
    }

    void roundDecimals()
    {
        QFETCH(int, decimals);
        QFETCH(double, value);
        QFETCH(double, expected);
        // RoundDecimals' result is converted to double only for the comparison.
        QCOMPARE(static_cast<double>(RoundDecimals(decimals, value)), expected);
    }

    void hexTexts()
    {
        QCOMPARE(BytesToHexStr(QByteArray("\x00\xab\xff", 3)), QStringLiteral("00ABFF"));
        QCOMPARE(BytesToHexStr(QByteArray()), QString());
        // Lowercase digits are accepted; an odd-length string or a non-hex digit raises
        // EConvertError.
        QCOMPARE(HexStrToBytes("00abFF"), QByteArray("\x00\xab\xff", 3));
        QVERIFY_THROWS_EXCEPTION(EConvertError, HexStrToBytes("ABC"));
        QVERIFY_THROWS_EXCEPTION(EConvertError, HexStrToBytes("0G"));
    }

    void asDecimalReadsExtendedPrecision()
    {
        TClientDataSet cds;
        CreateField(&cds, ftExtended, "Cost");
        cds.CreateDataSet();
        cds.Append();
        // A null extended field reads as Decimal zero.
        QCOMPARE(AsDecimal(cds.FieldByName("Cost")), Decimal(0));
        cds.FieldByName("Cost")->SetAsExtended(1.0L / 3.0L);
        // 1/3 computed in long double must come back unchanged, which would fail if the value were
        // narrowed to double on the way.
        QVERIFY(AsDecimal(cds.FieldByName("Cost")) == 1.0L / 3.0L);
    }
};

QTEST_GUILESS_MAIN(TestDataSetHelpers)
#include "tst_datasethelpers.moc"
