/*
 * Copies the values of a JSON object into the fields of a client dataset whose names match the
 * keys. Keys with no matching field are skipped. Each value is first reduced to its JSON text,
 * then converted according to the field's data type: integer, floating, date-time, boolean,
 * hex-encoded binary, or plain text for any other type. A null dataset does nothing.
 */
#include "ClientDataSet.h"
#include "CryptoServices.h"
#include "Util.h"

#include <QJsonObject>

void TUtil::JSONToDataSet(const QJsonObject &AObj, TClientDataSet *ADataSet) {
    if (ADataSet == nullptr) {
        return;
    }
    for (auto it = AObj.constBegin(); it != AObj.constEnd(); ++it) {
        TField *field = ADataSet->FindField(it.key());
        if (field == nullptr) {
            continue;
        }
        const QJsonValue value = it.value();
        const QString text = GetJSONStr(value);
        // A JSON null or undefined value, or a value whose text is the literal "null", clears the
        // field rather than storing text.
        if (value.isNull() || value.isUndefined() || text == u"null") {
            field->Clear();
            continue;
        }
        switch (field->DataType()) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftAutoInc:
        case ftLargeint:
        case ftLongWord:
        case ftShortint:
        case ftByte:
            // All integer field kinds go through a 64-bit integer, so one conversion covers every
            // width.
            field->SetValue(Variant(VarToInt64(Variant(text))));
            break;
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftFMTBcd:
        case ftExtended:
        case ftSingle:
            field->SetValue(Variant(JsonToDecimal(text)));
            break;
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp:
        case ftOraTimeStamp:
        case ftTimeStampOffset:
            field->SetValue(Variant::FromDateTime(JSONToDateTime(text)));
            break;
        case ftBoolean:
            // A real JSON boolean is used as it is; any other value is true only when its text
            // matches "true" under StrEquals.
            field->SetValue(
                Variant(value.isBool() ? value.toBool() : StrEquals(text, QStringLiteral("true"))));
            break;
        case ftBytes:
        case ftVarBytes:
        case ftBlob:
        case ftGraphic:
        case ftTypedBinary:
        case ftOraBlob:
            // Binary fields expect their bytes as hex text.
            field->SetValue(Variant(TCryptoServices::HexToBytes(text)));
            break;
        default:
            field->SetValue(Variant(text));
            break;
        }
    }
}
