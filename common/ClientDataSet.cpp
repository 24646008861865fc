/*
 * Keeps an in-memory table whose records are packed byte arrays laid out by `FLayout`. `FRows`
 * owns every live record, `FDeleted` holds records deleted while changes are logged, and `FView`
 * points at the records that pass the filter; `FCurrent` indexes `FView`. Editing works on
 * `FBuffer`, one `Variant` per storage slot, which `Post` packs back into a row; `FState` moves
 * between inactive, browse, edit and insert. Structure is built in a fixed order (field
 * definitions, then `BuildFieldsFromDefs`, `BuildLayout`, `ClearRecords`, `ActivateEmpty`), and
 * nested datasets travel as data packets stored in their parent's field slots. Change signals are
 * held back while `DisableControls` is in effect.
 */
#include "ClientDataSet.h"

#include "DataPacket.h"
#include "FilterExpression.h"

#include <QStringList>
#include <algorithm>

namespace {
// Splits on ';' and trims each part; empty parts are kept, so "A;" gives "A" and "", and a caller
// passing the result to `FieldByName` then fails on the empty name.
QStringList SplitNames(const QString &ANames)
{
    QStringList names;
    for (const QString &part : ANames.split(u';')) {
        names.append(part.trimmed());
    }
    return names;
}

// Aggregate expressions: FUNC(Field) with SUM, COUNT, MIN, MAX or AVG.
bool ParseAggregate(const QString &AExpression, QString &AFunction, QString &AField)
{
    // Example: " sum([Price]) " gives function "SUM" and field "Price". Text without '(' or
    // starting with '(' (open <= 0), or not ending in ')', is rejected before either output is
    // written.
    const QString text = AExpression.trimmed();
    const int open = text.indexOf(u'(');
    if (open <= 0 || !text.endsWith(u')')) {
        return false;
    }
    AFunction = text.left(open).trimmed().toUpper();
    // The length drops the opening parenthesis and the closing one: for "SUM(Qty)", size 8 and
    // open 3 give mid(4, 3) = "Qty".
    AField = text.mid(open + 1, text.size() - open - 2).trimmed();
    if (AField.startsWith(u'[') && AField.endsWith(u']')) {
        AField = AField.mid(1, AField.size() - 2);
    }
    // For an unknown function name both outputs are already filled in, but the caller must ignore
    // them because the result is false.
    return AFunction == u"SUM" || AFunction == u"COUNT" || AFunction == u"MIN" || AFunction == u"MAX" ||
           AFunction == u"AVG";
}
} // namespace

TClientDataSet::TClientDataSet(QObject *AOwner) : QObject(AOwner) {}

TClientDataSet::~TClientDataSet()
{
    // The fields themselves are deleted afterwards, when the `FOwnedFields` member is destroyed;
    // their back-pointer is cleared first so none of them refers to this dataset during that.
    FFields.Clear();
    FAggFields.Clear();
    for (auto &field : FOwnedFields) {
        field->FDataSet = nullptr;
    }
}

// ---- Errors ---------------------------------------------------------------------------------------------------

QString TClientDataSet::Prefixed(const QString &AMessage) const
{
    // Gives "Name: message" when the dataset has a name, else the bare message.
    const QString name = Name();
    return name.isEmpty() ? AMessage : name + QStringLiteral(": ") + AMessage;
}

void TClientDataSet::RaiseError(const QString &AMessage) const
{
    throw EDatabaseError(Prefixed(AMessage));
}

void TClientDataSet::CheckActive() const
{
    if (FState == dsInactive) {
        RaiseError(QStringLiteral("Cannot perform this operation on a closed dataset"));
    }
}

void TClientDataSet::CheckEditing(const QString &AOperation) const
{
    // The operation name is accepted but not used in the message.
    Q_UNUSED(AOperation);
    CheckActive();
    if (FState != dsEdit && FState != dsInsert) {
        RaiseError(QStringLiteral("Dataset not in edit or insert mode"));
    }
}

// ---- Structure --------------------------------------------------------------------------------------------------

void TClientDataSet::AttachField(TField *AField)
{
    // An open dataset only accepts fields without a storage slot (aggregate, lookup, calculated),
    // because any other field would change the record layout of rows already packed.
    if (Active() && AField->FieldKind() != fkAggregate && AField->FieldKind() != fkLookup &&
        AField->FieldKind() != fkCalculated) {
        RaiseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    }
    // Ownership is taken only after the check, so when the call throws the caller still owns the
    // field.
    auto owned = std::unique_ptr<TField>(AField);
    AField->FDataSet = this;
    if (AField->FieldKind() == fkAggregate) {
        FAggFields.Add(AField);
    } else {
        FFields.Add(AField);
    }
    FOwnedFields.push_back(std::move(owned));
    // A calculated field added to an open dataset needs its index into `FCalcValues`, which only
    // `BuildLayout` assigns and sizes.
    if (AField->FieldKind() == fkCalculated && Active()) {
        BuildLayout();
    }
}

void TClientDataSet::DetachField(TField *AField)
{
    if (Active() && AField->FieldKind() != fkAggregate && AField->FieldKind() != fkLookup &&
        AField->FieldKind() != fkCalculated) {
        RaiseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    }
    // Removing from both lists covers either kind of field; a field in neither list is simply left
    // untouched.
    FFields.Remove(AField);
    FAggFields.Remove(AField);
    AField->FDataSet = nullptr;
    // A field not found in `FOwnedFields` is not released, so ownership only passes back for
    // fields this dataset owned.
    for (auto it = FOwnedFields.begin(); it != FOwnedFields.end(); ++it) {
        if (it->get() == AField) {
            // The caller takes the field back.
            it->release();
            FOwnedFields.erase(it);
            break;
        }
    }
}

TField *TClientDataSet::FieldByName(const QString &AName) const
{
    // Unlike `FFields.FindField`, which returns null, this raises `EDatabaseError` for an unknown
    // name.
    TField *field = FFields.FindField(AName);
    if (!field) {
        RaiseError(QStringLiteral("Field '%1' not found").arg(AName));
    }
    return field;
}

TField *TClientDataSet::FindFieldListField(const QString &AQualifiedName) const
{
    // An exact name match wins; the nested search only runs for object views.
    if (TField *field = FFields.FindField(AQualifiedName)) {
        return field;
    }
    if (!FObjectView) {
        return nullptr;
    }
    const int dot = AQualifiedName.indexOf(u'.');
    if (dot <= 0) {
        return nullptr;
    }
    // "Parent.Child": the child field of a nested dataset; the name may itself contain dots.
    for (int pos = dot; pos > 0; pos = AQualifiedName.indexOf(u'.', pos + 1)) {
        TField *parent = FFields.FindField(AQualifiedName.left(pos));
        if (parent && parent->DataType() == ftDataSet) {
            auto *nested = static_cast<TDataSetField *>(parent)->NestedDataSet();
            nested->SetObjectView(true);
            if (TField *child = nested->FindFieldListField(AQualifiedName.mid(pos + 1))) {
                return child;
            }
        }
    }
    return nullptr;
}

void TClientDataSet::ClearFields()
{
    // Fields can only be dropped from a closed dataset, since open records are packed to their
    // layout.
    if (Active()) {
        RaiseError(QStringLiteral("Cannot perform this operation on an open dataset"));
    }
    FFields.Clear();
    FAggFields.Clear();
    for (auto &field : FOwnedFields) {
        field->FDataSet = nullptr;
    }
    FOwnedFields.clear();
    FStoredFields.clear();
    FLayout.Clear();
}

void TClientDataSet::BuildDefsFromFields()
{
    std::vector<TFieldDef> defs;
    for (TField *field : FFields) {
        // Only fields with a storage slot get a definition; calculated, lookup and aggregate
        // fields are left out.
        if (field->FieldKind() != fkData && field->FieldKind() != fkInternalCalc) {
            continue;
        }
        TFieldDef def;
        def.Name = field->FieldName();
        def.DataType = field->DataType();
        def.Size = field->Size();
        def.Required = field->Required();
        def.Origin = field->Origin();
        def.ReadOnly = field->ReadOnly();
        if (field->DataType() == ftDataSet) {
            auto *nested = static_cast<TDataSetField *>(field)->NestedDataSet();
            // A nested dataset without definitions is given them from its own fields first, so
            // `ChildDefs` describes its structure.
            if (nested->FFieldDefs.Count() == 0) {
                nested->BuildDefsFromFields();
            }
            def.ChildDefs = nested->FFieldDefs.Items();
        }
        defs.push_back(std::move(def));
    }
    FFieldDefs.SetItems(std::move(defs));
}

void TClientDataSet::BuildFieldsFromDefs()
{
    // Existing data fields of the same name and type are kept (with their handlers and settings); other
    // data fields are dropped; calculated, lookup and aggregate fields stay after the data fields.
    std::vector<TField *> kept;
    std::vector<TField *> extra;
    for (TField *field : FFields) {
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
            continue;
        }
        extra.push_back(field);
    }
    std::vector<std::unique_ptr<TField>> created;
    for (const TFieldDef &def : FFieldDefs) {
        if (StorageKindOf(def.DataType) == TStorageKind::None) {
            RaiseError(QStringLiteral("Field '%1' is of an unsupported type (%2)")
                           .arg(def.Name, FieldTypeName(def.DataType)));
        }
        TField *existing = FFields.FindField(def.Name);
        if (existing && existing->DataType() == def.DataType &&
            (existing->FieldKind() == fkData || existing->FieldKind() == fkInternalCalc) &&
            std::find(kept.begin(), kept.end(), existing) == kept.end()) {
            existing->FSize = def.Size;
            existing->FRequired = def.Required;
            if (!def.Origin.isEmpty()) {
                existing->FOrigin = def.Origin;
            }
            kept.push_back(existing);
            continue;
        }
        std::unique_ptr<TField> field = NewFieldOfType(def.DataType);
        field->FFieldName = def.Name;
        field->FSize = def.Size;
        field->FRequired = def.Required;
        field->FOrigin = def.Origin;
        field->FReadOnly = def.ReadOnly;
        field->FDataSet = this;
        kept.push_back(field.get());
        created.push_back(std::move(field));
    }
    // Drop the data fields that no definition kept.
    for (auto it = FOwnedFields.begin(); it != FOwnedFields.end();) {
        TField *field = it->get();
        const bool isData = field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc;
        if (isData && std::find(kept.begin(), kept.end(), field) == kept.end() &&
            FAggFields.IndexOf(field) < 0) {
            it = FOwnedFields.erase(it);
        } else {
            ++it;
        }
    }
    // New fields are added only after the drop loop, so none of them is ever considered for
    // dropping.
    for (auto &field : created) {
        FOwnedFields.push_back(std::move(field));
    }
    // The list is replaced directly with the definitions' fields first and the non-data fields
    // after them, and `Rehash` is run on it after this direct change.
    FFields.FList = kept;
    FFields.FList.insert(FFields.FList.end(), extra.begin(), extra.end());
    FFields.Rehash();
    // Nested datasets take their structure from the child definitions.
    for (size_t i = 0; i < FFieldDefs.Items().size(); ++i) {
        const TFieldDef &def = FFieldDefs.Items()[i];
        if (def.DataType == ftDataSet) {
            // The cast holds because a reused field had to match the definition's type, and a new
            // one was made from that type.
            auto *field = static_cast<TDataSetField *>(kept[i]);
            TClientDataSet *nested = field->NestedDataSet();
            nested->FParentField = field;
            // The nested dataset is closed before its structure is replaced, so no open records
            // are left under the old layout.
            if (nested->Active()) {
                nested->Close();
            }
            nested->FFieldDefs.SetItems(def.ChildDefs);
            nested->BuildFieldsFromDefs();
            nested->BuildLayout();
        }
    }
}

void TClientDataSet::BuildLayout()
{
    FLayout.Clear();
    FStoredFields.clear();
    // Stored fields take consecutive slots in field order, calculated fields a separate index into
    // `FCalcValues`, and all others -1. Example: ID (data), Total (calculated), Name (data), Sum
    // (aggregate) give slots 0 and 1 to ID and Name, calc index 0 to Total, -1 to Sum, and one
    // calc value.
    int calcIndex = 0;
    for (TField *field : FFields) {
        if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
            field->FStorageIndex = FLayout.Count();
            FLayout.AddSlot(field->DataType());
            FStoredFields.push_back(field);
        } else if (field->FieldKind() == fkCalculated) {
            field->FStorageIndex = calcIndex++;
        } else {
            field->FStorageIndex = -1;
        }
    }
    FCalcValues.assign(static_cast<size_t>(calcIndex), Variant::Null());
}

void TClientDataSet::CreateDataSet()
{
    if (Active()) {
        Close();
    }
    // With no definitions, they come from the fields; otherwise the existing definitions are kept
    // and only fields lacking one are added.
    if (FFieldDefs.Count() == 0) {
        BuildDefsFromFields();
    } else {
        // Data fields without a definition get one, so that no field is silently lost.
        for (TField *field : FFields) {
            if ((field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) &&
                FFieldDefs.IndexOf(field->FieldName()) < 0) {
                TFieldDef &def = FFieldDefs.Add(field->FieldName(), field->DataType(), field->Size(),
                                                field->Required());
                def.Origin = field->Origin();
            }
        }
    }
    if (FFieldDefs.Count() == 0) {
        RaiseError(QStringLiteral("Field definitions are missing: the dataset has no fields to create"));
    }
    BuildFieldsFromDefs();
    BuildLayout();
    // Every record is discarded: the result is always an empty dataset with the new structure.
    ClearRecords();
    // `BeforeOpen` is fired here and `AfterOpen` by `ActivateEmpty`, the same pair that `Open`
    // fires.
    Fire(BeforeOpen);
    ActivateEmpty();
}

void TClientDataSet::ClearRecords()
{
    // State and signals are left alone; callers set the cursor flags and notify themselves.
    FRows.clear();
    FDeleted.clear();
    FView.clear();
    FCurrent = -1;
    FBuffer.clear();
    FModified = false;
}

// Opens on whatever `FRows` already holds: nothing when called from `CreateDataSet`, the decoded
// records when called from `TDataSetPacketCodec::Load`, or the records kept by `Close` when called
// from `Open`.
void TClientDataSet::ActivateEmpty()
{
    SetState(dsBrowse);
    if (FFiltered && !FFilterText.trimmed().isEmpty()) {
        try {
            FFilterExpr = TFilterExpression::Parse(
                FFilterText,
                [this](const QString &AName, int &ASlot, TFieldType &AType) {
                    // Only fields with a storage slot that are not calculated can appear in the
                    // filter, since the expression reads packed row data by slot.
                    TField *field = FFields.FindField(AName);
                    if (!field || field->StorageIndex() < 0 || field->FieldKind() == fkCalculated) {
                        return false;
                    }
                    ASlot = field->StorageIndex();
                    AType = field->DataType();
                    return true;
                },
                FFilterOptions);
            RebuildView();
        } catch (...) {
            // A filter that no longer fits the structure is switched off rather than hiding every record.
            FFiltered = false;
            FFilterExpr.reset();
            RebuildView();
        }
    } else {
        FFilterExpr.reset();
        RebuildView();
    }
    // The cursor starts on the first visible record, or -1 with Eof set when none is visible; Bof
    // is set in both cases.
    FCurrent = FView.empty() ? -1 : 0;
    FBof = true;
    FEof = FView.empty();
    LoadNestedFromCurrent();
    NotifyDataSetChanged();
    Fire(AfterOpen);
    DoAfterScroll();
}

void TClientDataSet::Open()
{
    if (Active()) {
        return;
    }
    // A dataset that was never created or loaded has no layout and cannot be opened.
    if (FLayout.Count() == 0) {
        RaiseError(QStringLiteral("Missing data provider or data packet"));
    }
    Fire(BeforeOpen);
    ActivateEmpty();
}

void TClientDataSet::Close()
{
    if (!Active()) {
        return;
    }
    Fire(BeforeClose);
    // A pending edit or insert is dropped without the cancel events; stored records stay in
    // `FRows`, so a later `Open` shows them again.
    if (FState == dsEdit || FState == dsInsert) {
        FBuffer.clear();
        FModified = false;
    }
    SetState(dsInactive);
    FCurrent = -1;
    FEof = true;
    FBof = true;
    NotifyDataSetChanged();
    Fire(AfterClose);
}

void TClientDataSet::SetActive(bool AValue)
{
    if (AValue) {
        Open();
    } else {
        Close();
    }
}

// ---- Navigation -------------------------------------------------------------------------------------------------

int TClientDataSet::RecNo() const
{
    // Record numbers are 1-based; 0 means closed or no current record (`FCurrent` -1).
    if (FState == dsInactive) {
        return 0;
    }
    return FCurrent + 1;
}

int TClientDataSet::RecordCount() const
{
    if (FState == dsInactive) {
        return 0;
    }
    return static_cast<int>(FView.size());
}

void TClientDataSet::SetCurrent(int AIndex, bool AScrollEvents)
{
    // The flag lets callers move the cursor without the scroll events; the one-argument calls in
    // this file fire them.
    if (AScrollEvents) {
        Fire(BeforeScroll);
    }
    FCurrent = AIndex;
    // Nested datasets are reloaded before observers are told of the move, so they see child
    // records matching the new master record.
    LoadNestedFromCurrent();
    NotifyScrolled();
    if (AScrollEvents) {
        DoAfterScroll();
    }
}

void TClientDataSet::DoAfterScroll()
{
    Fire(AfterScroll);
}

void TClientDataSet::First()
{
    // Moving first posts or cancels a pending edit.
    CheckBrowseMode();
    const int target = FView.empty() ? -1 : 0;
    // Bof and Eof are set even when the cursor does not move; `ChangeFilter` and `CancelUpdates`
    // set `FCurrent` to -2 so that this always counts as a move there.
    const bool moved = target != FCurrent;
    if (moved) {
        SetCurrent(target);
    }
    FBof = true;
    FEof = FView.empty();
}

void TClientDataSet::Last()
{
    CheckBrowseMode();
    // On an empty view the target is -1, which leaves both Bof and Eof set.
    const int target = static_cast<int>(FView.size()) - 1;
    if (target != FCurrent) {
        SetCurrent(target);
    }
    FEof = true;
    FBof = FView.empty();
}

void TClientDataSet::Next()
{
    CheckBrowseMode();
    // At the last record only Eof is set and the cursor stays; Bof is cleared only by a real move.
    if (FCurrent + 1 < static_cast<int>(FView.size())) {
        FBof = false;
        FEof = false;
        SetCurrent(FCurrent + 1);
    } else {
        FEof = true;
    }
}

void TClientDataSet::Prior()
{
    CheckBrowseMode();
    if (FCurrent > 0) {
        FBof = false;
        FEof = false;
        SetCurrent(FCurrent - 1);
    } else {
        FBof = true;
    }
}

int TClientDataSet::MoveBy(int ADistance)
{
    // Example: five records, `FCurrent` 2 and `MoveBy(10)` give target 12, clamped to 4 with Eof
    // set, and return 2, the distance actually moved; a move below 0 clamps to 0 and sets Bof.
    CheckBrowseMode();
    const int count = static_cast<int>(FView.size());
    if (count == 0) {
        FBof = FEof = true;
        return 0;
    }
    int target = FCurrent + ADistance;
    FBof = FEof = false;
    if (target >= count) {
        target = count - 1;
        FEof = true;
    }
    if (target < 0) {
        target = 0;
        FBof = true;
    }
    const int moved = target - FCurrent;
    if (moved != 0) {
        SetCurrent(target);
    }
    return moved;
}

void TClientDataSet::SetRecNo(int AValue)
{
    CheckBrowseMode();
    const int count = static_cast<int>(FView.size());
    // An out-of-range number is ignored without an error.
    if (AValue < 1 || AValue > count) {
        return;
    }
    FBof = FEof = false;
    if (AValue - 1 != FCurrent) {
        SetCurrent(AValue - 1);
    }
}

std::vector<TField *> TClientDataSet::FieldsOfList(const QString &ANames) const
{
    std::vector<TField *> fields;
    for (const QString &name : SplitNames(ANames)) {
        // An unknown name raises, so a misspelt key list fails instead of matching nothing.
        fields.push_back(FieldByName(name));
    }
    return fields;
}

bool TClientDataSet::MatchesKeys(const TRow *ARow, const std::vector<TField *> &AFields,
                                 const VariantList &AValues, TLocateOptions AOptions) const
{
    // `ReadField` is pointed at `ARow` instead of the current record; the guard puts it back on
    // every exit, including exceptions from reading or converting.
    FReadOverride = ARow;
    FUseReadOverride = true;
    struct TReset {
        const TClientDataSet *D;
        ~TReset() { D->FUseReadOverride = false; D->FReadOverride = nullptr; }
    } reset{this};
    for (size_t i = 0; i < AFields.size(); ++i) {
        const Variant value = ReadField(AFields[i]);
        const Variant &key = AValues[static_cast<qsizetype>(i)];
        // An unassigned or null key matches only a null value, and a null value matches only such
        // a key.
        if (key.IsEmptyOrNull() || value.IsNull()) {
            if (!(key.IsEmptyOrNull() && value.IsNull())) {
                return false;
            }
            continue;
        }
        // Text fields are compared as strings, so `loCaseInsensitive` and `loPartialKey` (prefix
        // match) only affect text.
        if (StorageKindOf(AFields[i]->DataType()) == TStorageKind::Text) {
            const QString text = value.ToString();
            const QString keyText = key.ToString();
            const Qt::CaseSensitivity cs =
                AOptions.testFlag(loCaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
            const bool match = AOptions.testFlag(loPartialKey) ? text.startsWith(keyText, cs)
                                                               : text.compare(keyText, cs) == 0;
            if (!match) {
                return false;
            }
            continue;
        }
        Variant converted;
        // Other keys are first converted to the field's type; a key that cannot be converted is a
        // mismatch, not an error.
        try {
            converted = AFields[i]->ConvertValue(key);
        } catch (const Exception &) {
            return false;
        }
        if (value != converted) {
            return false;
        }
    }
    return true;
}

bool TClientDataSet::Locate(const QString &AKeyFields, const Variant &AKeyValues, TLocateOptions AOptions)
{
    CheckActive();
    CheckBrowseMode();
    const std::vector<TField *> fields = FieldsOfList(AKeyFields);
    // One field accepts a single plain value; otherwise the value must be an array with one
    // element per field, or the call raises.
    const VariantList values = fields.size() == 1 && !AKeyValues.IsArray() ? VariantList{AKeyValues}
                                                                             : AKeyValues.ToArray();
    if (values.size() != static_cast<qsizetype>(fields.size())) {
        RaiseError(QStringLiteral("Locate: %1 key fields but %2 values").arg(fields.size()).arg(values.size()));
    }
    // Rows are tried in view order, so the first visible match wins and filtered-out rows are
    // never found.
    for (size_t i = 0; i < FView.size(); ++i) {
        if (MatchesKeys(FView[i], fields, values, AOptions)) {
            FBof = FEof = false;
            if (static_cast<int>(i) != FCurrent) {
                SetCurrent(static_cast<int>(i));
            }
            return true;
        }
    }
    return false;
}

Variant TClientDataSet::Lookup(const QString &AKeyFields, const Variant &AKeyValues, const QString &AResultFields)
{
    CheckActive();
    const std::vector<TField *> fields = FieldsOfList(AKeyFields);
    const std::vector<TField *> results = FieldsOfList(AResultFields);
    const VariantList values = fields.size() == 1 && !AKeyValues.IsArray() ? VariantList{AKeyValues}
                                                                             : AKeyValues.ToArray();
    if (values.size() != static_cast<qsizetype>(fields.size())) {
        return Variant::Null();
    }
    for (const TRow *row : FView) {
        // Empty options mean an exact, case-sensitive match for text keys.
        if (MatchesKeys(row, fields, values, {})) {
            FReadOverride = row;
            FUseReadOverride = true;
            VariantList out;
            for (TField *field : results) {
                out.append(ReadField(field));
            }
            FUseReadOverride = false;
            FReadOverride = nullptr;
            // One result field gives its value; several give an array in the order of
            // `AResultFields`.
            return results.size() == 1 ? out.first() : Variant(out);
        }
    }
    return Variant::Null();
}

// ---- Reading and writing field values -----------------------------------------------------------------------------

const QByteArray *TClientDataSet::CurrentRecordData() const
{
    // An override (set by row-reading helpers) wins over the cursor, even when closed; a null
    // override means no record.
    if (FUseReadOverride) {
        return FReadOverride ? &FReadOverride->Data : nullptr;
    }
    if (FState == dsInactive || FCurrent < 0 || FCurrent >= static_cast<int>(FView.size())) {
        return nullptr;
    }
    return &FView[static_cast<size_t>(FCurrent)]->Data;
}

Variant TClientDataSet::ReadField(const TField *AField) const
{
    switch (AField->FieldKind()) {
    case fkAggregate: return ReadAggregate(AField);
    case fkLookup: return ReadLookupField(AField);
    case fkCalculated: {
        // Calculated values live in `FCalcValues`, indexed by the calc index from `BuildLayout`.
        const size_t index = static_cast<size_t>(AField->StorageIndex());
        if (AField->StorageIndex() < 0 || index >= FCalcValues.size()) {
            return Variant::Null();
        }
        // Each read outside `OnCalcFields` recomputes every calculated field for the record being
        // read; inside the handler the value written so far is returned, which stops recursion.
        if (!FInCalc) {
            const_cast<TClientDataSet *>(this)->CalcFields();
        }
        return FCalcValues[index];
    }
    default: break;
    }
    const int slot = AField->StorageIndex();
    if (slot < 0 || FState == dsInactive) {
        return Variant::Null();
    }
    // While editing, stored fields of the cursor record come from the edit buffer; an override
    // still reads the packed row, so other rows show their stored data.
    if (!FUseReadOverride && (FState == dsEdit || FState == dsInsert)) {
        return FBuffer[static_cast<size_t>(slot)];
    }
    const QByteArray *record = CurrentRecordData();
    if (!record) {
        return Variant::Null();
    }
    return FLayout.Read(*record, slot);
}

Variant TClientDataSet::ReadOldValue(const TField *AField) const
{
    const int slot = AField->StorageIndex();
    // Old values exist only for stored fields of a record already in the view; calculated fields,
    // insert state and inserted records give Null.
    if (slot < 0 || AField->FieldKind() == fkCalculated || FCurrent < 0 ||
        FCurrent >= static_cast<int>(FView.size()) || FState == dsInsert) {
        return Variant::Null();
    }
    const TRow *row = FView[static_cast<size_t>(FCurrent)];
    if (row->Status == usInserted) {
        return Variant::Null();
    }
    // A modified record returns the data saved at its first logged modification; an unmodified one
    // returns its current data.
    return FLayout.Read(row->Status == usModified ? row->Original : row->Data, slot);
}

Variant TClientDataSet::ReadLookupField(const TField *AField) const
{
    // A lookup field without an open lookup dataset reads as Null instead of raising.
    if (!AField->LookupDataSet || !AField->LookupDataSet->Active()) {
        return Variant::Null();
    }
    VariantList keys;
    // The key values come from this dataset's `KeyFields` on the record being read; a single key
    // is passed as a plain value.
    for (const QString &name : SplitNames(AField->KeyFields)) {
        keys.append(ReadField(FieldByName(name)));
    }
    return AField->LookupDataSet->Lookup(AField->LookupKeyFields,
                                         keys.size() == 1 ? keys.first() : Variant(keys),
                                         AField->LookupResultField);
}

Variant TClientDataSet::ReadAggregate(const TField *AField) const
{
    const auto *agg = static_cast<const TAggregateField *>(AField);
    QString function;
    QString fieldName;
    // An inactive aggregate, a closed dataset or an expression `ParseAggregate` rejects all read
    // as Null.
    if (!agg->Active || FState == dsInactive || !ParseAggregate(agg->Expression, function, fieldName)) {
        return Variant::Null();
    }
    const TField *source = FFields.FindField(fieldName);
    // Only stored fields can be aggregated, because the loop reads packed row data by slot.
    if (!source || source->StorageIndex() < 0 || source->FieldKind() == fkCalculated) {
        return Variant::Null();
    }
    const int slot = source->StorageIndex();
    qint64 count = 0;
    Decimal sum = 0;
    Variant best = Variant::Null();
    // Only visible records count, read from stored data rather than any edit buffer, and nulls are
    // skipped. Example: 2, null, 4 give COUNT 2, SUM 6, AVG 3, MIN 2 and MAX 4.
    for (const TRow *row : FView) {
        if (FLayout.IsNull(row->Data, slot)) {
            continue;
        }
        const Variant value = FLayout.Read(row->Data, slot);
        ++count;
        if (function == u"SUM" || function == u"AVG") {
            sum += value.ToDecimal();
        } else if (function == u"MIN" || function == u"MAX") {
            if (best.IsNull() || (function == u"MIN" ? value.Compare(best) < 0 : value.Compare(best) > 0)) {
                best = value;
            }
        }
    }
    // COUNT of no values is 0, while the other functions give Null when nothing was counted.
    if (function == u"COUNT") {
        return Variant(count);
    }
    if (count == 0) {
        return Variant::Null();
    }
    if (function == u"SUM") {
        return Variant(sum);
    }
    if (function == u"AVG") {
        return Variant(sum / count);
    }
    return best;
}

void TClientDataSet::CalcFields()
{
    // All values are reset to Null first, so a field the handler does not set reads as Null.
    std::fill(FCalcValues.begin(), FCalcValues.end(), Variant::Null());
    if (!OnCalcFields || FCalcValues.empty()) {
        return;
    }
    // While the flag is set, `WriteField` accepts calculated fields and `ReadField` skips
    // recomputing; the guard clears it even when the handler throws.
    FInCalc = true;
    struct TReset {
        TClientDataSet *D;
        ~TReset() { D->FInCalc = false; }
    } reset{this};
    OnCalcFields(this);
}

void TClientDataSet::WriteField(TField *AField, const Variant &AValue)
{
    if (AField->FieldKind() == fkCalculated) {
        // Calculated fields can only be written by the `OnCalcFields` handler.
        if (!FInCalc) {
            RaiseError(QStringLiteral("Field '%1' cannot be modified").arg(AField->FieldName()));
        }
        FCalcValues[static_cast<size_t>(AField->StorageIndex())] = AField->ConvertValue(AValue);
        return;
    }
    if (AField->FieldKind() == fkLookup || AField->FieldKind() == fkAggregate) {
        RaiseError(QStringLiteral("Field '%1' cannot be modified").arg(AField->FieldName()));
    }
    // Stored fields need edit or insert state; a read-only field raises even then.
    CheckEditing(QStringLiteral("SetValue"));
    if (AField->ReadOnly()) {
        RaiseError(QStringLiteral("Field '%1' cannot be modified").arg(AField->FieldName()));
    }
    // Conversion happens before the buffer is touched, so a value that fails to convert leaves the
    // buffer and `FModified` unchanged.
    Variant converted = AField->ConvertValue(AValue);
    FBuffer[static_cast<size_t>(AField->StorageIndex())] = std::move(converted);
    FModified = true;
    // In insert state the record is reported at its future position `FInsertIndex`, since it is
    // not yet in the view.
    NotifyRecordChanged(FState == dsInsert ? FInsertIndex : FCurrent);
}

void TClientDataSet::LoadBufferFromCurrent()
{
    if (FCurrent >= 0 && FCurrent < static_cast<int>(FView.size())) {
        // With no current record, the buffer is still sized to one Null per storage slot so slot
        // indexes stay valid.
        FBuffer = FLayout.Unpack(FView[static_cast<size_t>(FCurrent)]->Data);
    } else {
        FBuffer.assign(static_cast<size_t>(FLayout.Count()), Variant::Null());
    }
}

// ---- Editing ------------------------------------------------------------------------------------------------------

void TClientDataSet::CheckBrowseMode()
{
    CheckActive();
    // If `Post` raises here, for instance on a missing required value, the dataset stays in edit
    // and the calling operation is abandoned.
    if (FState == dsEdit || FState == dsInsert) {
        // The platform posts a pending edit before moving; an unchanged new record is dropped instead.
        if (FState == dsInsert && !FModified) {
            Cancel();
        } else {
            Post();
        }
    }
}

void TClientDataSet::Append()
{
    CheckBrowseMode();
    Fire(BeforeInsert);
    Fire(BeforeScroll);
    // The new record goes at the end of the view; it joins `FView` only in `Post`, and `FCurrent`
    // stays where it was meanwhile.
    FInsertIndex = static_cast<int>(FView.size());
    FBuffer.assign(static_cast<size_t>(FLayout.Count()), Variant::Null());
    FModified = false;
    SetState(dsInsert);
    LoadNestedFromCurrent();
    NotifyDataSetChanged();
    Fire(OnNewRecord);
    Fire(AfterInsert);
    DoAfterScroll();
}

bool TClientDataSet::AppendRecordOf(const TClientDataSet &ASource)
{
    CheckBrowseMode();
    // Copies the source's current packed record as is, without events; false means the fast path
    // does not apply and the caller must append field by field.
    const QByteArray *record = ASource.CurrentRecordData();
    // Anything that would need events, filtering or a nested master is refused, and matching
    // counts of fields and stored fields exclude calculated and lookup fields on both sides.
    if (record == nullptr || ASource.FState != dsBrowse || FFilterExpr || BeforeInsert || AfterInsert ||
        OnNewRecord || BeforePost || AfterPost || BeforeScroll || AfterScroll || FParentField ||
        FStoredFields.size() != ASource.FStoredFields.size() ||
        FFields.Count() != static_cast<int>(FStoredFields.size()) ||
        ASource.FFields.Count() != static_cast<int>(ASource.FStoredFields.size())) {
        return false;
    }
    for (size_t i = 0; i < FStoredFields.size(); ++i) {
        const TField *mine = FStoredFields[i];
        const TField *theirs = ASource.FStoredFields[i];
        // Since the layout is built from the types in field order, equal types, sizes and names
        // slot by slot mean the source bytes fit this layout; nested datasets are always refused.
        if (mine->DataType() != theirs->DataType() || mine->Size() != theirs->Size() ||
            mine->DataType() == ftDataSet ||
            mine->FieldName().compare(theirs->FieldName(), Qt::CaseInsensitive) != 0 ||
            FFields.FindField(mine->FieldName()) != mine) {
            return false;
        }
    }
    for (TField *field : FStoredFields) {
        // Required checks still apply, and an auto-increment field may be empty as in `Post`.
        if (field->Required() && FLayout.IsNull(*record, field->StorageIndex()) && field->DataType() != ftAutoInc) {
            RaiseError(QStringLiteral("Field '%1' must have a value").arg(field->FieldName()));
        }
    }
    auto row = std::make_unique<TRow>();
    row->Data = *record;
    // With logging on, the copy counts as an insert for `ChangeCount` and `CancelUpdates`.
    row->Status = FLogChanges ? usInserted : usUnmodified;
    FView.push_back(row.get());
    FRows.push_back(std::move(row));
    FCurrent = static_cast<int>(FView.size()) - 1;
    FBof = FEof = false;
    NotifyDataSetChanged();
    return true;
}

void TClientDataSet::Insert()
{
    CheckBrowseMode();
    Fire(BeforeInsert);
    Fire(BeforeScroll);
    // The new record goes before the current one, or at 0 when there is none.
    FInsertIndex = FCurrent < 0 ? 0 : FCurrent;
    FBuffer.assign(static_cast<size_t>(FLayout.Count()), Variant::Null());
    FModified = false;
    SetState(dsInsert);
    LoadNestedFromCurrent();
    NotifyDataSetChanged();
    Fire(OnNewRecord);
    Fire(AfterInsert);
    DoAfterScroll();
}

void TClientDataSet::Edit()
{
    CheckActive();
    // Calling `Edit` while already editing or inserting does nothing.
    if (FState == dsEdit || FState == dsInsert) {
        return;
    }
    if (FView.empty()) {
        // The platform turns an edit of an empty dataset into an insert.
        Insert();
        return;
    }
    Fire(BeforeEdit);
    LoadBufferFromCurrent();
    FModified = false;
    SetState(dsEdit);
    Fire(AfterEdit);
}

// Linear search; returns `FRows.size()` when the row is not found.
size_t TClientDataSet::RowPosition(const TRow *ARow) const
{
    for (size_t i = 0; i < FRows.size(); ++i) {
        if (FRows[i].get() == ARow) {
            return i;
        }
    }
    return FRows.size();
}

void TClientDataSet::Post()
{
    CheckEditing(QStringLiteral("Post"));
    // The flag stops a handler fired during posting from posting again.
    if (FInPost) {
        RaiseError(QStringLiteral("Post called again while the record is being posted"));
    }
    FInPost = true;
    struct TReset {
        TClientDataSet *D;
        ~TReset() { D->FInPost = false; }
    } reset{this};
    Fire(BeforePost);
    // Required values are checked after `BeforePost`, so that handler can still fill them in.
    if (FState != dsEdit && FState != dsInsert) {
        // A before-post handler that cancelled the edit leaves nothing to post.
        return;
    }
    for (TField *field : FStoredFields) {
        if (field->Required() && FBuffer[static_cast<size_t>(field->StorageIndex())].IsNull() &&
            field->DataType() != ftAutoInc) {
            RaiseError(QStringLiteral("Field '%1' must have a value").arg(field->FieldName()));
        }
    }
    // Pending changes in nested datasets are saved into their slots before packing, so the master
    // record carries the current child records.
    StoreNestedIntoBuffer();
    QByteArray packed = FLayout.Pack(FBuffer);
    int changedIndex = -1;
    if (FState == dsInsert) {
        auto row = std::make_unique<TRow>();
        row->Data = std::move(packed);
        row->Status = FLogChanges ? usInserted : usUnmodified;
        TRow *raw = row.get();
        const int insertAt = std::clamp(FInsertIndex, 0, static_cast<int>(FView.size()));
        size_t rowPos = FRows.size();
        // The new row goes into `FRows` just before the row now at that view position, keeping
        // `FRows` in view order; at the end of the view it is appended.
        if (insertAt < static_cast<int>(FView.size())) {
            rowPos = RowPosition(FView[static_cast<size_t>(insertAt)]);
        }
        FRows.insert(FRows.begin() + static_cast<std::ptrdiff_t>(rowPos), std::move(row));
        FView.insert(FView.begin() + insertAt, raw);
        FCurrent = insertAt;
    } else {
        TRow *row = FView[static_cast<size_t>(FCurrent)];
        // The original data is saved only at the first logged change, so later edits keep the
        // oldest values; an inserted record stays inserted.
        if (FLogChanges && row->Status == usUnmodified) {
            row->Original = row->Data;
            row->Status = usModified;
        }
        row->Data = std::move(packed);
        changedIndex = FCurrent;
    }
    // Read before `SetState` changes the state to browse.
    const bool inserted = FState == dsInsert;
    FBuffer.clear();
    FModified = false;
    FInsertIndex = -1;
    SetState(dsBrowse);
    FBof = FEof = false;
    // The record stays in `FRows` but leaves the view, and the cursor stays at the same index or
    // moves back to the new last record.
    if (FFilterExpr && !RowMatchesFilter(FView[static_cast<size_t>(FCurrent)])) {
        // The posted record no longer passes the filter: it leaves the visible records.
        FView.erase(FView.begin() + FCurrent);
        FCurrent = std::min(FCurrent, static_cast<int>(FView.size()) - 1);
        FEof = FView.empty();
        changedIndex = -1;
        LoadNestedFromCurrent();
        NotifyDataSetChanged();
    } else if (inserted) {
        NotifyDataSetChanged();
    } else {
        NotifyRecordChanged(changedIndex);
    }
    Fire(AfterPost);
    // A nested dataset tells its master about the change, unless it is being reloaded by the
    // master itself.
    if (FParentField && !FLoadingNested && FParentField->DataSet()) {
        FParentField->DataSet()->NestedChanged(FParentField);
    }
}

void TClientDataSet::Cancel()
{
    // Outside edit or insert, `Cancel` does nothing and fires no events.
    if (FState != dsEdit && FState != dsInsert) {
        return;
    }
    Fire(BeforeCancel);
    const bool wasInsert = FState == dsInsert;
    FBuffer.clear();
    FModified = false;
    FInsertIndex = -1;
    SetState(dsBrowse);
    // Nested datasets are reloaded from the stored master record, so unposted child changes are
    // discarded as well.
    LoadNestedFromCurrent();
    if (wasInsert) {
        NotifyDataSetChanged();
    } else {
        NotifyRecordChanged(FCurrent);
    }
    Fire(AfterCancel);
    // A cancelled insert returns the cursor to the record it was on before, which counts as a
    // scroll.
    if (wasInsert) {
        DoAfterScroll();
    }
}

void TClientDataSet::Delete()
{
    CheckActive();
    // Deleting an unposted new record just cancels it.
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FView.empty()) {
        RaiseError(QStringLiteral("Cannot perform this operation on an empty dataset"));
    }
    if (FState == dsEdit) {
        Cancel();
    }
    Fire(BeforeDelete);
    Fire(BeforeScroll);
    TRow *row = FView[static_cast<size_t>(FCurrent)];
    const size_t pos = RowPosition(row);
    std::unique_ptr<TRow> owned = std::move(FRows[pos]);
    FRows.erase(FRows.begin() + static_cast<std::ptrdiff_t>(pos));
    FView.erase(FView.begin() + FCurrent);
    // With logging, a deleted record is kept with its data as loaded (the original of a modified
    // record); an inserted record or any record without logging is simply destroyed when `owned`
    // goes out of scope.
    if (FLogChanges && owned->Status != usInserted) {
        if (owned->Status == usModified) {
            owned->Data = owned->Original;
        }
        owned->Original.clear();
        owned->Status = usDeleted;
        FDeleted.push_back(std::move(owned));
    }
    // The cursor stays at the same index, or moves back when the last record was deleted; an empty
    // view gives -1.
    FCurrent = std::min(FCurrent, static_cast<int>(FView.size()) - 1);
    FBof = FCurrent <= 0;
    FEof = FView.empty();
    LoadNestedFromCurrent();
    NotifyDataSetChanged();
    Fire(AfterDelete);
    DoAfterScroll();
    if (FParentField && !FLoadingNested && FParentField->DataSet()) {
        FParentField->DataSet()->NestedChanged(FParentField);
    }
}

void TClientDataSet::EmptyDataSet()
{
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        Cancel();
    }
    const bool hadRows = !FRows.empty();
    // The change log is dropped too, so deleted records cannot be brought back by `CancelUpdates`.
    ClearRecords();
    FBof = FEof = true;
    LoadNestedFromCurrent();
    NotifyDataSetChanged();
    DoAfterScroll();
    // The master is only told when records actually went away.
    if (hadRows && FParentField && !FLoadingNested && FParentField->DataSet()) {
        FParentField->DataSet()->NestedChanged(FParentField);
    }
}

void TClientDataSet::AppendRecord(const VariantList &AValues)
{
    // Values are matched to `FFields` by position, counting every field; values at non-data
    // positions are skipped. Example: fields ID, Total (calculated), Name and values 1, 9, "a" set
    // ID 1 and Name "a".
    Append();
    try {
        int index = 0;
        for (TField *field : FFields) {
            if (index >= AValues.size()) {
                break;
            }
            if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) {
                // An unassigned value leaves the field Null.
                if (!AValues[index].IsEmpty()) {
                    field->SetValue(AValues[index]);
                }
            }
            ++index;
        }
        Post();
    } catch (...) {
        // Any failure, in a handler, a conversion or a required check, drops the new record and
        // passes the exception on.
        Cancel();
        throw;
    }
}

// ---- Nested datasets ------------------------------------------------------------------------------------------------

void TClientDataSet::LoadNestedFromCurrent()
{
    for (TField *field : FStoredFields) {
        if (field->DataType() != ftDataSet) {
            continue;
        }
        TClientDataSet *nested = static_cast<TDataSetField *>(field)->NestedDataSet();
        nested->FParentField = static_cast<TDataSetField *>(field);
        Variant value = Variant::Null();
        // While editing, a child is loaded from the edit buffer, otherwise from the stored record.
        if (FState == dsEdit || FState == dsInsert) {
            value = FBuffer[static_cast<size_t>(field->StorageIndex())];
        } else if (const QByteArray *record = CurrentRecordData()) {
            value = FLayout.Read(*record, field->StorageIndex());
        }
        // The flag stops the child reporting its own reload to this dataset through
        // `NestedChanged`; the guard clears it even when loading throws.
        nested->FLoadingNested = true;
        struct TReset {
            TClientDataSet *D;
            ~TReset() { D->FLoadingNested = false; }
        } reset{nested};
        // A child with no stored packet is recreated empty from its structure; one with no
        // structure at all is left as it is.
        if (!value.IsNull() && !value.ToBytes().isEmpty()) {
            nested->SetData(value.ToBytes());
        } else if (nested->FFieldDefs.Count() > 0 || nested->FFields.Count() > 0) {
            nested->CreateDataSet();
        }
    }
}

void TClientDataSet::StoreNestedIntoBuffer()
{
    for (TField *field : FStoredFields) {
        if (field->DataType() != ftDataSet) {
            continue;
        }
        TClientDataSet *nested = static_cast<TDataSetField *>(field)->NestedDataSet();
        if (!nested->Active()) {
            continue;
        }
        // A pending child edit is posted before the child's packet is taken.
        nested->CheckBrowseMode();
        FBuffer[static_cast<size_t>(field->StorageIndex())] =
            nested->FRows.empty() && nested->FDeleted.empty() ? Variant::Null() : Variant(nested->Data());
    }
}

void TClientDataSet::NestedChanged(TDataSetField *AField)
{
    Q_UNUSED(AField);
    // A child change on a browsed master puts the master into edit with its current record in the
    // buffer, so the next `Post` stores the new child data.
    if (FState == dsBrowse && !FView.empty()) {
        // A change in the nested rows is a change of the master record.
        Fire(BeforeEdit);
        LoadBufferFromCurrent();
        SetState(dsEdit);
        Fire(AfterEdit);
    }
    // Marking the master modified makes `CheckBrowseMode` post a pending insert rather than drop
    // it.
    FModified = true;
}

// ---- Controls -------------------------------------------------------------------------------------------------------

void TClientDataSet::Fire(const TDataSetNotifyEvent &AEvent)
{
    if (AEvent) {
        AEvent(this);
    }
}

void TClientDataSet::DisableControls()
{
    // Calls nest: signals stay held until the same number of `EnableControls` calls.
    ++FDisableCount;
}

void TClientDataSet::EnableControls()
{
    // An extra `EnableControls` is ignored instead of making the counter negative.
    if (FDisableCount == 0) {
        return;
    }
    if (--FDisableCount == 0) {
        // On the last enable, `DataSetChanged` and `Scrolled` are always emitted, whether or not
        // anything was held back; held `RecordChanged` and `StateChanged` signals are not replayed
        // one by one.
        FPendingChange = false;
        emit DataSetChanged();
        emit Scrolled();
    }
}

void TClientDataSet::NotifyDataSetChanged()
{
    if (FDisableCount > 0) {
        FPendingChange = true;
        return;
    }
    emit DataSetChanged();
}

void TClientDataSet::NotifyRecordChanged(int AIndex)
{
    if (FDisableCount > 0) {
        FPendingChange = true;
        return;
    }
    emit RecordChanged(AIndex);
}

void TClientDataSet::NotifyScrolled()
{
    if (FDisableCount > 0) {
        FPendingChange = true;
        return;
    }
    emit Scrolled();
}

void TClientDataSet::SetState(TDataSetState AState)
{
    // `StateChanged` is emitted only for a real change, and not while controls are disabled.
    if (FState == AState) {
        return;
    }
    FState = AState;
    if (FDisableCount > 0) {
        FPendingChange = true;
        return;
    }
    emit StateChanged();
}

// ---- Filter -------------------------------------------------------------------------------------------------------

bool TClientDataSet::RowMatchesFilter(const TRow *ARow) const
{
    // With no filter expression every record matches.
    return !FFilterExpr || FFilterExpr->Matches(FLayout, ARow->Data);
}

TClientDataSet::TRowView TClientDataSet::ViewFor(const TFilterExpression *AExpr) const
{
    TRowView view;
    for (const auto &row : FRows) {
        // Walks `FRows` in order, so the view keeps the order of the stored records.
        if (!AExpr || AExpr->Matches(FLayout, row->Data)) {
            view.push_back(row.get());
        }
    }
    return view;
}

void TClientDataSet::RebuildView()
{
    FView = ViewFor(FFilterExpr.get());
}

namespace {
TFilterExpression::TResolver ResolverOf(const TFields &AFields)
{
    // The resolver keeps a reference to `AFields`, so the expression must not outlive that field
    // list; it maps names to storage slots, and only stored fields can be named.
    return [&AFields](const QString &AName, int &ASlot, TFieldType &AType) {
        TField *field = AFields.FindField(AName);
        if (!field || field->StorageIndex() < 0 || field->FieldKind() == fkCalculated ||
            field->FieldKind() == fkLookup || field->FieldKind() == fkAggregate) {
            return false;
        }
        ASlot = field->StorageIndex();
        AType = field->DataType();
        return true;
    };
}
} // namespace

void TClientDataSet::SetFilter(const QString &AText)
{
    // The text is applied at once only when filtering is on and the dataset is open; otherwise it
    // is just stored for later.
    if (FFiltered && Active()) {
        ChangeFilter(AText, true, FFilterOptions);
        return;
    }
    FFilterText = AText;
}

void TClientDataSet::SetFiltered(bool AValue)
{
    if (AValue == FFiltered) {
        return;
    }
    // On a closed dataset the flag is only stored; the filter is parsed when `ActivateEmpty` opens
    // it.
    if (!Active()) {
        FFiltered = AValue;
        return;
    }
    ChangeFilter(FFilterText, AValue, FFilterOptions);
}

void TClientDataSet::SetFilterOptions(TFilterOptions AOptions)
{
    if (AOptions == FFilterOptions) {
        return;
    }
    // New options only take effect now when there is an active filter to re-parse.
    if (FFiltered && Active() && !FFilterText.trimmed().isEmpty()) {
        ChangeFilter(FFilterText, true, AOptions);
        return;
    }
    FFilterOptions = AOptions;
}

void TClientDataSet::ChangeFilter(const QString &AText, bool AFiltered, TFilterOptions AOptions)
{
    std::unique_ptr<TFilterExpression> expr;
    if (AFiltered && !AText.trimmed().isEmpty()) {
        // Parsing comes first, so a bad expression raises before the pending edit is posted and
        // leaves the old filter in place.
        expr = TFilterExpression::Parse(AText, ResolverOf(FFields), AOptions);
    }
    CheckBrowseMode();
    // All filter settings and the view are replaced together only after the new view is built.
    TRowView view = ViewFor(expr.get());
    FFilterText = AText;
    FFiltered = AFiltered;
    FFilterOptions = AOptions;
    FFilterExpr = std::move(expr);
    FView = std::move(view);
    // An impossible index makes `First` always count as a move, so it fires the scroll events and
    // reloads nested data for the new first record.
    FCurrent = -2;
    NotifyDataSetChanged();
    First();
}

// ---- Change log -----------------------------------------------------------------------------------------------------

int TClientDataSet::ChangeCount() const
{
    // Counts logged deletions plus every stored record not unmodified, including records the
    // filter hides.
    int count = static_cast<int>(FDeleted.size());
    for (const auto &row : FRows) {
        if (row->Status != usUnmodified) {
            ++count;
        }
    }
    return count;
}

void TClientDataSet::MergeChangeLog()
{
    CheckActive();
    // A pending edit is posted first, so it is accepted along with the rest.
    CheckBrowseMode();
    for (auto &row : FRows) {
        row->Status = usUnmodified;
        row->Original.clear();
    }
    FDeleted.clear();
}

void TClientDataSet::CancelUpdates()
{
    CheckActive();
    if (FState == dsEdit || FState == dsInsert) {
        Cancel();
    }
    // Inserted records are destroyed; modified ones get their original data back; all remaining
    // records become unmodified.
    for (auto it = FRows.begin(); it != FRows.end();) {
        TRow *row = it->get();
        if (row->Status == usInserted) {
            it = FRows.erase(it);
            continue;
        }
        if (row->Status == usModified) {
            row->Data = row->Original;
            row->Original.clear();
        }
        row->Status = usUnmodified;
        ++it;
    }
    // Deleted records come back at the end, in the order they were deleted.
    for (auto &row : FDeleted) {
        row->Status = usUnmodified;
        FRows.push_back(std::move(row));
    }
    FDeleted.clear();
    // The view is rebuilt with the current filter, since records came and went.
    RebuildView();
    FCurrent = -2;
    NotifyDataSetChanged();
    First();
}

TUpdateStatus TClientDataSet::UpdateStatus() const
{
    // An unposted new record reports itself as inserted; no current record reports unmodified.
    if (FState == dsInsert) {
        return usInserted;
    }
    if (FCurrent < 0 || FCurrent >= static_cast<int>(FView.size())) {
        return usUnmodified;
    }
    return FView[static_cast<size_t>(FCurrent)]->Status;
}

// ---- Data packets -----------------------------------------------------------------------------------------------------

QByteArray TClientDataSet::Data() const
{
    // A dataset that was never created or loaded has no layout to encode.
    if (FLayout.Count() == 0) {
        RaiseError(QStringLiteral("Cannot perform this operation on a dataset without fields"));
    }
    return TDataSetPacketCodec::Encode(*this);
}

void TClientDataSet::SetData(const QByteArray &APacket)
{
    TDataSetPacketCodec::TDecoded decoded;
    // The packet is fully decoded before the dataset is touched, so a bad packet leaves it as it
    // was; decode errors get the dataset's name prefixed.
    try {
        TDataSetPacketCodec::Decode(APacket, decoded);
    } catch (const EDataPacketError &e) {
        throw EDataPacketError(Prefixed(e.Message()));
    }
    TDataSetPacketCodec::Load(*this, std::move(decoded));
}

void TDataSetPacketCodec::Load(TClientDataSet &ADataSet, TDecoded &&ADecoded)
{
    TDecoded decoded = std::move(ADecoded);
    for (const TFieldDef &def : decoded.Defs) {
        // All field types are checked before anything changes, so an unsupported type leaves the
        // dataset as it was.
        if (NewFieldOfType(def.DataType) == nullptr) {
            throw EDataPacketError(
                ADataSet.Prefixed(QStringLiteral("Data packet field '%1' has an unsupported type (%2)")
                                      .arg(def.Name, FieldTypeName(def.DataType))));
        }
    }
    if (ADataSet.FFiltered && !ADataSet.FFilterText.trimmed().isEmpty()) {
        // A filter that the new structure cannot satisfy is refused before anything changes.
        const std::vector<TFieldDef> &defs = decoded.Defs;
        // The parsed expression is thrown away: this only checks that the current filter names
        // fields of the new structure, resolving each name to its definition's position; a parse
        // error raises before the dataset is closed.
        TFilterExpression::Parse(
            ADataSet.FFilterText,
            [&defs](const QString &AName, int &ASlot, TFieldType &AType) {
                for (size_t i = 0; i < defs.size(); ++i) {
                    if (defs[i].Name.compare(AName, Qt::CaseInsensitive) == 0) {
                        ASlot = static_cast<int>(i);
                        AType = defs[i].DataType;
                        return true;
                    }
                }
                return false;
            },
            ADataSet.FFilterOptions);
    }
    // From here on the old structure and records are replaced; the dataset is reopened with the
    // decoded records and the change log they carry.
    if (ADataSet.Active()) {
        ADataSet.Close();
    }
    ADataSet.FFieldDefs.SetItems(decoded.Defs);
    ADataSet.BuildFieldsFromDefs();
    ADataSet.BuildLayout();
    ADataSet.ClearRecords();
    ADataSet.FRows = std::move(decoded.Rows);
    ADataSet.FDeleted = std::move(decoded.Deleted);
    ADataSet.Fire(ADataSet.BeforeOpen);
    ADataSet.ActivateEmpty();
}

// ---- Access for item models ---------------------------------------------------------------------------------------------

Variant TClientDataSet::ValueAt(int AIndex, const TField *AField) const
{
    if (FState == dsInactive || !AField) {
        return Variant::Null();
    }
    // The record being edited is read from the edit buffer; in insert state the index refers to
    // stored records only.
    if (FState == dsEdit && AIndex == FCurrent) {
        return ReadField(AField);
    }
    if (AIndex < 0 || AIndex >= static_cast<int>(FView.size())) {
        return Variant::Null();
    }
    // The override is cleared by hand here, not by a guard.
    FReadOverride = FView[static_cast<size_t>(AIndex)];
    FUseReadOverride = true;
    Variant value = ReadField(AField);
    FUseReadOverride = false;
    FReadOverride = nullptr;
    return value;
}

QString TClientDataSet::DisplayTextAt(int AIndex, TField *AField) const
{
    if (FState == dsInactive || !AField) {
        return {};
    }
    // The field's display text of the record being edited comes from the edit buffer.
    if (FState == dsEdit && AIndex == FCurrent) {
        return AField->DisplayText();
    }
    if (AIndex < 0 || AIndex >= static_cast<int>(FView.size())) {
        return {};
    }
    // `DisplayText` reads the field through `ReadField`, which the override points at the
    // requested row; the guard clears it even when formatting throws.
    FReadOverride = FView[static_cast<size_t>(AIndex)];
    FUseReadOverride = true;
    struct TReset {
        const TClientDataSet *D;
        ~TReset() { D->FUseReadOverride = false; D->FReadOverride = nullptr; }
    } reset{this};
    return AField->DisplayText();
}

Variant TClientDataSet::ValueOfBuffer(const TField *AField) const
{
    // Outside edit or insert there is no buffer, so the result is Null.
    if (FState != dsEdit && FState != dsInsert) {
        return Variant::Null();
    }
    return ReadField(AField);
}

QString TClientDataSet::DisplayTextOfBuffer(TField *AField) const
{
    // Outside edit or insert there is no buffer, so the result is empty text.
    if (FState != dsEdit && FState != dsInsert) {
        return {};
    }
    return AField->DisplayText();
}
