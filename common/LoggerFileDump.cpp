/*
 * Renders a parameter list, or the current field values of a dataset, as indented log text and
 * passes it to the text overload of TLoggerFile::Log at the caller's level. Each value is
 * converted inside its own try block. A value that fails to convert shows the exception's class
 * and message in its place, and the rest of the dump is still written.
 */
#include "ClientDataSet.h"
#include "DataSetHelpers.h"
#include "Logger.h"
#include "Params.h"
#include "Util.h"

#include <QDateTime>

// The dumps of a parameter list and of a dataset record belong with the dataset types that they read.

namespace {
const QString CrLf = QStringLiteral("\r\n");

// Null is checked before the type. Date and time kinds use fixed patterns rather than locale
// formats, and binary kinds become hex. Anything else is its string in double quotes.
QString FieldDumpValue(TField *AField)
{
    if (AField->IsNull()) {
        return QStringLiteral("(NULL)");
    }
    switch (AField->DataType()) {
    case ftDate: return DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd"), AField->AsDateTime());
    case ftTime: return DateTimeUtil::FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), AField->AsDateTime());
    case ftDateTime:
    case ftTimeStamp:
    case ftOraTimeStamp:
        // "yyyy-mm-dd"T"hh:nn:ss.zzz": the date, a literal T, the time.
        return DateTimeUtil::FormatDateTime(QStringLiteral("yyyy-mm-dd"), AField->AsDateTime()) + u'T' +
               DateTimeUtil::FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), AField->AsDateTime());
    case ftTimeStampOffset: {
        QDateTime local = DateTimeUtil::ToQDateTime(AField->AsDateTime());
        local = local.toOffsetFromUtc(local.offsetFromUtc());
        return local.toString(Qt::ISODateWithMs);
    }
    default: break;
    }
    if (IsBinaryFieldType(AField->DataType())) {
        return BytesToHexStr(AField->AsBytes());
    }
    return TUtil::FormatSQL(QStringLiteral("\"{0}\""), {Variant(AField->AsString())});
}

bool IsBinaryParamType(TFieldType AType)
{
    // Memo parameters are dumped as hex like blobs, while for fields only the binary field types
    // are.
    return IsBinaryFieldType(AType) || AType == ftMemo;
}
} // namespace

void TLoggerFile::Log(TParams *params, TLogLevel LogLevel)
{
    if (!params || params->Count() == 0) {
        return;
    }
    QStringList lines;
    for (int i = 0; i < params->Count(); ++i) {
        const TParam &param = (*params)[i];
        QString value;
        try {
            value = IsBinaryParamType(param.DataType()) ? BytesToHexStr(param.AsBytes()) : param.AsString();
        } catch (const Exception &e) {
            value = e.ClassName() + u' ' + e.Message();
        }
        lines.append(QStringLiteral("[%1]: ").arg(param.Name()) + value);
    }
    // AddIndent puts two spaces before each line. When there is more than one parameter, it also
    // adds an empty first line so the list starts on a line of its own.
    Log(TUtil::AddIndent(lines.join(CrLf), 2), LogLevel);
}

void TLoggerFile::Log(TClientDataSet *cds, TLogLevel LogLevel)
{
    if (!cds || cds->FieldCount() == 0) {
        return;
    }
    QString text;
    // The fields are still listed after this line, with whatever values they give on an empty
    // dataset.
    if (cds->IsEmpty()) {
        text += QStringLiteral("Empty DataSet") + CrLf;
    }
    for (TField *field : cds->Fields()) {
        QString value;
        try {
            value = FieldDumpValue(field);
        } catch (const Exception &e) {
            value = e.ClassName() + QStringLiteral(": ") + e.Message();
        }
        text += u'{' + field->FieldName() + u'=' + value + u'}' + CrLf;
    }
    Log(TUtil::AddIndent(text, 2), LogLevel);
}
