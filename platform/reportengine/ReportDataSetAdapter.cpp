/*
 * Adapts a client dataset to the report data-source interface, passing cursor moves and field
 * reads through only while the dataset still exists and is active; otherwise it behaves as an
 * empty source at end of data.
 */
#include "ReportDataSetAdapter.h"

#include "ClientDataSet.h"

TReportDataSetAdapter::TReportDataSetAdapter(QObject *AOwner) : QObject(AOwner) {}

bool TReportDataSetAdapter::IsOpen() const
{
    return FDataSet && FDataSet->Active();
}

QStringList TReportDataSetAdapter::FieldNames() const
{
    QStringList names;
    if (FDataSet) {
        for (const TField *field : FDataSet->Fields()) {
            names.append(field->FieldName());
        }
    }
    return names;
}

void TReportDataSetAdapter::First()
{
    if (IsOpen()) {
        FDataSet->First();
    }
}

void TReportDataSetAdapter::Next()
{
    if (IsOpen()) {
        FDataSet->Next();
    }
}

bool TReportDataSetAdapter::Eof() const
{
    return !IsOpen() || FDataSet->Eof() || FDataSet->IsEmpty();
}

int TReportDataSetAdapter::RecordCount() const
{
    return IsOpen() ? FDataSet->RecordCount() : 0;
}

Variant TReportDataSetAdapter::Value(int AIndex) const
{
    // Testing Eof first also keeps a missing or closed dataset from being dereferenced, because
    // Eof is true then.
    if (Eof() || AIndex < 0 || AIndex >= FDataSet->FieldCount()) {
        return Variant::Null();
    }
    return FDataSet->Fields()[AIndex]->Value();
}
