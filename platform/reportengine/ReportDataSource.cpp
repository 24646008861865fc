/*
 * Looks fields up by name for any data source and keeps TReportMemoryDataSource rows in memory.
 * Each appended row's width is checked against the field list, and reads with no current row or an
 * out-of-range index return Null.
 */
#include "ReportDataSource.h"

#include "Exception.h"

int TReportDataSource::FieldIndex(const QString &AName) const
{
    // The first name that matches without regard to case wins, so of two fields differing only in
    // case the later one cannot be found by name.
    const QStringList names = FieldNames();
    for (int i = 0; i < names.size(); ++i) {
        if (names.at(i).compare(AName, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

TReportMemoryDataSource::TReportMemoryDataSource(QString AUserName, QStringList AFieldNames)
    : FUserName(std::move(AUserName)), FFieldNames(std::move(AFieldNames))
{
}

void TReportMemoryDataSource::AppendRow(const VariantList &AValues)
{
    // Every row must have exactly one value per field, which lets Value index any stored row with
    // an in-range field index without a second check.
    if (AValues.size() != FFieldNames.size()) {
        throw Exception(QStringLiteral("Row of %1 values for the %2 fields of data source %3")
                            .arg(AValues.size())
                            .arg(FFieldNames.size())
                            .arg(FUserName));
    }
    FRows.append(AValues);
}

Variant TReportMemoryDataSource::Value(int AIndex) const
{
    // Eof is tested first so FRow names a stored row; the field range check uses the field count,
    // which AppendRow keeps equal to each row's length.
    if (Eof() || AIndex < 0 || AIndex >= FFieldNames.size()) {
        return Variant::Null();
    }
    return FRows.at(FRow).at(AIndex);
}
