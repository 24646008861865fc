#pragma once

#include "SaveDocument.h"

#include <QList>
#include <QSet>
#include <QString>

class TDatabase;

/// An applied physical inventory (stored `DocumentStatusID` 6) is final: its header, its uploads and
/// their counted lines, its comparison and its adjustments stay as they were when the movements were
/// posted. The checks run inside the write transaction of the operation they guard and raise a
/// business-rule error; the operation's transaction then stores nothing of what it was given.
class TAppliedInventoryGuard {
public:
    explicit TAppliedInventoryGuard(TDatabase &ADb);

    /// Before a save document is stored: refuses a physical inventory row whose stored inventory is
    /// applied (whatever status the row carries; a second adjustments save gets "Los ajustes … ya fueron
    /// aplicados"), an upload row that belongs or moves to an applied inventory, and adjustment rows that
    /// do not come with the one physical inventory row they apply (status 6).
    void CheckSave(const QList<TSaveTable> &ATables);

    /// Refuses when one of the uploads (by UUID) belongs to an applied inventory. A save calls it after
    /// writing its rows, with every upload its counted lines came from or went to.
    void CheckUploads(const QSet<QString> &AUploadUUIDs);

    /// Refuses a change (deletion, comparison run) of the physical inventory `AUUID` when it is applied.
    void CheckInventory(const QString &AUUID);

private:
    TDatabase &FDb;
};
