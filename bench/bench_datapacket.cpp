// Data packets of 100,000 counted lines with the 45 columns of a PhysicalInventoryUploadDetail row: encode,
// ZIP, hexadecimal text and back, against zlib's Deflate of the same packet bytes; peak memory of the round
// trip; filtering 100,000 items by code or description; field lookup by name on a 45-field dataset.
// Prints medians and ratios (figures, never pass/fail). Usage: bench_datapacket [rows=100000] [runs=5]

#include "BenchSupport.h"
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "FormatSettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <time.h>
#include <zlib.h>

namespace {

using namespace BenchSupport;

// CPU milliseconds of this thread: other load on a shared machine does not inflate the figures.
double ThreadMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // Converts the thread's CPU clock to milliseconds. For example, 2 s and 500,000,000 ns gives
    // 2000 + 500 = 2500 ms. Time spent by other threads or processes does not count.
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// CPU milliseconds of each of ARuns calls.
QList<double> Time(int ARuns, const std::function<void()> &AWork) {
    // Each call is measured on its own, so the list holds ARuns entries and Median can pick the
    // middle one, ignoring a slow first run or an outlier.
    QList<double> times;
    for (int i = 0; i < ARuns; ++i) {
        const double start = ThreadMs();
        AWork();
        times.append(ThreadMs() - start);
    }
    return times;
}

QString Uuid() {
    // Gives 36 upper-case characters with no braces, which fits the size-36 UUID columns of the
    // upload detail.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Fills a 45-column dataset with ARows rows. Values are set by position in columns[], so f[12] is
// Serial, f[19] ExpirationDate, f[21] Cost and f[37] Item.UseBatch. Columns never set stay empty,
// among them SerialGroup, the customs columns, FabricationDate, the on-hand detail IDs and UUIDs,
// FabricationSite and FirstReceivedDate.
void FillUploadDetail(TClientDataSet &ACds, int ARows) {
    struct TCol {
        const char *Name;
        TFieldType Type;
        int Size;
    };
    static const TCol columns[] = {{"ID", ftInteger, 0},
                                   {"UUID", ftString, 36},
                                   {"PhysicalInventoryUploadID", ftInteger, 0},
                                   {"PhysicalInventoryUploadUUID", ftString, 36},
                                   {"StoreID", ftInteger, 0},
                                   {"ItemID", ftInteger, 0},
                                   {"ItemCombinationID", ftInteger, 0},
                                   {"ItemCombinationDescription", ftString, 100},
                                   {"UnitID", ftInteger, 0},
                                   {"Quantity", ftFloat, 0},
                                   {"BaseUnitID", ftInteger, 0},
                                   {"QuantityItemUnit", ftFloat, 0},
                                   {"Serial", ftString, 50},
                                   {"SerialGroup", ftString, 50},
                                   {"Batch", ftString, 50},
                                   {"CustomsName", ftString, 50},
                                   {"CustomsNumber", ftString, 50},
                                   {"CustomsInfo", ftString, 100},
                                   {"CustomsInfoDate", ftDate, 0},
                                   {"ExpirationDate", ftDate, 0},
                                   {"FabricationDate", ftDate, 0},
                                   {"Cost", ftExtended, 0},
                                   {"InventoryOnHandID", ftInteger, 0},
                                   {"InventoryOnHandUUID", ftString, 36},
                                   {"InventoryOnHandDetailID", ftInteger, 0},
                                   {"InventoryOnHandDetailUUID", ftString, 36},
                                   {"InventoryOnHandUnitDetailID", ftInteger, 0},
                                   {"InventoryOnHandUnitDetailUUID", ftString, 36},
                                   {"CreationDate", ftDateTime, 0},
                                   {"CreationUserID", ftInteger, 0},
                                   {"LastUpdate", ftDateTime, 0},
                                   {"LastUpdateUserID", ftInteger, 0},
                                   {"RecordStatusID", ftInteger, 0},
                                   {"Item.Code", ftString, 30},
                                   {"Item.Description", ftString, 200},
                                   {"Item.UseCombination", ftInteger, 0},
                                   {"Item.UseSerial", ftInteger, 0},
                                   {"Item.UseBatch", ftInteger, 0},
                                   {"Item.UseCustomsDeclaration", ftInteger, 0},
                                   {"Item.UseMultiUnit", ftInteger, 0},
                                   {"Item.ConvertEntriesToBaseUnit", ftInteger, 0},
                                   {"Unit.Name", ftString, 30},
                                   {"BaseUnit.Name", ftString, 30},
                                   {"FabricationSite", ftString, 50},
                                   {"FirstReceivedDate", ftDate, 0}};
    // Keeps the table at exactly 45 entries, the count that the printed header and the FieldByName
    // text assume. The fixed indexes in the loop also depend on this order.
    static_assert(std::size(columns) == 45);
    for (const TCol &col : columns) {
        ACds.FieldDefs().Add(QString::fromLatin1(col.Name), col.Type, col.Size);
    }
    ACds.CreateDataSet();
    // Controls stay disabled for the whole bulk append and are enabled again only after the change
    // log is merged.
    ACds.DisableControls();
    // All rows share one upload UUID, while each row gets its own UUID in columns 1 and 23.
    const QString upload = Uuid();
    const TDateTime now = DateTimeUtil::Now();
    // Caches the field pointers once, so the row loop indexes a vector instead of looking fields
    // up by name for each value.
    std::vector<TField *> f;
    for (TField *field : ACds.Fields()) {
        f.push_back(field);
    }
    for (int i = 0; i < ARows; ++i) {
        ACds.Append();
        // Every seventh row (i = 0, 7, 14, ...) is treated as traced. With 100,000 rows that is
        // 14,286 rows, and only those get a serial, a batch, an expiration date and UseBatch set
        // to 1.
        const bool traced = i % 7 == 0;
        f[0]->SetAsInteger(i + 1);
        f[1]->SetAsString(Uuid());
        f[2]->SetAsInteger(12);
        f[3]->SetAsString(upload);
        f[4]->SetAsInteger(3);
        // Item IDs cycle through 20,000 values from 1000 to 20999, so row 20000 repeats item 1000.
        f[5]->SetAsInteger(1000 + i % 20000);
        f[6]->SetAsInteger(i % 3);
        // Rows where i % 3 is 0 get an empty description. The others get "TALLA 1" or "TALLA 2",
        // matching ItemCombinationID.
        f[7]->SetAsString(i % 3 ? QStringLiteral("TALLA %1").arg(i % 3) : QString());
        f[8]->SetAsInteger(10 + i % 4);
        f[9]->SetAsFloat((i % 50) + 0.5);
        f[10]->SetAsInteger(10);
        // QuantityItemUnit is Quantity times 12. For example, i = 3 gives 3.5 and 42.
        f[11]->SetAsFloat(((i % 50) + 0.5) * 12);
        if (traced) {
            // The serial is padded to ten digits, so i = 7 gives SN0000000007.
            f[12]->SetAsString(QStringLiteral("SN%1").arg(i, 10, 10, QLatin1Char('0')));
            f[14]->SetAsString(QStringLiteral("L-%1").arg(i % 900));
            f[19]->SetAsDateTime(now + 365);
        }
        // The cost is computed in long double. For example, i = 99 gives 17.25 + 33 = 50.25.
        f[21]->SetAsExtended(17.25L + (i % 100) / 3.0L);
        f[22]->SetAsInteger(500000 + i);
        f[23]->SetAsString(Uuid());
        f[28]->SetAsDateTime(now);
        f[29]->SetAsInteger(7);
        f[30]->SetAsDateTime(now);
        f[31]->SetAsInteger(7);
        f[32]->SetAsInteger(1);
        // The code follows the same cycle as ItemID, zero-padded to six digits, so i = 0 gives
        // ART-001000.
        f[33]->SetAsString(QStringLiteral("ART-%1").arg(1000 + i % 20000, 6, 10, QLatin1Char('0')));
        f[34]->SetAsString(
            QStringLiteral("ARTICULO DE PRUEBA NUMERO %1 CAJA CON 12 PIEZAS").arg(1000 + i % 20000));
        // Sets the six flag columns from Item.UseCombination to Item.ConvertEntriesToBaseUnit to
        // 0, except UseBatch (index 37) on traced rows.
        for (int k = 35; k <= 40; ++k) {
            f[static_cast<size_t>(k)]->SetAsInteger(k == 37 && traced ? 1 : 0);
        }
        f[41]->SetAsString(QStringLiteral("PIEZA"));
        f[42]->SetAsString(QStringLiteral("PIEZA"));
        ACds.Post();
    }
    // Merges the appended rows before the packets are measured, so every encode below starts from
    // the same merged dataset.
    ACds.MergeChangeLog();
    ACds.EnableControls();
}

// Builds the filter data. Every tenth item (i = 0, 10, 20, ...) has "caja" in its description and
// the rest have "bolsa". Codes hold only ART- and digits.
void FillItems(TClientDataSet &ACds, int ARows) {
    ACds.FieldDefs().Add("ID", ftInteger);
    ACds.FieldDefs().Add("Code", ftString, 30);
    ACds.FieldDefs().Add("Description", ftString, 200);
    ACds.FieldDefs().Add("Price", ftFloat);
    ACds.CreateDataSet();
    ACds.DisableControls();
    for (int i = 0; i < ARows; ++i) {
        ACds.AppendRecord({i + 1, QStringLiteral("ART-%1").arg(i, 6, 10, QLatin1Char('0')),
                           QStringLiteral("Articulo %1 %2").arg(i).arg(i % 10 == 0 ? "caja" : "bolsa"),
                           i * 1.5});
    }
    ACds.MergeChangeLog();
    ACds.EnableControls();
}
} // namespace

int main(int argc, char **argv) {
    // atoi returns 0 for text that is not a number, and std::max raises that to 1 rather than
    // falling back to the default.
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    FormatSettings fs;
    FormatSettings::SetOverride(fs);

    std::printf("Data packet of %d counted lines x 45 columns, %d runs each (median CPU ms)\n", rows, runs);
    const qint64 rssStart = StatusKiB("VmRSS:");
    TClientDataSet cds;
    QElapsedTimer fillTimer;
    fillTimer.start();
    FillUploadDetail(cds, rows);
    const qint64 rssDataSet = StatusKiB("VmRSS:") - rssStart;
    // The fill is timed once, in wall time, and is not part of the figures.
    std::printf("  fill by Append/Post          %10.1f ms wall (once)\n", fillTimer.nsecsElapsed() / 1e6);

    QByteArray packet;
    // The packet from the last run is kept as the input to Deflate and as the reference for the
    // round-trip check.
    const double encode = Median(Time(runs, [&]() { packet = cds.Data(); }));
    QByteArray deflated;
    const double deflate = Median(Time(runs, [&]() {
        // The buffer is sized to zlib's worst case. compress2 then writes the actual size back
        // into size, and the buffer is shrunk to it.
        uLongf size = compressBound(static_cast<uLong>(packet.size()));
        deflated.resize(static_cast<qsizetype>(size));
        compress2(reinterpret_cast<Bytef *>(deflated.data()), &size,
                  reinterpret_cast<const Bytef *>(packet.constData()), static_cast<uLong>(packet.size()),
                  Z_DEFAULT_COMPRESSION);
        deflated.resize(static_cast<qsizetype>(size));
    }));
    QByteArray zip;
    // ZipDataPacket works from the dataset, so this time includes encoding, not only compression.
    const double zipAll = Median(Time(runs, [&]() { zip = ZipDataPacket(&cds); }));
    QString hex;
    // Each stage takes the previous stage's output (zip, hex, zipBack, packetBack), so these
    // timings must run in this order.
    const double toHex = Median(Time(runs, [&]() { hex = BytesToHexStr(zip); }));
    QByteArray zipBack;
    const double fromHex = Median(Time(runs, [&]() { zipBack = HexStrToBytes(hex); }));
    QByteArray packetBack;
    const double unzip = Median(Time(runs, [&]() { packetBack = UnzipDataPacket(zipBack); }));
    double decode = 0;
    {
        QList<double> times;
        // Decoding is timed by hand because each run needs a new dataset. Only SetData is inside
        // the timing, not construction or destruction.
        for (int i = 0; i < runs; ++i) {
            TClientDataSet back;
            const double start = ThreadMs();
            back.SetData(packetBack);
            times.append(ThreadMs() - start);
            // On the first run, the decoded copy must have the same row count and re-encode to the
            // same bytes as the original packet. Otherwise the program exits with 1 before
            // printing any figures.
            if (i == 0 && (back.RecordCount() != rows || back.Data() != packet)) {
                std::printf("ROUND TRIP MISMATCH\n");
                return 1;
            }
        }
        decode = Median(times);
    }
    std::printf("  packet bytes                 %10.1f MB\n", packet.size() / 1e6);
    std::printf("  zip bytes / hex chars        %10.1f MB / %.1f M\n", zip.size() / 1e6, hex.size() / 1e6);
    std::printf("  encode (Data)                %10.1f ms\n", encode);
    std::printf("  decode (SetData)             %10.1f ms\n", decode);
    std::printf("  zlib Deflate of the packet   %10.1f ms\n", deflate);
    std::printf("  ZipDataPacket (encode + zip) %10.1f ms\n", zipAll);
    std::printf("  hex / unhex                  %10.1f / %.1f ms\n", toHex, fromHex);
    std::printf("  unzip                        %10.1f ms\n", unzip);
    std::printf("  ratio (encode + decode) / deflate = %.2f  (goal <= 1)\n", (encode + decode) / deflate);
    BenchSupport::Figure("packet_size", packet.size() / 1e6, "MB");
    BenchSupport::Figure("encode", encode, "ms");
    BenchSupport::Figure("decode", decode, "ms");
    BenchSupport::Figure("deflate", deflate, "ms");
    BenchSupport::Figure("zip_data_packet", zipAll, "ms");
    BenchSupport::Figure("ratio_encode_decode_deflate", (encode + decode) / deflate, "x");

    // Peak memory of one full round trip above the resident size with the dataset loaded: first the
    // transient buffers (packet, ZIP, hex text and back to the packet), then with the decoded copy.
    packet = QByteArray();
    // The earlier buffers are released so they do not raise the peaks measured below.
    deflated = QByteArray();
    zip = QByteArray();
    hex = QString();
    zipBack = QByteArray();
    packetBack = QByteArray();
    // The packet is encoded again because it was just cleared. Ratios divide KiB times 1024 by
    // bytes, so a peak of 40,960 KiB against a 10,485,760-byte packet gives 4.0.
    const qint64 packetSize = cds.Data().size();
    // Trims the heap and takes the resident size as the base, then restarts the high-water mark.
    // It returns -1 when the restart fails, otherwise the growth of the peak in KiB.
    const auto peakOf = [](const std::function<void()> &AWork) {
        malloc_trim(0);
        const qint64 base = StatusKiB("VmRSS:");
        if (!ResetPeak()) {
            return qint64(-1);
        }
        AWork();
        return StatusKiB("VmHWM:") - base;
    };
    // Only the hex text and the unzipped bytes are named. The ZIP and the unhexed bytes exist as
    // temporaries within their statements.
    const qint64 transient = peakOf([&]() {
        const QString text = BytesToHexStr(ZipDataPacket(&cds));
        const QByteArray back = UnzipDataPacket(HexStrToBytes(text));
        (void)back;
    });
    // Same round trip, but decoded into a dataset, so the peak also covers the decoded copy.
    const qint64 withCopy = peakOf([&]() {
        const QString text = BytesToHexStr(ZipDataPacket(&cds));
        TClientDataSet back;
        back.SetData(UnzipDataPacket(HexStrToBytes(text)));
    });
    std::printf("  dataset in memory            %10.1f MB (%.2f x packet)\n", rssDataSet / 1024.0,
                rssDataSet * 1024.0 / packetSize);
    // Both peaks come from peakOf with the same reset, so when transient is -1 the with-copy
    // figure is skipped as well.
    if (transient >= 0) {
        std::printf("  round-trip peak, buffers     %10.1f MB (%.2f x packet; goal < 4)\n",
                    transient / 1024.0, transient * 1024.0 / packetSize);
        std::printf(
            "  round-trip peak, with copy   %10.1f MB (%.2f x packet, includes the decoded dataset)\n",
            withCopy / 1024.0, withCopy * 1024.0 / packetSize);
        BenchSupport::Figure("round_trip_peak_buffers", transient * 1024.0 / packetSize, "x_packet");
        BenchSupport::Figure("round_trip_peak_with_copy", withCopy * 1024.0 / packetSize, "x_packet");
    } else {
        std::printf("  peak memory: /proc/self/clear_refs is not available here\n");
    }
    BenchSupport::Figure("dataset_in_memory", rssDataSet * 1024.0 / packetSize, "x_packet");

    // Filtering and field lookup.
    TClientDataSet items;
    FillItems(items, rows);
    // X is a placeholder. Each run replaces it in a copy, so the printed filter still shows X.
    const QString filter = QStringLiteral("UPPER(Code) LIKE '%X%' OR UPPER(Description) LIKE '%X%'");
    int kept = 0;
    // Uses at least nine runs, whatever runs is.
    const double filtering = Median(Time(std::max(runs, 9), [&]() {
        // Turning the filter off first makes each run apply it to the full dataset.
        items.SetFiltered(false);
        items.SetFilter(QString(filter).replace(u'X', QStringLiteral("CAJA")));
        items.SetFiltered(true);
        kept = items.RecordCount();
    }));
    std::printf("Filter of %d items \"%s\" with X=CAJA: %.1f ms median (goal < 100 ms), %d kept\n", rows,
                qPrintable(filter), filtering, kept);
    BenchSupport::Figure("filter", filtering, "ms");

    // Per-lookup time is ms × 1e6 / lookups. For example, 20 ms for a million lookups gives 20 ns.
    const int lookups = 1000000;
    TField *sink = nullptr;
    const double byName = Median(Time(runs, [&]() {
        for (int i = 0; i < lookups; ++i) {
            // Alternates between two names. The second is written in lower case, unlike the
            // defined FirstReceivedDate.
            sink = cds.FieldByName(i % 2 ? QStringLiteral("Item.ConvertEntriesToBaseUnit")
                                         : QStringLiteral("firstreceiveddate"));
        }
    }));
    // A reference linear scan: a case-insensitive comparison over the fields until the last one,
    // the 45th.
    const double scan = Median(Time(runs, [&]() {
        const QString wanted = QStringLiteral("firstreceiveddate");
        for (int i = 0; i < lookups; ++i) {
            for (TField *field : cds.Fields()) {
                if (field->FieldName().compare(wanted, Qt::CaseInsensitive) == 0) {
                    sink = field;
                    break;
                }
            }
        }
    }));
    // Printing whether sink was set keeps the lookup results in use.
    std::printf(
        "FieldByName on 45 fields: %.1f ns per lookup (hashed); a linear case-insensitive scan of the\n"
        "  last field takes %.1f ns (%s)\n",
        byName * 1e6 / lookups, scan * 1e6 / lookups, sink ? "ok" : "-");
    // Only the by-name lookup is recorded as a figure. The linear scan is printed for comparison
    // only.
    BenchSupport::Figure("field_by_name", byName * 1e6 / lookups, "ns");
    return 0;
}
