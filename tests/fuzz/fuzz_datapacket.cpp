// libFuzzer target of the data-packet decoder and the ZIP reader: any input must either load or raise a
// clear error, never crash, hang or leak. Built by scripts/fuzz-datapacket.sh with clang's -fsanitize=fuzzer;
// not part of the normal build.

#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "Exception.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
void LoadAndRecode(const QByteArray &APacket)
{
    TClientDataSet cds;
    try {
        cds.SetData(APacket);
    } catch (const Exception &) {
        return;
    }
    // A packet that loads must encode again to a packet that loads to the same bytes.
    const QByteArray again = cds.Data();
    TClientDataSet copy;
    copy.SetData(again);
    if (copy.Data() != again) {
        std::fprintf(stderr, "packet does not re-encode stably\n");
        std::abort();
    }
    // Walk the records and read every value, as a grid would.
    for (cds.First(); !cds.Eof(); cds.Next()) {
        for (TField *field : cds.Fields()) {
            try {
                (void)field->DisplayText();
            } catch (const Exception &) {
            }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(AData), static_cast<qsizetype>(ASize));
    // The first byte chooses the entry point so one corpus covers both readers.
    if (ASize > 0 && AData[0] == 'P') {
        try {
            LoadAndRecode(UnzipDataPacket(input));
        } catch (const Exception &) {
        }
        return 0;
    }
    LoadAndRecode(input);
    return 0;
}

#ifdef KOLM_FUZZ_SEED_MAIN
// Writes a few valid packets and archives as the starting corpus.
int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus-folder>\n", argv[0]);
        return 2;
    }
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    auto write = [&](const char *AName, const QByteArray &ABytes) {
        QFile file(QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + QLatin1StringView(AName));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(ABytes);
        }
    };
    TClientDataSet cds;
    cds.FieldDefs().Add("ID", ftInteger);
    cds.FieldDefs().Add("Code", ftString, 20);
    cds.FieldDefs().Add("Quantity", ftFloat);
    cds.FieldDefs().Add("Cost", ftExtended);
    cds.FieldDefs().Add("Day", ftDateTime);
    cds.FieldDefs().Add("Flag", ftBoolean);
    cds.FieldDefs().Add("Photo", ftBlob);
    TFieldDef &lines = cds.FieldDefs().Add("Lines", ftDataSet);
    TFieldDef qty;
    qty.Name = "Qty";
    qty.DataType = ftFloat;
    lines.ChildDefs.push_back(qty);
    cds.CreateDataSet();
    write("empty.bin", cds.Data());
    cds.AppendRecord({1, "CAJA", 2.5, 1.0L / 3, Variant::FromDateTime(45000.25), true, QByteArray("\x01\x02")});
    cds.AppendRecord({2, Variant::Null(), Variant::Null()});
    write("inserted.bin", cds.Data());
    cds.MergeChangeLog();
    cds.First();
    cds.Edit();
    cds.FieldByName("Code")->SetAsString("MOD");
    static_cast<TDataSetField *>(cds.FieldByName("Lines"))->NestedDataSet()->AppendRecord({4.5});
    cds.Post();
    cds.Next();
    cds.Delete();
    write("changes.bin", cds.Data());
    write("zip.bin", ZipDataPacket(&cds));
    return 0;
}
#endif
