#pragma once

#include "ClientDataSet.h"
#include "FormBase.h"

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class TLookupComboBox;
class TNullableDateEdit;
class TNumberEdit;

/// "Información Requerida el Producto": completes an item result record (or a counted line) with its unit,
/// base quantity, cost and trace data (serial, batch, customs declaration), silently when it can.
///
/// Quantities: `Quantity` is counted in `UnitID`, `QuantityItemUnit` is the same in the base unit; the
/// factor of the counted unit is QuantityItemUnit / Quantity. `Cost` is the cost of one base unit, the
/// dialog shows and edits the cost of one counted unit (factor × Cost).
class TFormItemDetailEdit : public TFormBase {
    Q_OBJECT
public:
    explicit TFormItemDetailEdit(QWidget *AOwner = nullptr);
    ~TFormItemDetailEdit() override;

    /// What the dialog reads from the server about an item: its unit conversions and its on-hand row.
    struct TItemUnitData {
        Variant Conversions;
        Variant OnHand;
    };

    /// True when the current record of `ACdsItemDetail` lacks something the dialog completes.
    static bool NeedsDetail(TDataSet *ACdsItemDetail);
    /// Reads the unit data of the current record of `ACdsItemDetail` on the shared connection; to be called
    /// inside a background task (a lookup reads it in the same task as the item, saving a task per scan).
    static TItemUnitData LoadUnitData(int AWarehouseID, TDataSet *ACdsItemDetail);

    /// True when the current record of `ACdsItemDetail` is complete, or has just been completed (silently or
    /// in the dialog); false when the user cancelled the dialog. Server errors are raised. `AUnitData`, when
    /// given, is the record's unit data read already. `AAutoCompleter`, when given, is a hidden dialog kept
    /// by the caller that tries the silent completion first: building a dialog costs more than the rest of a
    /// scan, and most scans need none shown. Only when the user must answer is a new dialog built and shown.
    static bool ValidateInfo(int AWarehouseID, TDataSet *ACdsItemDetail,
                             const TItemUnitData *AUnitData = nullptr,
                             TFormItemDetailEdit *AAutoCompleter = nullptr);

    /// Loads the current record of `ACdsItemDetail` into the dialog: panels by the item's flags, units and
    /// on-hand row from the server (or from `AUnitData`), cost permission, editors, the unit's factor. A
    /// record whose cost is 0 gets the on-hand row's last cost (posted at once). The caller then shows the
    /// dialog modally.
    void SetItemDetail(int AWarehouseID, TDataSet *ACdsItemDetail, const TItemUnitData *AUnitData = nullptr);

    /// Completes and posts the record without the dialog when nothing needs the user: no trace panel shown,
    /// a unit, non-zero factor, cost and quantity, and a fixed factor. Returns whether it did.
    bool TryAutoComplete();

    /// The unit was chosen: resolves its factor along the conversion chain (see `ResolveUnitFactor`), notes
    /// the decimals a typed quantity may have, enables the factor box only for a variable factor, then
    /// validates the factor.
    void lcbUnitPropertiesValidate();
    /// The factor changed: the cost box shows the cost of one counted unit.
    void cedtFactorPropertiesValidate();
    /// A serial was typed: a serial of the same item in stock fills and locks the dialog; a serial of another
    /// item is refused (raises `EControlValidationException`) and put on the clipboard.
    void edtSerialPropertiesValidate();
    /// "&Aceptar": checks the boxes, stores them into the record, posts it and closes with OK. Raises
    /// `EControlValidationException` naming the box at fault; a record that cannot be stored is restored.
    void btnOkClick();

protected:
    void FormCreate() override;

private:
    /// Fills the boxes from the record `ASource`; the factor and the cost only with `AFactorAndCost`.
    void LoadEditors(TDataSet *ASource, bool AFactorAndCost = true);
    void SetEditorsEnabled(bool AValue);
    bool PanelShown(const QWidget *APanel) const;
    /// Runs a handler from a signal: its failure goes to the application's error display.
    void Guarded(const std::function<void()> &AHandler);

    int FWarehouseID = 0;
    TDataSet *FCdsItemDetail = nullptr;
    std::unique_ptr<TClientDataSet> cdsIUC;
    std::unique_ptr<TClientDataSet> cdsIOH;
    std::unique_ptr<TClientDataSet> cdsIOHD;
    bool FLoading = false;
    /// The unit list the unit box holds, as it was given to it.
    QString FUnitListShown;
    /// Decimal places the chosen unit allows in a typed quantity; the box itself keeps 6, so that a stored
    /// quantity is shown and stored back exactly.
    int FQuantityDecimals = 6;
    /// The quantity the box held when the record was loaded: only a different (typed) one is checked
    /// against `FQuantityDecimals`.
    double FLoadedQuantity = 0;

    QWidget *Panel_General = nullptr;
    QWidget *Panel_Serie = nullptr;
    QWidget *Panel_Batch = nullptr;
    QWidget *Panel_CustomsInfo = nullptr;
    QWidget *Panel_Others = nullptr;
    QWidget *Panel_Buttons = nullptr;
    QLabel *lblItem = nullptr;
    QLabel *lblFactor = nullptr;
    QLabel *lblCost = nullptr;
    TLookupComboBox *lcbUnit = nullptr;
    TNumberEdit *cedtFactor = nullptr;
    TNumberEdit *cedtCost = nullptr;
    TNumberEdit *cedtQuantity = nullptr;
    QLineEdit *edtSerial = nullptr;
    QLineEdit *edtSerialGroup = nullptr;
    QLineEdit *edtBatch = nullptr;
    QLineEdit *edtCustomsNumber = nullptr;
    QLineEdit *edtCustomsName = nullptr;
    QLineEdit *edtCustomsInfo = nullptr;
    TNullableDateEdit *dedtCustomsInfoDate = nullptr;
    TNullableDateEdit *dedtFabricationDate = nullptr;
    TNullableDateEdit *dedtExpirationDate = nullptr;
    QPushButton *btnOk = nullptr;
    QPushButton *btnCancel = nullptr;
};
