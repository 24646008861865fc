/*
 * Fills lookup combo boxes from a data packet or from JSON text, and tidies ribbon date and text
 * boxes before their values are read. AssignDataToComboBox builds a temporary text dataset from
 * the JSON rows and passes its packet to AssignDataPacketToComboBox. That function loads the
 * packet with the combo's signals blocked, then refreshes the list once. The ribbon helpers do
 * nothing for an explicitly hidden box.
 */
#include "UiHelpers.h"

#include "ClientDataSet.h"
#include "Global.h"
#include "Logger.h"
#include "LookupComboBox.h"
#include "Ribbon.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <cmath>
#include <memory>

namespace {
// Whole numbers under 1e15 in magnitude print with no decimal part (3.0 gives "3"). Other numbers
// print with 15 significant digits, arrays and objects print as compact JSON, and null or
// undefined gives an empty string.
QString JsonValueText(const QJsonValue &AValue)
{
    switch (AValue.type()) {
    case QJsonValue::String: return AValue.toString();
    case QJsonValue::Bool: return AValue.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double d = AValue.toDouble();
        if (std::floor(d) == d && std::fabs(d) < 1e15) {
            return QString::number(static_cast<qint64>(d));
        }
        return QString::number(d, 'g', 15);
    }
    case QJsonValue::Array:
    case QJsonValue::Object: {
        const QJsonDocument doc = AValue.isArray() ? QJsonDocument(AValue.toArray())
                                                   : QJsonDocument(AValue.toObject());
        return QString::fromUtf8(doc.toJson(QJsonDocument::Compact));
    }
    default: return QString();
    }
}

// "Shown on the ribbon": not explicitly hidden (a box of a window that is not on screen yet still counts).
bool OnRibbon(const QWidget *ABox)
{
    return !(ABox->isHidden() && ABox->testAttribute(Qt::WA_WState_ExplicitShowHide));
}
} // namespace

void AssignDataPacketToComboBox(TLookupComboBox *AComboBox, const QByteArray &AData, const QString &AKeyFieldNames,
                                const QString &AListFieldNames)
{
    // Signals stay blocked while the dataset and field names change, so the combo never reacts to
    // a half-set state. The catch unblocks them before rethrowing, and RefreshList runs only when
    // loading succeeded.
    AComboBox->blockSignals(true);
    try {
        TClientDataSet *ds = AComboBox->ListDataSet();
        if (!ds) {
            // The new dataset is parented to the combo's parent, or to the combo itself when it
            // has none, so it is deleted together with that owner.
            QObject *owner = AComboBox->parent() ? AComboBox->parent() : AComboBox;
            ds = new TClientDataSet(owner);
            AComboBox->SetListDataSet(ds);
        }
        ds->SetData(AData);
        AComboBox->SetKeyFieldNames(AKeyFieldNames);
        AComboBox->SetListFieldNames(AListFieldNames);
    } catch (...) {
        AComboBox->blockSignals(false);
        throw;
    }
    AComboBox->blockSignals(false);
    AComboBox->RefreshList();
}

void AssignDataToComboBox(TLookupComboBox *AComboBox, const QString &AData, const QString &AKeyFieldName,
                          const QString &AListFieldNames)
{
    // The temporary dataset is freed when this function returns; only its packet, taken through
    // Data(), reaches the combo.
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs().Add(AKeyFieldName, ftString, 20);
    const QStringList listNames = AListFieldNames.split(u';', Qt::SkipEmptyParts);
    for (const QString &name : listNames) {
        // A list name equal to the key name, ignoring case, is skipped so the key field is defined
        // once: with key "ID" and list "id;Name", only Name is added.
        if (name.compare(AKeyFieldName, Qt::CaseInsensitive) != 0) {
            ds->FieldDefs().Add(name, ftString, 255);
        }
    }
    ds->CreateDataSet();

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(AData.toUtf8(), &error);
    QJsonArray rows;
    if (error.error == QJsonParseError::NoError) {
        if (doc.isArray()) {
            rows = doc.array();
        } else if (Logger) {
            Logger->Log(QStringLiteral("[AssignDataToComboBox] ") +
                            QStringLiteral("Invalid class typecast: the JSON value is not an array"),
                        llError);
        }
    }
    for (const QJsonValue &element : std::as_const(rows)) {
        if (!element.isObject()) {
            throw Exception(QStringLiteral("Invalid class typecast: a list element is not a JSON object"));
        }
        const QJsonObject object = element.toObject();
        // Objects without the key add no record. List fields missing from an object stay unset in
        // that object's record.
        if (!object.contains(AKeyFieldName)) {
            continue;
        }
        ds->Append();
        ds->FieldByName(AKeyFieldName)->SetValue(JsonValueText(object.value(AKeyFieldName)));
        for (const QString &name : listNames) {
            if (object.contains(name)) {
                ds->FieldByName(name)->SetValue(JsonValueText(object.value(name)));
            }
        }
        ds->Post();
    }
    AssignDataPacketToComboBox(AComboBox, ds->Data(), AKeyFieldName, AListFieldNames);
}

void NormalizeDateComboText(TBarDateCombo *ABox)
{
    if (!OnRibbon(ABox)) {
        return;
    }
    const QString text = ABox->Text().trimmed();
    // Empty text is not an error; the box takes today's date.
    if (text.isEmpty()) {
        ABox->SetDate(QDate::currentDate());
        return;
    }
    const QDate date = TBarDateCombo::ParseDate(text);
    if (!date.isValid()) {
        // Put the box's last good date back so that nothing the search relies on is lost.
        ABox->SetDate(ABox->Date());
        throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    }
    ABox->SetDate(date);
}

void ApplyBarEditValue(TBarEditItem *ABox)
{
    if (!OnRibbon(ABox)) {
        return;
    }
    ABox->SetValue(ABox->EditText());
}
