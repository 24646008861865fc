/*
 * Exercises TClientDataSet, an in-memory table whose fields are built from FieldDefs by
 * CreateDataSet and whose current record moves between browse, edit and insert states. Fields
 * accept values only while editing or inserting; Post stores them and logs the change, and Data
 * and SetData turn structure, rows and log into a CBOR packet and back. MakeSample builds the
 * two-record fixture most slots start from. initTestCase installs a FormatSettings override for
 * the whole process, which the text-to-number checks rely on. Further slots cover navigation,
 * event order, filters, calculated and lookup fields, copying with AppendRecordOf and the refusal
 * of damaged packets.
 */
#include "ClientDataSet.h"
#include "DatabaseError.h"
#include "FormatSettings.h"

#include <QSignalSpy>
#include <QCborStreamWriter>
#include <QTest>
#include <cmath>
#include <memory>

namespace {
// A dataset with one field of each storable kind and two records, the second with Nulls.
std::unique_ptr<TClientDataSet> MakeSample()
{
    // Returned through unique_ptr so a test can swap in another set, as
    // appendRecordOfIsCopyAndPost does for its calculated case.
    auto cds = std::make_unique<TClientDataSet>();
    // The order of these definitions is the order of Fields() and of the values in each packet
    // row.
    cds->FieldDefs().Add("ID", ftInteger);
    cds->FieldDefs().Add("Code", ftString, 20);
    // The dotted name is an ordinary field name; filters reach such names with or without
    // brackets.
    cds->FieldDefs().Add("Item.Description", ftWideString, 100);
    cds->FieldDefs().Add("Quantity", ftFloat);
    cds->FieldDefs().Add("Cost", ftExtended);
    cds->FieldDefs().Add("DocumentDate", ftDateTime);
    cds->FieldDefs().Add("IsVisible", ftBoolean);
    cds->FieldDefs().Add("Big", ftLargeint);
    cds->FieldDefs().Add("Notes", ftMemo);
    cds->FieldDefs().Add("Photo", ftBlob);
    // CreateDataSet builds the fields and opens the set empty; Append is only valid after it.
    cds->CreateDataSet();
    cds->Append();
    cds->FieldByName("ID")->SetAsInteger(1);
    cds->FieldByName("Code")->SetAsString("CAJA-01");
    cds->FieldByName("Item.Description")->SetAsString(QString::fromUtf8("Caja de cartón ñandú"));
    cds->FieldByName("Quantity")->SetAsFloat(2.5);
    // Stored as long double so that the packet round trip can be compared at that precision.
    cds->FieldByName("Cost")->SetAsExtended(1.0L / 3.0L);
    cds->FieldByName("DocumentDate")->SetAsDateTime(DateTimeUtil::EncodeDateTime(2024, 3, 15, 10, 30, 5, 120));
    cds->FieldByName("IsVisible")->SetAsBoolean(true);
    cds->FieldByName("Big")->SetAsLargeInt(Q_INT64_C(9000000000000));
    cds->FieldByName("Notes")->SetAsString("linea 1\r\nlinea 2");
    cds->FieldByName("Photo")->SetAsBytes(QByteArray("\x00\xab\xff", 3));
    // Each Post of an appended record logs an insert, so the fixture starts with ChangeCount 2.
    cds->Post();
    cds->Append();
    cds->FieldByName("ID")->SetAsInteger(2);
    // Only ID and an empty Code are set, so every other field of record 2 stays Null, while Code
    // holds an empty text, which is not Null.
    cds->FieldByName("Code")->SetAsString("");
    cds->Post();
    // The set comes back in browse mode with record 2 current.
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
        // Nothing in this class clears the override, so it holds for every slot that follows.
        FormatSettings::SetOverride(fs);
    }

    // The enum values are fixed numbers because packets store the field type as this number; the
    // hand-made packets below use 6 and 11.
    void typeNumbersFollowThePlatform()
    {
        QCOMPARE(int(ftInteger), 3);
        QCOMPARE(int(ftDataSet), 29);
        QCOMPARE(int(ftWideString), 24);
        QCOMPARE(int(ftExtended), 45);
        QCOMPARE(int(ftSingle), 51);
        QCOMPARE(FieldTypeName(ftBoolean), QStringLiteral("ftBoolean"));
        // A number outside the enum gives an empty name rather than an error.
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
        // FieldByName ignores the case of the field name.
        QCOMPARE(cds->FieldByName("id")->AsInteger(), 1);
        int visited = 0;
        while (!cds->Eof()) {
            ++visited;
            cds->Next();
        }
        QCOMPARE(visited, 2);
        // Next past the last record sets Eof but leaves RecNo on the last record.
        QCOMPARE(cds->RecNo(), 2);
        cds->Prior();
        QCOMPARE(cds->RecNo(), 1);
        // With loCaseInsensitive, caja-01 matches CAJA-01, and the found record becomes current.
        QVERIFY(cds->Locate("Code", Variant("caja-01"), loCaseInsensitive));
        QCOMPARE(cds->RecNo(), 1);
        // Several field names are joined by ';' and their values come as a VariantList in the same
        // order; the empty text matches record 2's empty Code.
        QVERIFY(cds->Locate("ID;Code", Variant(VariantList{2, ""})));
        QCOMPARE(cds->RecNo(), 2);
        // A failed Locate returns false and leaves the current record where it was.
        QVERIFY(!cds->Locate("ID", Variant(7)));
        QCOMPARE(cds->RecNo(), 2);
        QCOMPARE(cds->Lookup("ID", Variant(1), "Code").ToString(), QStringLiteral("CAJA-01"));
    }

    void insertGoesBeforeTheCurrentRecord()
    {
        auto cds = MakeSample();
        cds->First();
        cds->Next();
        // Insert opens the new record in front of the current one (record 2), so after Post it is
        // record 2 and the old record 2 moves to position 3.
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
        // Cancel discards the edit buffer, so the field reads the stored value again.
        cds->Cancel();
        QCOMPARE(cds->FieldByName("Code")->AsString(), QStringLiteral("CAJA-01"));

        int afterPost = 0;
        // A BeforePost handler that throws stops Post before anything is stored.
        cds->BeforePost = [](TClientDataSet *) { throw EDatabaseError("rechazado"); };
        cds->AfterPost = [&afterPost](TClientDataSet *) { ++afterPost; };
        cds->Edit();
        cds->FieldByName("Code")->SetAsString("OTRO");
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->Post());
        // The set stays in edit mode with the pending value, so Post can be tried again.
        QCOMPARE(cds->State(), dsEdit);
        QCOMPARE(afterPost, 0);
        // Still only MakeSample's two inserts: the refused edit was not logged.
        QCOMPARE(cds->ChangeCount(), 2);
        cds->BeforePost = nullptr;
        // With the handler removed, the same pending edit posts and AfterPost runs once.
        cds->Post();
        QCOMPARE(afterPost, 1);
        QCOMPARE(cds->FieldByName("Code")->AsString(), QStringLiteral("OTRO"));
    }

    void badOperationsRaiseClearErrors()
    {
        auto cds = MakeSample();
        // The set's name prefixes every EDatabaseError message it raises, as the two checks below
        // show.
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
        // Text that is not a number raises EConvertError, while 2^40 in an integer field is a
        // range error raised as EDatabaseError.
        QVERIFY_THROWS_EXCEPTION(EConvertError, cds->FieldByName("ID")->SetAsString("doce"));
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->FieldByName("ID")->SetValue(Variant(qint64(1) << 40)));
        // The text must convert as a whole; with '.' as the decimal separator, the comma is no
        // decimal mark either.
        QVERIFY_THROWS_EXCEPTION(EConvertError, cds->FieldByName("Quantity")->SetAsString("1,5x"));
        QVERIFY_THROWS_EXCEPTION(EConvertError, cds->FieldByName("DocumentDate")->SetAsFloat(1e300));
        // The failed writes left the edit buffer alone: record 2 still has ID 2.
        QCOMPARE(cds->FieldByName("ID")->AsInteger(), 2);
        cds->Cancel();
        cds->Close();
        // Once closed, the set refuses navigation.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->First());
    }

    void packetRoundTripKeepsEveryValue()
    {
        auto cds = MakeSample();
        // Data() returns structure and rows together as one byte array; SetData replaces the
        // copy's fields and records with the packet's.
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
                    // Values are compared only after their Null flags agree, and only where both
                    // are non-Null.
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
        // Encoding the decoded set again gives the same bytes, so nothing is lost or reordered on
        // the way.
        QCOMPARE(copy.Data(), packet);
    }

    void allFieldTypesRoundTrip_data()
    {
        // Each row gives one field type and a value; the test builds a one-field set of that type,
        // so every listed type must be written to and read back from a packet.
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
        // Extremes such as the lowest qint64, 1e300 in an FMTBcd field and a tiny extended value
        // test the widest encodings.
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
        // Size 10 is passed for every type.
        cds.FieldDefs().Add("F", static_cast<TFieldType>(type), 10);
        cds.CreateDataSet();
        cds.Append();
        cds.Fields()[0]->SetValue(value);
        cds.Post();
        cds.Append();
        // A second record appended and posted without values stays Null in every field, which is
        // checked after the round trip.
        cds.Post();
        TClientDataSet copy;
        copy.SetData(cds.Data());
        QCOMPARE(int(copy.Fields()[0]->DataType()), type);
        QCOMPARE(copy.RecordCount(), 2);
        copy.First();
        // ConvertValue gives the value in the form the field stores it, and that form, not the raw
        // row value, must come back from the packet.
        QVERIFY(copy.Fields()[0]->Value() == cds.Fields()[0]->ConvertValue(value));
        copy.Next();
        QVERIFY(copy.Fields()[0]->IsNull());
    }

    // Rows are written without the CBOR stream writer; their bytes must be the ones it writes, around
    // every boundary where a head grows (lengths and integers of 23/24, 255/256, 65535/65536, 2^32).
    void packetRowsMatchTheCborStreamWriter()
    {
        // Integers on both sides of each CBOR head-size boundary; negatives are encoded as -1-n,
        // so -24/-25 and -256/-257 are the switch points there, plus both ends of qint64.
        const QList<qint64> integers = {0, 23, 24, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1, -24,
                                        -25, -256, -257, std::numeric_limits<qint64>::min(),
                                        std::numeric_limits<qint64>::max()};
        const QList<int> textSizes = {0, 23, 24, 255, 256, 65535, 65536};
        TClientDataSet cds;
        cds.FieldDefs().Add("Big", ftLargeint);
        cds.FieldDefs().Add("Name", ftWideMemo);
        cds.FieldDefs().Add("Flag", ftBoolean);
        cds.FieldDefs().Add("Amount", ftFloat);
        cds.FieldDefs().Add("Precise", ftExtended);
        cds.FieldDefs().Add("Photo", ftBlob);
        cds.CreateDataSet();
        // 16 rows: Big covers all of them, while Name and Photo stop after 7, so the later rows
        // also carry Null values.
        const qsizetype rows = std::max(integers.size(), textSizes.size());
        for (qsizetype r = 0; r < rows; ++r) {
            cds.Append();
            if (r < integers.size()) {
                cds.FieldByName("Big")->SetAsLargeInt(integers[r]);
            }
            if (r < textSizes.size()) {
                // Each row fills Name with the letter 'a' + r and Photo with the byte r, repeated
                // up to the boundary length.
                cds.FieldByName("Name")->SetAsString(QString(textSizes[r], QChar(char16_t(u'a' + r))));
                cds.FieldByName("Photo")->SetAsBytes(QByteArray(textSizes[r], char(r)));
            }
            cds.FieldByName("Flag")->SetAsBoolean(r % 2 == 1);
            // Precise is ±(1+r)/3, which fits a double exactly when 1 + r is a multiple of 3, or
            // when long double is no wider than double.
            cds.FieldByName("Amount")->SetAsFloat(r % 3 == 0 ? 0.5 : -1e300 * double(r));
            cds.FieldByName("Precise")->SetAsExtended((r % 2 ? -1.0L : 1.0L) * (1.0L + r) / 3.0L);
            cds.Post();
        }
        // Merging clears the insert states, so every row starts unmodified and only the edit below
        // makes a row modified.
        cds.MergeChangeLog();
        // A modified row carries its original values after the current ones.
        cds.First();
        cds.Edit();
        cds.FieldByName("Name")->SetAsString("cambio");
        cds.Post();

        QByteArray expected;
        QCborStreamWriter writer(&expected);
        cds.First();
        for (qsizetype r = 0; r < rows; ++r, cds.Next()) {
            const bool modified = r == 0;
            // A row is an array: the update status, then one value per field in field order; a
            // modified row lists the values twice, current then original, so 1 + 6 = 7 or 1 + 2 ×
            // 6 = 13 items.
            writer.startArray(modified ? 13 : 7);
            writer.append(quint64(modified ? usModified : usUnmodified));
            for (int pass = 0; pass < (modified ? 2 : 1); ++pass) {
                if (r < integers.size()) {
                    writer.append(integers[r]);
                } else {
                    // Unset fields are written as CBOR null.
                    writer.append(nullptr);
                }
                // Only the first pass of row 0 carries the new Name; the second pass has the
                // original value, an empty text because textSizes[0] is 0.
                if (pass == 0 && modified) {
                    writer.appendTextString("cambio", 6);
                } else if (r < textSizes.size()) {
                    writer.append(QString(textSizes[r], QChar(char16_t(u'a' + r))));
                } else {
                    writer.append(nullptr);
                }
                writer.append(r % 2 == 1);
                writer.append(r % 3 == 0 ? 0.5 : -1e300 * double(r));
                const long double precise = (r % 2 ? -1.0L : 1.0L) * (1.0L + r) / 3.0L;
                // A long double that survives the trip to double and back is written as a plain
                // double; otherwise it goes under CBOR tag 5, a bigfloat whose array [exponent,
                // mantissa] means mantissa × 2^exponent.
                if (static_cast<long double>(static_cast<double>(precise)) == precise) {
                    writer.append(static_cast<double>(precise));
                } else {
                    int exponent = 0;
                    // frexp splits |precise| into a fraction in [0.5, 1) and a power of two, and
                    // scaling the fraction by 2^64 gives a 64-bit integer, so the exponent drops
                    // by 64; for 1/3 the fraction is about 0.667 with exponent -1, the mantissa
                    // about 1.23 × 10^19 and the written exponent -65.
                    const long double fraction = std::frexp(std::fabs(precise), &exponent);
                    const quint64 mantissa = static_cast<quint64>(std::ldexp(fraction, 64));
                    writer.append(QCborTag(5));
                    writer.startArray(2);
                    writer.append(qint64(exponent - 64));
                    // QCborNegativeInteger(m) encodes -m, so the sign travels on the mantissa
                    // while frexp worked on the absolute value.
                    if (precise < 0) {
                        writer.append(QCborNegativeInteger(mantissa));
                    } else {
                        writer.append(mantissa);
                    }
                    writer.endArray();
                }
                if (r < textSizes.size()) {
                    writer.append(QByteArray(textSizes[r], char(r)));
                } else {
                    writer.append(nullptr);
                }
            }
            writer.endArray();
        }
        const QByteArray packet = cds.Data();
        // Only the tail is compared: the packet's head with marker and fields comes first, and the
        // rows are last.
        QVERIFY(packet.endsWith(expected));
        TClientDataSet copy;
        copy.SetData(packet);
        QCOMPARE(copy.RecordCount(), int(rows));
        // Decoding and re-encoding reproduces the bytes, including the tag-5 values and the
        // modified row's two sets of values.
        QCOMPARE(copy.Data(), packet);
    }

    void changeLog()
    {
        auto cds = MakeSample();
        QCOMPARE(cds->ChangeCount(), 2);
        cds->MergeChangeLog();
        QCOMPARE(cds->ChangeCount(), 0);
        cds->First();
        QCOMPARE(cds->UpdateStatus(), usUnmodified);

        cds->Edit();
        cds->FieldByName("Code")->SetAsString("MOD-1");
        cds->Post();
        cds->Edit();
        cds->FieldByName("Code")->SetAsString("MOD-2");
        cds->Post();
        // Two edits of one stored record leave one modified entry, and its old value is the one
        // from before the first edit.
        QCOMPARE(cds->UpdateStatus(), usModified);
        QCOMPARE(cds->FieldByName("Code")->OldValue().ToString(), QStringLiteral("CAJA-01"));
        // AppendRecord appends and posts in one call, taking the values in field order.
        cds->AppendRecord({3, "NEW"});
        QCOMPARE(cds->UpdateStatus(), usInserted);
        QCOMPARE(cds->ChangeCount(), 2);
        // Deleting an inserted record leaves no trace; deleting a stored one is logged.
        cds->Delete();
        QCOMPARE(cds->ChangeCount(), 1);
        cds->Locate("ID", Variant(2));
        cds->Delete();
        QCOMPARE(cds->ChangeCount(), 2);
        // Deleted records no longer count in RecordCount but stay in the log.
        QCOMPARE(cds->RecordCount(), 1);

        // The packet carries the states: modified with its original values, and the deleted record.
        TClientDataSet copy;
        // The packet carries the log, so the copy holds the same two changes: the modified row
        // with its old values, and the deleted row.
        copy.SetData(cds->Data());
        QCOMPARE(copy.ChangeCount(), 2);
        QCOMPARE(copy.RecordCount(), 1);
        copy.First();
        QCOMPARE(copy.UpdateStatus(), usModified);
        QCOMPARE(copy.FieldByName("Code")->AsString(), QStringLiteral("MOD-2"));
        QCOMPARE(copy.FieldByName("Code")->OldValue().ToString(), QStringLiteral("CAJA-01"));
        // CancelUpdates undoes every logged change on the copy: the edit is reverted and the
        // deleted record returns, giving 2 records.
        copy.CancelUpdates();
        QCOMPARE(copy.ChangeCount(), 0);
        QCOMPARE(copy.RecordCount(), 2);
        QVERIFY(copy.Locate("Code", Variant("CAJA-01")));
        QVERIFY(copy.Locate("ID", Variant(2)));

        cds->MergeChangeLog();
        // After MergeChangeLog the packet holds only current rows and no log.
        copy.SetData(cds->Data());
        QCOMPARE(copy.ChangeCount(), 0);
        QCOMPARE(copy.RecordCount(), 1);

        // With the log off, edits are not recorded.
        cds->SetLogChanges(false);
        cds->AppendRecord({9, "SIN LOG"});
        QCOMPARE(cds->ChangeCount(), 0);
    }

    void eventsRunInOrder()
    {
        auto cds = MakeSample();
        QStringList events;
        // log(name) builds a handler that appends name to events; every handler captures the same
        // list by reference.
        auto log = [&events](const char *AName) {
            return [&events, AName](TClientDataSet *) { events << QString::fromLatin1(AName); };
        };
        cds->BeforeInsert = log("BeforeInsert");
        cds->AfterInsert = log("AfterInsert");
        cds->OnNewRecord = log("OnNewRecord");
        cds->BeforeScroll = log("BeforeScroll");
        cds->AfterScroll = log("AfterScroll");
        cds->BeforePost = log("BeforePost");
        cds->AfterPost = log("AfterPost");
        cds->BeforeEdit = log("BeforeEdit");
        cds->AfterEdit = log("AfterEdit");
        cds->BeforeDelete = log("BeforeDelete");
        cds->AfterDelete = log("AfterDelete");
        // Append fires the insert and scroll pairs around OnNewRecord, all before any field is
        // set.
        cds->Append();
        cds->FieldByName("ID")->SetAsInteger(5);
        cds->Post();
        QCOMPARE(events, QStringList({"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll",
                                      "BeforePost", "AfterPost"}));
        events.clear();
        // First fires a scroll pair here because the appended record was current.
        cds->First();
        cds->Edit();
        cds->FieldByName("ID")->SetAsInteger(6);
        // Moving posts the pending edit first.
        cds->Next();
        QCOMPARE(events, QStringList({"BeforeScroll", "AfterScroll", "BeforeEdit", "AfterEdit", "BeforePost",
                                      "AfterPost", "BeforeScroll", "AfterScroll"}));
        events.clear();
        cds->Delete();
        QCOMPARE(events, QStringList({"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}));

        // A new record's defaults come from OnNewRecord; an untouched new record is dropped on scroll.
        cds->OnNewRecord = [](TClientDataSet *ADataSet) { ADataSet->FieldByName("Code")->SetAsString("DEF"); };
        // Scroll handlers are cleared so that only the remaining handlers write to events.
        cds->BeforeScroll = nullptr;
        cds->AfterScroll = nullptr;
        events.clear();
        cds->Append();
        QCOMPARE(cds->FieldByName("Code")->AsString(), QStringLiteral("DEF"));
        cds->Post();
        // The single AfterPost comes from the explicit Post.
        QCOMPARE(events.count("AfterPost"), 1);
    }

    void filters_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<int>>("ids");
        // The rows are: 1 (unit 3, visible), 2 (4, hidden), 3 (4, visible, Description Null), 4
        // (3, visible), 5 (3, hidden); true compares equal to 1, so rows 1 and 4 pass.
        QTest::newRow("and") << "UnitID=3 AND IsVisible=1" << QList<int>{1, 4};
        QTest::newRow("equal") << "ID=5" << QList<int>{5};
        QTest::newRow("upper like or") << "UPPER(Code) LIKE '%CAJA%' OR UPPER(Description) LIKE '%CAJA%'"
                                       << QList<int>{1, 2, 5};
        QTest::newRow("is null") << "Description IS NULL" << QList<int>{3};
        QTest::newRow("is not null") << "NOT (Description IS NULL) AND ID < 3" << QList<int>{1, 2};
        // NOT (UnitID = 3 OR ID > 4) keeps rows of unit 4 with ID up to 4, which are rows 2 and 3.
        QTest::newRow("not and parentheses") << "NOT (UnitID = 3 OR ID > 4)" << QList<int>{2, 3};
        QTest::newRow("bracketed dotted names") << "[Item.Price] >= 10.5 AND Item.Price < 100" << QList<int>{2, 5};
        QTest::newRow("quoted quote") << "Description = 'L''Oreal'" << QList<int>{4};
        // = on text is case-sensitive, so caja-1 matches no row.
        QTest::newRow("case sensitive") << "Code = 'caja-1'" << QList<int>{};
        QTest::newRow("like underscore") << "Code LIKE 'CAJA-_'" << QList<int>{1, 2};
        QTest::newRow("not like") << "Code NOT LIKE 'CAJA%'" << QList<int>{3, 4, 5};
        QTest::newRow("in list") << "ID IN (1, 3, 7)" << QList<int>{1, 3};
        QTest::newRow("arithmetic") << "Item.Price * 2 > 100" << QList<int>{5};
        // Any comparison with Null is false, so row 3 is dropped even by <>.
        QTest::newRow("null compares false") << "Description <> 'x'" << QList<int>{1, 2, 4, 5};
        // Quoted text compared with a date field is read as a year-month-day date; rows 4 and 5
        // fall on or after 2024-03-01.
        QTest::newRow("date text") << "Day >= '2024-03-01'" << QList<int>{4, 5};
        QTest::newRow("boolean true") << "IsVisible = TRUE AND ID <> 1" << QList<int>{3, 4};
        QTest::newRow("negative number") << "Item.Price > -1 AND ID=3" << QList<int>{3};
        // SUBSTRING counts from 1: SUBSTRING('CAJA-2', 1, 4) is CAJA.
        QTest::newRow("functions") << "SUBSTRING(Code, 1, 4) = 'CAJA' AND LOWER(TRIM(Code)) = 'caja-2'" << QList<int>{2};
        QTest::newRow("year") << "YEAR(Day) = 2023" << QList<int>{1, 2, 3};
        QTest::newRow("blank") << "   " << QList<int>{1, 2, 3, 4, 5};
    }

    void filters()
    {
        QFETCH(QString, filter);
        QFETCH(QList<int>, ids);
        TClientDataSet cds;
        cds.FieldDefs().Add("ID", ftInteger);
        cds.FieldDefs().Add("UnitID", ftInteger);
        cds.FieldDefs().Add("IsVisible", ftBoolean);
        cds.FieldDefs().Add("Code", ftString, 20);
        cds.FieldDefs().Add("Description", ftString, 40);
        cds.FieldDefs().Add("Item.Price", ftFloat);
        cds.FieldDefs().Add("Day", ftDate);
        cds.CreateDataSet();
        const TDateTime d2023 = DateTimeUtil::EncodeDateTime(2023, 6, 1);
        const TDateTime d2024 = DateTimeUtil::EncodeDateTime(2024, 3, 1);
        cds.AppendRecord({1, 3, true, "CAJA-1", "Caja chica", 1.0, Variant::FromDateTime(d2023)});
        cds.AppendRecord({2, 4, false, "CAJA-2", "caja grande", 10.5, Variant::FromDateTime(d2023)});
        cds.AppendRecord({3, 4, true, "BOLSA", Variant::Null(), 0.0, Variant::FromDateTime(d2023)});
        cds.AppendRecord({4, 3, true, "CREMA", "L'Oreal", 5.0, Variant::FromDateTime(d2024)});
        cds.AppendRecord({5, 3, false, "TAPA", "Tapa de caja", 60.0, Variant::FromDateTime(d2024 + 1)});
        // The filter text is set first and applied only once Filtered is switched on.
        cds.SetFilter(filter);
        cds.SetFiltered(true);
        QList<int> kept;
        for (cds.First(); !cds.Eof(); cds.Next()) {
            kept << cds.FieldByName("ID")->AsInteger();
        }
        QCOMPARE(kept, ids);
        // While filtering is on, RecordCount counts only the rows that pass.
        QCOMPARE(cds.RecordCount(), ids.size());
        cds.SetFiltered(false);
        QCOMPARE(cds.RecordCount(), 5);
    }

    void badFiltersAreRefusedAndChangeNothing_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::newRow("unknown field") << "Nope = 1";
        QTest::newRow("unbalanced") << "(ID = 1";
        QTest::newRow("dangling operator") << "ID = ";
        QTest::newRow("unterminated text") << "Code = 'abc";
        QTest::newRow("unknown function") << "FOO(Code) = 1";
        QTest::newRow("type mismatch") << "ID = 'abc'";
        QTest::newRow("stray character") << "ID = 1 ; drop";
        // 5000 levels of parentheses around a valid condition must be refused with the same error
        // as the syntax faults.
        QTest::newRow("deep nesting") << QString(5000, u'(') + "ID=1" + QString(5000, u')');
    }

    void badFiltersAreRefusedAndChangeNothing()
    {
        QFETCH(QString, filter);
        auto cds = MakeSample();
        cds->SetFilter("ID = 2");
        cds->SetFiltered(true);
        QCOMPARE(cds->RecordCount(), 1);
        // While filtering is on, SetFilter checks the new text at once; on failure both the old
        // text and the filtered view stay.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->SetFilter(filter));
        QCOMPARE(cds->Filter(), QStringLiteral("ID = 2"));
        QCOMPARE(cds->RecordCount(), 1);
        cds->SetFiltered(false);
        // With filtering off, the same text is accepted unchecked; the error comes when filtering
        // is switched on, and filtering then stays off.
        cds->SetFilter(filter);
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, cds->SetFiltered(true));
        QVERIFY(!cds->Filtered());
        QCOMPARE(cds->RecordCount(), 2);
    }

    void postedRecordLeavesTheFilter()
    {
        auto cds = MakeSample();
        cds->SetFilter("ID < 10");
        cds->SetFiltered(true);
        cds->First();
        cds->Edit();
        cds->FieldByName("ID")->SetAsInteger(50);
        // A posted record that no longer matches leaves the filtered view at once, but it is still
        // stored.
        cds->Post();
        QCOMPARE(cds->RecordCount(), 1);
        cds->SetFiltered(false);
        QCOMPARE(cds->RecordCount(), 2);
    }

    void calculatedAndLookupFields()
    {
        TClientDataSet units;
        units.FieldDefs().Add("UnitID", ftInteger);
        units.FieldDefs().Add("Name", ftString, 20);
        units.CreateDataSet();
        units.AppendRecord({10, "PIEZA"});
        units.AppendRecord({11, "CAJA"});

        TClientDataSet lines;
        lines.FieldDefs().Add("UnitID", ftInteger);
        lines.FieldDefs().Add("Quantity", ftFloat);
        lines.FieldDefs().Add("Factor", ftFloat);
        // Fields attached with SetDataSet before CreateDataSet sit alongside those built from
        // FieldDefs and are found by FieldByName.
        auto *total = new TFloatField();
        total->SetFieldName("Total");
        total->SetFieldKind(fkCalculated);
        total->SetDataSet(&lines);
        auto *unitName = new TStringField();
        unitName->SetFieldName("Unit.Name");
        unitName->SetFieldKind(fkLookup);
        // The lookup matches lines' KeyFields against LookupKeyFields in units and shows the
        // LookupResultField of the matching record.
        unitName->LookupDataSet = &units;
        unitName->KeyFields = "UnitID";
        unitName->LookupKeyFields = "UnitID";
        unitName->LookupResultField = "Name";
        unitName->SetDataSet(&lines);
        // OnCalcFields fills the calculated fields of the record being read: Total = Quantity ×
        // Factor.
        lines.OnCalcFields = [](TClientDataSet *ADataSet) {
            ADataSet->FieldByName("Total")->SetAsFloat(ADataSet->FieldByName("Quantity")->AsFloat() *
                                                       ADataSet->FieldByName("Factor")->AsFloat());
        };
        lines.CreateDataSet();
        lines.AppendRecord({11, 2.0, 12.0});
        lines.AppendRecord({10, 3.0, 1.0});
        lines.First();
        // First line: 2 × 12 = 24, and UnitID 11 looks up CAJA.
        QCOMPARE(lines.FieldByName("Total")->AsFloat(), 24.0);
        QCOMPARE(lines.FieldByName("Unit.Name")->AsString(), QStringLiteral("CAJA"));
        // ValueAt takes a zero-based record index: record 1 is the second line, 3 × 1 = 3.
        QCOMPARE(lines.ValueAt(1, total).ToDouble(), 3.0);
        // Writing the calculated field from outside, in browse mode, throws.
        QVERIFY_THROWS_EXCEPTION(EDatabaseError, total->SetAsFloat(1));
        // Calculated and lookup values stay out of packets.
        TClientDataSet copy;
        copy.SetData(lines.Data());
        // Only the three data fields UnitID, Quantity and Factor are in the copy.
        QCOMPARE(copy.FieldCount(), 3);
    }

    // A record appended from another set sharing its stored bytes ends up as Append, a copy of every field by
    // name and Post make it; when the sets differ, or the target has handlers or a filter, nothing happens.
    void appendRecordOfIsCopyAndPost_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("shared");
        QTest::newRow("same fields") << QString() << true;
        QTest::newRow("a text of another size") << QStringLiteral("size") << false;
        QTest::newRow("fields in another order") << QStringLiteral("order") << false;
        QTest::newRow("a calculated field in the source") << QStringLiteral("calculated") << false;
        QTest::newRow("a new-record handler") << QStringLiteral("handler") << false;
        QTest::newRow("a filter") << QStringLiteral("filter") << false;
    }

    void appendRecordOfIsCopyAndPost()
    {
        QFETCH(QString, change);
        QFETCH(bool, shared);
        auto source = MakeSample();
        // In the calculated case the source is rebuilt with the same FieldDefs plus a calculated
        // Total, and its rows are copied over by name.
        if (change == QStringLiteral("calculated")) {
            auto withTotal = std::make_unique<TClientDataSet>();
            withTotal->FieldDefs().SetItems(source->FieldDefs().Items());
            auto *total = new TFloatField();
            total->SetFieldName("Total");
            total->SetFieldKind(fkCalculated);
            total->SetDataSet(withTotal.get());
            withTotal->CreateDataSet();
            for (source->First(); !source->Eof(); source->Next()) {
                withTotal->Append();
                for (TField *field : source->Fields()) {
                    withTotal->FieldByName(field->FieldName())->SetValue(field->Value());
                }
                withTotal->Post();
            }
            source = std::move(withTotal);
        }
        // The definitions come from a fresh sample, so each target starts from the same fields as
        // the unchanged source.
        const std::vector<TFieldDef> defs = MakeSample()->FieldDefs().Items();
        const auto target = [&] {
            auto cds = std::make_unique<TClientDataSet>();
            for (const TFieldDef &def : defs) {
                cds->FieldDefs().Add(def.Name, def.DataType,
                                     change == QStringLiteral("size") && def.Name == "Code" ? 30 : def.Size);
            }
            // In the order case the definitions just added are cleared and added again in reverse:
            // the same fields in other positions.
            if (change == QStringLiteral("order")) {
                cds->FieldDefs().Clear();
                for (auto def = defs.rbegin(); def != defs.rend(); ++def) {
                    cds->FieldDefs().Add(def->Name, def->DataType, def->Size);
                }
            }
            cds->CreateDataSet();
            return cds;
        };
        // appended is filled by AppendRecordOf and copied by the reference steps, so their packets
        // can be compared.
        auto appended = target();
        auto copied = target();
        // The handler and the filter go only on appended, so copied still shows the plain result.
        if (change == QStringLiteral("handler")) {
            appended->OnNewRecord = [](TClientDataSet *ADataSet) {
                ADataSet->FieldByName("ID")->SetAsInteger(7);
            };
        }
        if (change == QStringLiteral("filter")) {
            appended->SetFilter(QStringLiteral("ID=1"));
            appended->SetFiltered(true);
        }
        for (source->First(); !source->Eof(); source->Next()) {
            // AppendRecordOf returns whether it took the shared path, and that answer must be the
            // same for every source row.
            QCOMPARE(appended->AppendRecordOf(*source), shared);
            copied->Append();
            for (TField *field : source->Fields()) {
                // FindField yields null for names the target lacks, and only stored (fkData)
                // source fields are copied.
                if (TField *dest = copied->FindField(field->FieldName());
                    dest && field->FieldKind() == fkData) {
                    dest->SetValue(field->Value());
                }
            }
            copied->Post();
        }
        if (shared) {
            QCOMPARE(appended->State(), dsBrowse);
            // Both source rows were appended and posted, with the last one current and each logged
            // as an insert.
            QCOMPARE(appended->RecNo(), 2);
            QCOMPARE(appended->ChangeCount(), 2);
            QCOMPARE(appended->Data(), copied->Data());
            // The shared bytes are the target's own afterwards: changing the source leaves them alone.
            source->First();
            source->Edit();
            source->FieldByName("Code")->SetAsString("OTRA");
            source->Post();
            appended->First();
            // The target still reads the old value after the source's edit.
            QCOMPARE(appended->FieldByName("Code")->AsString(), QStringLiteral("CAJA-01"));
        } else {
            QCOMPARE(appended->RecordCount(), 0);
        }
    }

    void malformedPacketsAreRefused()
    {
        auto sample = MakeSample();
        // The edit and the delete act on the current record, the second one after MakeSample, so
        // the packet is more than the fixture as built.
        sample->Edit();
        sample->FieldByName("Code")->SetAsString("MOD");
        sample->Post();
        sample->Delete();
        const QByteArray good = sample->Data();

        TClientDataSet target;
        target.FieldDefs().Add("Keep", ftInteger);
        target.CreateDataSet();
        target.AppendRecord({42});
        // A packet counts as refused only if SetData throws EDataPacketError with a message and
        // the target still has its one Keep field holding 42; acceptance returns false, and any
        // other exception escapes and fails the slot.
        auto refused = [&target](const QByteArray &APacket) {
            try {
                target.SetData(APacket);
            } catch (const EDataPacketError &e) {
                return !e.Message().isEmpty() && target.FieldCount() == 1 &&
                       target.FieldByName("Keep")->AsInteger() == 42;
            }
            return false;
        };
        // Every truncation of a valid packet is refused.
        for (int length = 0; length < good.size(); ++length) {
            // Every prefix is tried, from empty to one byte short of the full packet.
            QVERIFY2(refused(good.left(length)), qPrintable(QString::number(length)));
        }
        // One extra byte after a valid packet is refused as well, so reading must end exactly at
        // the packet's end.
        QVERIFY(refused(good + QByteArray(1, '\0')));
        QVERIFY(refused(QByteArray("not a packet")));
        // Hand-made packets with one fault each (CBOR in hexadecimal).
        const auto packet = [](const QByteArray &AHex) { return QByteArray::fromHex(AHex); };
        // Hexadecimal pieces joined into the packets below, each differing in one place from the
        // packet that is accepted further down.
        const QByteArray marker = "6e4b6f6c6d446174615061636b6574";
        const QByteArray fields = "666669656c6473";
        const QByteArray rows = "64726f7773";
        const QByteArray fieldA = "a2646e616d65614164747970650" "3";
        QVERIFY(refused(packet("a3" + marker + "02" + fields + "81" + fieldA + rows + "80")));
        QVERIFY(refused(packet("a3" + marker + "01" + fields + "80" + rows + "80")));
        QVERIFY(refused(packet("a3" + marker + "01" + rows + "80" + fields + "81" + fieldA)));
        // One integer field "A": a valid row, then a text value, too few values, an unknown state, a lying
        // length, a lying string length.
        const QByteArray head = "a3" + marker + "01" + fields + "81" + fieldA + rows;
        // Accepted: target now holds the packet's single field A with value 1 instead of Keep.
        QVERIFY(!refused(packet(head + "81820001")));
        QCOMPARE(target.Fields()[0]->AsInteger(), 1);
        // The target is rebuilt with Keep holding 42, because the accepted packet replaced it and
        // refused() checks for exactly that state.
        target.Close();
        target.ClearFields();
        target.FieldDefs().Clear();
        target.FieldDefs().Add("Keep", ftInteger);
        target.CreateDataSet();
        target.AppendRecord({42});
        QVERIFY(refused(packet(head + "8182006178")));
        QVERIFY(refused(packet(head + "818100")));
        QVERIFY(refused(packet(head + "81820901")));
        QVERIFY(refused(packet(head + "9b00ffffffffffffff")));
        QVERIFY(refused(packet(head + "8182007bffffffffffffff")));
        // A date-time field (type 11) holding a day number far outside the years 1 to 9999.
        QVERIFY(refused(packet("a3" + marker + "01" + fields + "81a2646e616d65614164747970650b" + rows +
                               "818200fb7e37e43c8800759c")));
        QVERIFY(!refused(packet("a3" + marker + "01" + fields + "81a2646e616d656141647479706" "50b" + rows +
                                "818200fb40e5f3e000000000")));
        // The date-time packet just accepted replaced the target again, so it is rebuilt the same
        // way.
        target.Close();
        target.ClearFields();
        target.FieldDefs().Clear();
        target.FieldDefs().Add("Keep", ftInteger);
        target.CreateDataSet();
        target.AppendRecord({42});
        // Two fields of the same name, a field without a type, an unsupported type.
        QVERIFY(refused(packet("a3" + marker + "01" + fields + "82" + fieldA + "a2646e616d6561616474797065" "03" +
                               rows + "80")));
        QVERIFY(refused(packet("a3" + marker + "01" + fields + "81a1646e616d656141" + rows + "80")));
        QVERIFY(refused(packet("a3" + marker + "01" + fields + "81a2646e616d65614164747970651a" + rows + "80")));
        // A text in a float field (type 6) and in a date-time field: the message names the field.
        for (const QByteArray &type : {QByteArray("06"), QByteArray("0b")}) {
            try {
                target.SetData(packet("a3" + marker + "01" + fields + "81a2646e616d6561416474797065" + type +
                                      rows + "8182006178"));
                QFAIL("a text was read as a number");
            } catch (const EDataPacketError &e) {
                // The message text is checked, not just the exception type, so it has to name
                // field A.
                QVERIFY2(e.Message().contains(QStringLiteral("field 'A' must be a number")),
                         qPrintable(e.Message()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestClientDataSet)
#include "tst_clientdataset.moc"
