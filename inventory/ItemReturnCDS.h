#pragma once

#include "ClientDataSet.h"

#include <QStringList>
#include <memory>

/// The item result record: what every item lookup produces and every counted line is made from (item,
/// combination, unit and quantities, trace data, on-hand references, cost, and the item's flags).
class TItemReturnCDS : public TClientDataSet {
    Q_OBJECT
public:
    explicit TItemReturnCDS(QObject *AOwner = nullptr);

    /// The 17 columns a source must have for `CopyFields`, in the order they are checked.
    static const QStringList RequiredFields;

    /// Copies the current record of `ADataSet` into the record being appended or edited: every field of the
    /// source whose name (or origin) matches a field of this set; other columns are ignored and fields
    /// without a source column keep their values. Raises `Exception` "Field: 'X' not found" for the first
    /// required column the source lacks, before anything is copied.
    void CopyFields(TDataSet *ADataSet);
};

/// A new, empty, active item result record set with its fields in order; the caller owns it.
std::unique_ptr<TItemReturnCDS> CreateItemReturnCDS();

/// Returns when the item of the current record of `ADataSet` may be counted (Item.NoInventory not 1 and
/// ItemType.Code one of N, D, W, ET ignoring case); otherwise raises `EWarningException`
/// "El producto no es inventariable". A missing column raises the dataset's "Field 'X' not found".
void CheckItemInventoriable(TDataSet *ADataSet);
