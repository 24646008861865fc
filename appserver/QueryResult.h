#pragma once

#include "FieldDefs.h"
#include "Variant.h"

#include <QString>
#include <vector>

/// The rows of one statement with typed columns: what the server turns into a data packet.
struct TQueryResult {
    /// One definition per select-list item, named by its alias, with its origin ("Item.Code") when the
    /// column comes straight from a table.
    std::vector<TFieldDef> Fields;
    /// The rows in the statement's order; each value already converted to its field's type.
    std::vector<VariantList> Rows;

    int IndexOf(const QString &AName) const {
        for (size_t i = 0; i < Fields.size(); ++i) {
            if (Fields[i].Name.compare(AName, Qt::CaseInsensitive) == 0) {
                return int(i);
            }
        }
        return -1;
    }
};
