#pragma once

#include <QByteArray>
#include <QString>

class TBarDateCombo;
class TBarEditItem;
class TLookupComboBox;

/// Loads a data packet into the lookup combo's list dataset (created, owned by the combo's owner, when the
/// combo has none) and sets its key and list field names.
void AssignDataPacketToComboBox(TLookupComboBox *AComboBox, const QByteArray &AData, const QString &AKeyFieldNames,
                                const QString &AListFieldNames);

/// Fills a lookup combo from a JSON array of objects: a text field of size 20 named `AKeyFieldName` and one
/// text field of size 255 per name of `AListFieldNames` (";"-separated); one record per object that has the
/// key pair, each field set to its pair's value as text. Text that is not JSON gives an empty list; JSON that
/// is not an array is logged ("[AssignDataToComboBox] " + the error) and gives an empty list. An element that
/// is not an object raises.
void AssignDataToComboBox(TLookupComboBox *AComboBox, const QString &AData, const QString &AKeyFieldName,
                          const QString &AListFieldNames);

/// Puts a ribbon date box's text in shape: the text, trimmed, read as a date (empty: today) and written
/// back in the short date format. Unreadable text raises `EConvertError` and the box shows its last date.
void NormalizeDateComboText(TBarDateCombo *ABox);

/// Copies a ribbon text box's in-place editor text into the item's value.
void ApplyBarEditValue(TBarEditItem *ABox);
