/*
 * Builds and searches the ordered list of field definitions. Add appends a copy, IndexOf finds a
 * name by a linear case-insensitive scan, and Find turns a miss into an EDatabaseError.
 */
#include "FieldDefs.h"

#include "DatabaseError.h"

TFieldDef &TFieldDefs::Add(const QString &AName, TFieldType AType, int ASize, bool ARequired)
{
    TFieldDef def;
    def.Name = AName;
    def.DataType = AType;
    def.Size = ASize;
    def.Required = ARequired;
    FItems.push_back(std::move(def));
    // The returned reference stays valid only until a later Add reallocates the vector.
    return FItems.back();
}

int TFieldDefs::IndexOf(const QString &AName) const
{
    for (size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i].Name.compare(AName, Qt::CaseInsensitive) == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TFieldDef &TFieldDefs::Find(const QString &AName)
{
    const int index = IndexOf(AName);
    if (index < 0) {
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(AName));
    }
    return FItems[static_cast<size_t>(index)];
}
