/*
 * An editable combo box whose items are rebuilt from a dataset. FKeys holds each item's key value
 * at the same index as the item, so the current index maps straight to EditValue. RefreshList
 * rebuilds items and keys while FRefreshing keeps the change signal quiet, then restores the
 * previous key. The read-only flag blocks the popup, navigation keys, the wheel and typing.
 */
#include "LookupComboBox.h"

#include "ClientDataSet.h"

#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>

TLookupComboBox::TLookupComboBox(QWidget *AParent) : QComboBox(AParent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // The completer filters the combo's own item model, so typing matches the shown texts.
    auto *completer = new QCompleter(model(), this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    setCompleter(completer);
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (!FRefreshing) {
            emit EditValueChanged();
        }
    });
    // Text that names no entry leaves no value: put the chosen entry's text back when the edit ends.
    connect(lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // MatchFixedString compares the whole text ignoring case, so typing abc chooses an entry
        // shown as ABC. With no match, or when read-only, the current entry's text (or nothing) is
        // written back.
        const int index = findText(currentText(), Qt::MatchFixedString);
        if (index >= 0 && !FReadOnly) {
            setCurrentIndex(index);
        } else {
            setEditText(currentIndex() >= 0 ? itemText(currentIndex()) : QString());
        }
    });
}

void TLookupComboBox::SetListDataSet(TClientDataSet *ADataSet)
{
    if (FDataSet) {
        disconnect(FDataSet, nullptr, this, nullptr);
    }
    FDataSet = ADataSet;
    if (FDataSet) {
        connect(FDataSet, &TClientDataSet::DataSetChanged, this, &TLookupComboBox::RefreshList);
        connect(FDataSet, &QObject::destroyed, this, &TLookupComboBox::RefreshList);
    }
    RefreshList();
}

void TLookupComboBox::SetKeyFieldNames(const QString &ANames)
{
    FKeyFieldNames = ANames;
    RefreshList();
}

void TLookupComboBox::SetListFieldNames(const QString &ANames)
{
    FListFieldNames = ANames;
    RefreshList();
}

void TLookupComboBox::RefreshList()
{
    // Read before clear(), which drops the current index and with it the key.
    const Variant previous = EditValue();
    FRefreshing = true;
    clear();
    FKeys.clear();
    TClientDataSet *ds = FDataSet;
    // The key field is looked up by the whole FKeyFieldNames text, and only in an active dataset.
    // Without it no items are added.
    TField *key = ds && ds->Active() ? ds->FindField(FKeyFieldNames) : nullptr;
    const QStringList listNames = FListFieldNames.split(u';', Qt::SkipEmptyParts);
    QList<TField *> listFields;
    for (const QString &name : listNames) {
        if (TField *f = ds ? ds->FindField(name.trimmed()) : nullptr) {
            listFields.append(f);
        }
    }
    if (key) {
        for (int i = 0; i < ds->RecordCount(); ++i) {
            // The box shows the first list field, or the key's display text when no list field
            // name resolved.
            const QString text = listFields.isEmpty() ? ds->DisplayTextAt(i, key)
                                                      : ds->DisplayTextAt(i, listFields.first());
            QStringList all;
            for (TField *f : listFields) {
                all.append(ds->DisplayTextAt(i, f));
            }
            addItem(text);
            // The tooltip joins all list fields with two spaces; a code field and a name field
            // give "01  Centro".
            setItemData(count() - 1, all.join(QStringLiteral("  ")), Qt::ToolTipRole);
            FKeys.append(ds->ValueAt(i, key));
        }
    }
    setCurrentIndex(-1);
    // SetEditValue runs while FRefreshing is still set, so reselecting the same key emits nothing.
    SetEditValue(previous);
    FRefreshing = false;
    // A refill announces a change only when the chosen entry is gone.
    if (!previous.IsNull() && EditValue().IsNull()) {
        emit EditValueChanged();
    }
}

Variant TLookupComboBox::EditValue() const
{
    const int index = currentIndex();
    return index >= 0 && index < FKeys.size() ? FKeys.at(index) : Variant::Null();
}

void TLookupComboBox::SetEditValue(const Variant &AValue)
{
    int found = -1;
    if (!AValue.IsEmptyOrNull()) {
        for (int i = 0; i < FKeys.size(); ++i) {
            try {
                if (FKeys.at(i) == AValue) {
                    found = i;
                    break;
                }
            } catch (const std::exception &) {
                // A key that cannot be compared with the value (a text against a number) is no match.
            }
        }
    }
    if (found != currentIndex()) {
        setCurrentIndex(found);
    }
    if (found < 0) {
        // found < 0 also covers the case where currentIndex was already -1 and setCurrentIndex was
        // skipped, so the edit text is cleared in every case without a match.
        setEditText(QString());
    }
}

Variant TLookupComboBox::ListFieldValue(const QString &AFieldName) const
{
    const Variant key = EditValue();
    if (key.IsNull() || !FDataSet) {
        return Variant::Null();
    }
    return FDataSet->Lookup(FKeyFieldNames, key, AFieldName);
}

void TLookupComboBox::SetReadOnly(bool AValue)
{
    FReadOnly = AValue;
    lineEdit()->setReadOnly(AValue);
}

void TLookupComboBox::showPopup()
{
    if (!FReadOnly) {
        QComboBox::showPopup();
    }
}

void TLookupComboBox::keyPressEvent(QKeyEvent *AEvent)
{
    // Navigation keys are ignored rather than passed to QComboBox, which would step the current
    // entry.
    if (FReadOnly && (AEvent->key() == Qt::Key_Up || AEvent->key() == Qt::Key_Down ||
                      AEvent->key() == Qt::Key_PageUp || AEvent->key() == Qt::Key_PageDown ||
                      AEvent->key() == Qt::Key_Home || AEvent->key() == Qt::Key_End)) {
        AEvent->ignore();
        return;
    }
    QComboBox::keyPressEvent(AEvent);
}

void TLookupComboBox::wheelEvent(QWheelEvent *AEvent)
{
    if (FReadOnly) {
        return;
    }
    QComboBox::wheelEvent(AEvent);
}
