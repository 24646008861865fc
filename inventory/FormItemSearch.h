#pragma once

#include "ClientDataSet.h"
#include "FormBase.h"
#include "Variant.h"

#include <QMutex>
#include <functional>
#include <memory>

class QAction;
class QLineEdit;
class QPushButton;
class TDataSetModel;
class TGridView;
class TFormItemDetailEdit;
class TItemReturnCDS;
class TRemoteConnection;

/// Item lookup: turns a typed or scanned code into one item result record (as a barcode, a serial in stock
/// or an item code, or chosen in the search dialog), completed by the item detail dialog. Also the dialog
/// "Búsqueda de Productos", a list of the inventoriable items filtered by code or description.
class TFormItemSearch : public TFormBase {
    Q_OBJECT
public:
    explicit TFormItemSearch(QWidget *AOwner = nullptr);
    ~TFormItemSearch() override;

    /// Resolves `AInput` (used as given) in warehouse `AWarehouseID`: barcode, then serial, then item code
    /// in one background task; when none matches, asks "Producto no encontrado, ¿Desea buscarlo?" and offers
    /// the search dialog. A zero cost falls back to the item's last cost; the detail dialog completes the
    /// rest (through `AAutoCompleter` when given, see `TFormItemDetailEdit::ValidateInfo`). Returns the data
    /// packet of the one record, or Null when the user gave up. Raises server errors.
    static Variant Search(const QString &AInput, int AWarehouseID,
                          TFormItemDetailEdit *AAutoCompleter = nullptr);

    /// Appends and posts the record of barcode `AInput` to `AResult` and returns true; false when the barcode
    /// is unknown. Runs on the proxy of `AConnection`, which must be open (any thread may call it with a
    /// connection of its own).
    static bool LookupItemByBarcode(const QString &AInput, int AWarehouseID, TItemReturnCDS *AResult,
                                    TRemoteConnection *AConnection);
    /// The part of `LookupItemByBarcode` after the query: appends and posts the record of `ARow`, the current
    /// row of the barcode statement. `ACombinationDescription` gives the description of a combination's UUID.
    static void AppendBarcodeRecord(TDataSet *ARow, TItemReturnCDS *AResult,
                                    const std::function<Variant(const QString &)> &ACombinationDescription);
    /// The same for a serial in the warehouse's stock (quantities and cost of the stock row), on the shared
    /// connection inside a background task.
    static bool LookupItemBySerial(const QString &AInput, int AWarehouseID, TItemReturnCDS *AResult);
    /// The same for an item code (base unit, no combination), on the shared connection.
    static bool LookupItemByCode(const QString &AInput, int AWarehouseID, TItemReturnCDS *AResult);

    /// The IDs of the inventoriable item types as "1,2,3"; filled by the first dialog search of the process.
    static QString InventoriableItemTypeIDs();
    /// Forgets the item type IDs (tests that change the catalogue).
    static void ResetInventoriableItemTypeIDs();

    /// The warehouse whose on-hand row the chosen item is read with.
    int FWarehouseID = 0;
    /// Puts the caller's text into the search box (upper case).
    void SetSearchText(const QString &AText);

    /// "Buscar": fetches the list of inventoriable items whose code or description contains the text.
    void ExecuteSearch();
    /// "&Seleccionar": reads the chosen item into `cdsItem` and closes with OK; nothing for a row of ID 0.
    void SelectRecord();
    /// Filters the loaded list by the typed text (no server call).
    void edtSearchPropertiesChange();
    /// Enables "&Seleccionar" exactly when the list is open and has a row.
    void ActionListMainUpdate();

    TClientDataSet *ListDataSet() const { return cdsList.get(); }
    /// The chosen item, one row with the columns of the selection statement, after OK.
    TClientDataSet *ItemDataSet() const { return cdsItem.get(); }

protected:
    void showEvent(QShowEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    static QMutex FItemTypesLock;
    static QString FInventoriableItemTypeIDs;

    std::unique_ptr<TClientDataSet> cdsList;
    std::unique_ptr<TClientDataSet> cdsItem;
    bool FShownOnce = false;

    QLineEdit *edtSearch = nullptr;
    QPushButton *btnSearch = nullptr;
    TGridView *cxGridList = nullptr;
    TDataSetModel *FListModel = nullptr;
    QPushButton *btnSelect = nullptr;
    QPushButton *btnCancel = nullptr;
    QAction *Action_ExecuteSearch = nullptr;
    QAction *Action_SelectRecord = nullptr;
};
