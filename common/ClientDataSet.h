#pragma once

#include "DatabaseError.h"
#include "Field.h"
#include "FieldDefs.h"
#include "FieldTypes.h"
#include "RecordLayout.h"
#include "Variant.h"

#include <QByteArray>
#include <QFlags>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class TClientDataSet;
class TFilterExpression;

/// Handler of a dataset event (before post, after scroll …). A before-event that raises cancels the operation.
using TDataSetNotifyEvent = std::function<void(TClientDataSet *ADataSet)>;

enum TLocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

enum TFilterOption { foCaseInsensitive = 0x1, foNoPartialCompare = 0x2 };
Q_DECLARE_FLAGS(TFilterOptions, TFilterOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TFilterOptions)

/// An in-memory table of typed fields and records, loaded from and saved to data packets.
///
/// States: inactive (closed), browse, edit (the current record) and insert (a new record). The record being
/// edited lives in a buffer until `Post` stores it, so a failed post or a `Cancel` leaves the stored records
/// as they were. A change log remembers inserted, modified (with original values) and deleted records until
/// `MergeChangeLog`; data packets carry it. `Filter`/`Filtered` restrict the visible records with the
/// platform's filter syntax. Controls (item models, forms) follow the dataset through the signals below,
/// which `DisableControls` suspends.
///
/// One dataset is used by one thread at a time; distinct datasets share no state.
class TClientDataSet : public QObject {
    Q_OBJECT

public:
    explicit TClientDataSet(QObject *AOwner = nullptr);
    ~TClientDataSet() override;

    /// The component name used to prefix error messages ("cdsPIUD: Field 'X' not found").
    QString Name() const { return objectName(); }
    void SetName(const QString &AName) { setObjectName(AName); }

    // ---- Structure -------------------------------------------------------------------------------------------

    TFields &Fields() { return FFields; }
    const TFields &Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    TFieldDefs &FieldDefs() { return FFieldDefs; }
    const TFieldDefs &FieldDefs() const { return FFieldDefs; }
    /// Aggregate fields (kind fkAggregate) attached to the dataset.
    TFields &AggFields() { return FAggFields; }
    const TFields &AggFields() const { return FAggFields; }
    /// In object view nested fields are reachable through `FieldList` by qualified names ("Detail.Qty").
    bool ObjectView() const { return FObjectView; }
    void SetObjectView(bool AValue) { FObjectView = AValue; }
    /// The full field list: the fields, and in object view the nested datasets' fields under qualified names.
    TField *FindFieldListField(const QString &AQualifiedName) const;

    /// The field of that name (ignoring case) or nullptr.
    TField *FindField(const QString &AName) const { return FFields.FindField(AName); }
    /// The field of that name; raises `EDatabaseError` "Field 'X' not found" (prefixed with the name).
    TField *FieldByName(const QString &AName) const;
    /// Removes and destroys every field (the dataset must be closed).
    void ClearFields();

    /// Creates empty storage from the field definitions (or from the existing fields when there are no
    /// definitions) and opens the dataset.
    void CreateDataSet();
    /// Opens a dataset that has storage (raises when there is none).
    void Open();
    /// Closes the dataset; records are dropped, fields and definitions stay.
    void Close();
    bool Active() const { return FState != dsInactive; }
    void SetActive(bool AValue);
    TDataSetState State() const { return FState; }

    // ---- Navigation --------------------------------------------------------------------------------------------

    void First();
    void Last();
    void Next();
    void Prior();
    /// Moves by a number of records; returns how many were actually moved.
    int MoveBy(int ADistance);
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    /// One-based position of the current record among the visible records; 0 when there is none.
    int RecNo() const;
    void SetRecNo(int AValue);
    /// The number of visible records.
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }
    /// Moves to the first visible record whose fields (a ";"-list) equal the values (one value or an array);
    /// returns false, not moving, when there is none.
    bool Locate(const QString &AKeyFields, const Variant &AKeyValues, TLocateOptions AOptions = {});
    /// The result fields' values of the first record matching the keys, without moving; Null when none.
    Variant Lookup(const QString &AKeyFields, const Variant &AKeyValues, const QString &AResultFields);

    // ---- Editing -----------------------------------------------------------------------------------------------

    /// Starts a new record after the last one.
    void Append();
    /// Starts a new record before the current one.
    void Insert();
    /// Starts editing the current record (raises on an empty dataset).
    void Edit();
    /// Stores the record being edited. BeforePost may raise to refuse it: the dataset then stays in its state.
    void Post();
    /// Drops the changes of the record being edited.
    void Cancel();
    /// Deletes the current record.
    void Delete();
    /// Deletes every record (the change log records nothing for it).
    void EmptyDataSet();
    /// Posts a pending edit (browse state afterwards).
    void CheckBrowseMode();
    /// Appends a record with the given values in field order and posts it.
    void AppendRecord(const VariantList &AValues);
    /// Appends the current record of `ASource` as Append, copying every field by name, and Post would, when
    /// both sets store the same fields (names and types, in the same order) and this one has no insert or
    /// post handlers and no filter: the record's stored bytes are then shared, not copied. Returns false,
    /// changing nothing, when that does not hold.
    bool AppendRecordOf(const TClientDataSet &ASource);
    /// True when the record being edited has been changed.
    bool Modified() const { return FModified; }

    // ---- Events (assign, or clear with nullptr) -----------------------------------------------------------------

    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord, OnCalcFields;

    // ---- Controls ----------------------------------------------------------------------------------------------

    /// Suspends the control signals; calls nest. The matching `EnableControls` announces one full change.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

    // ---- Filter ------------------------------------------------------------------------------------------------

    const QString &Filter() const { return FFilterText; }
    /// Sets the filter text; when filtering is on the text is parsed at once and a bad text raises, leaving
    /// the previous filter in force.
    void SetFilter(const QString &AText);
    bool Filtered() const { return FFiltered; }
    /// Switches filtering; raises (staying off) when the filter text does not parse.
    void SetFiltered(bool AValue);
    TFilterOptions FilterOptions() const { return FFilterOptions; }
    void SetFilterOptions(TFilterOptions AOptions);

    // ---- Change log --------------------------------------------------------------------------------------------

    /// Whether edits are recorded in the change log (on by default).
    bool LogChanges() const { return FLogChanges; }
    void SetLogChanges(bool AValue) { FLogChanges = AValue; }
    /// The number of changed records: inserted, modified and deleted.
    int ChangeCount() const;
    /// Accepts every change: records become unmodified, deleted records are dropped.
    void MergeChangeLog();
    /// Undoes every logged change.
    void CancelUpdates();
    /// The change state of the current record.
    TUpdateStatus UpdateStatus() const;

    // ---- Data packets ------------------------------------------------------------------------------------------

    /// The dataset as a data packet (structure, records, change states); see docs/data-packet.md.
    QByteArray Data() const;
    /// Replaces structure and records with those of a packet and opens the dataset on its first record.
    /// Raises `EDataPacketError` on a malformed packet; the dataset is then unchanged.
    void SetData(const QByteArray &APacket);

    // ---- Access for item models (read any visible record without moving) ---------------------------------------

    /// Zero-based position of the current record among the visible ones (-1 when none).
    int CurrentIndex() const { return FCurrent; }
    /// Where a record being inserted will be placed (a visible position), -1 when not inserting.
    int InsertIndex() const { return FState == dsInsert ? FInsertIndex : -1; }
    /// The value of a field in the visible (stored) record `AIndex`; for the record being edited, the value
    /// in the edit buffer. A record being inserted is not among the visible ones: see `ValueOfBuffer`.
    Variant ValueAt(int AIndex, const TField *AField) const;
    /// The display text of a field in the visible record `AIndex`, running its OnGetText handler.
    QString DisplayTextAt(int AIndex, TField *AField) const;
    /// The value of a field in the record being inserted or edited (Null in browse state).
    Variant ValueOfBuffer(const TField *AField) const;
    /// The display text of a field in the record being inserted or edited.
    QString DisplayTextOfBuffer(TField *AField) const;

    /// A stored record (packed, see `TRecordLayout`) with its change state.
    struct TRow {
        QByteArray Data;
        TUpdateStatus Status = usUnmodified;
        /// For modified records: the record as it was before the first logged change.
        QByteArray Original;
    };
    /// Stored records in storage order. A deque: records inserted before the first one (newest first
    /// lists) cost no more than appended ones.
    using TRowList = std::deque<std::unique_ptr<TRow>>;
    /// The visible records in order.
    using TRowView = std::deque<TRow *>;

signals:
    /// Records were added, removed, reordered or reloaded: controls re-read everything.
    void DataSetChanged();
    /// The visible record `AIndex` changed in place (after a post of an edit, or a field of the edit buffer).
    void RecordChanged(int AIndex);
    /// The current record moved.
    void Scrolled();
    /// The state changed (open, close, edit, insert, browse).
    void StateChanged();

private:
    friend class TField;
    friend class TDataSetPacketCodec;

    void CheckActive() const;
    void CheckEditing(const QString &AOperation) const;
    [[noreturn]] void RaiseError(const QString &AMessage) const;
    QString Prefixed(const QString &AMessage) const;
    void AttachField(TField *AField);
    void DetachField(TField *AField);
    Variant ReadOldValue(const TField *AField) const;
    void BuildLayout();
    void BuildFieldsFromDefs();
    void BuildDefsFromFields();
    void ActivateEmpty();
    void ClearRecords();
    void RebuildView();
    TRowView ViewFor(const TFilterExpression *AExpr) const;
    /// Parses the filter before changing anything (an unparsable text leaves the dataset as it was), then
    /// swaps in the filtered view and moves to its first record.
    void ChangeFilter(const QString &AText, bool AFiltered, TFilterOptions AOptions);
    bool RowMatchesFilter(const TRow *ARow) const;
    void SetCurrent(int AIndex, bool AScrollEvents = true);
    void DoAfterScroll();
    void Fire(const TDataSetNotifyEvent &AEvent);
    void NotifyDataSetChanged();
    void NotifyRecordChanged(int AIndex);
    void NotifyScrolled();
    void NotifyStateChanged();
    void SetState(TDataSetState AState);
    const QByteArray *CurrentRecordData() const;
    Variant ReadField(const TField *AField) const;
    void WriteField(TField *AField, const Variant &AValue);
    Variant ReadLookupField(const TField *AField) const;
    Variant ReadAggregate(const TField *AField) const;
    void LoadBufferFromCurrent();
    void CalcFields();
    void NestedChanged(TDataSetField *AField);
    void LoadNestedFromCurrent();
    void StoreNestedIntoBuffer();
    bool MatchesKeys(const TRow *ARow, const std::vector<TField *> &AFields, const VariantList &AValues,
                     TLocateOptions AOptions) const;
    std::vector<TField *> FieldsOfList(const QString &ANames) const;
    size_t RowPosition(const TRow *ARow) const;

    TFields FFields;
    TFields FAggFields;
    std::vector<std::unique_ptr<TField>> FOwnedFields;
    TFieldDefs FFieldDefs;
    TRecordLayout FLayout;
    std::vector<TField *> FStoredFields;

    TDataSetState FState = dsInactive;
    TRowList FRows;
    TRowList FDeleted;
    TRowView FView;
    int FCurrent = -1;
    bool FEof = true;
    bool FBof = true;
    int FInsertIndex = -1;
    std::vector<Variant> FBuffer;
    std::vector<Variant> FCalcValues;
    bool FInCalc = false;
    bool FModified = false;
    int FDisableCount = 0;
    bool FPendingChange = false;
    bool FObjectView = false;
    bool FLogChanges = true;
    bool FInPost = false;

    QString FFilterText;
    bool FFiltered = false;
    TFilterOptions FFilterOptions;
    std::unique_ptr<TFilterExpression> FFilterExpr;

    /// Visible record that field reads are redirected to while a control formats another row.
    mutable const TRow *FReadOverride = nullptr;
    mutable bool FUseReadOverride = false;

    /// Set on a nested dataset: the master's field that holds it.
    TDataSetField *FParentField = nullptr;
    bool FLoadingNested = false;
};

/// The platform's general dataset type: the program's datasets are all client datasets.
using TDataSet = TClientDataSet;
