#pragma once

#include "Variant.h"

#include <QComboBox>
#include <QPointer>
#include <QStringList>

#include "ClientDataSet.h"

/// A lookup combo box: its list comes from a dataset (the list source), each entry identified by the
/// key field's value and shown by the list fields (names separated by ";"; the first one is shown in the
/// box, all of them in the drop-down). Typing filters the drop-down by contained text, ignoring case.
/// The box's value (`EditValue`) is the key of the chosen entry, Null when none.
class TLookupComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TLookupComboBox(QWidget *AParent = nullptr);

    /// The dataset the list is read from (not owned); the list follows its changes.
    void SetListDataSet(TClientDataSet *ADataSet);
    TClientDataSet *ListDataSet() const { return FDataSet; }
    void SetKeyFieldNames(const QString &ANames);
    QString KeyFieldNames() const { return FKeyFieldNames; }
    void SetListFieldNames(const QString &ANames);
    QString ListFieldNames() const { return FListFieldNames; }

    /// The key of the chosen entry; Null when nothing is chosen.
    Variant EditValue() const;
    /// Chooses the entry whose key equals `AValue` (compared as variants); Null or an unknown key clears.
    void SetEditValue(const Variant &AValue);
    /// The value of a list field (or any field of the list source) of the chosen entry; Null without one.
    Variant ListFieldValue(const QString &AFieldName) const;

    /// A read-only box keeps its value against the user's typing and choosing.
    void SetReadOnly(bool AValue);
    bool ReadOnly() const { return FReadOnly; }

    /// Re-reads the list from the list source.
    void RefreshList();

signals:
    /// The chosen entry changed (by the user or by `SetEditValue`).
    void EditValueChanged();

protected:
    void showPopup() override;
    void keyPressEvent(QKeyEvent *AEvent) override;
    void wheelEvent(QWheelEvent *AEvent) override;

private:
    QPointer<TClientDataSet> FDataSet;
    QString FKeyFieldNames;
    QString FListFieldNames;
    QList<Variant> FKeys;
    bool FReadOnly = false;
    bool FRefreshing = false;
};
