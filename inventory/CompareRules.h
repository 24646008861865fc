#pragma once

#include "Variant.h"

#include <QColor>
#include <QString>

/// How a comparison row is drawn, by the sign of its "Diferencia" (QuantityDiff).
enum class TCompareRowStyle {
    Default,
    /// Counted more than the theoretical stock: `cxStyleBlue`.
    Surplus,
    /// Counted less: `cxStyleRed`.
    Shortage,
};

/// The style of a row whose QuantityDiff is `AQuantityDiff` (read as a number; Null and Empty read as 0).
TCompareRowStyle CompareRowStyleOf(const Variant &AQuantityDiff);
/// Background and text colours of a style; invalid colours for `Default` (the view's own look).
QColor CompareRowBackground(TCompareRowStyle AStyle);
QColor CompareRowForeground(TCompareRowStyle AStyle);

/// Whether a comparison row moved since the copy: its "Mov. posteriores" (QuantityMovedSinceCopy, read as a
/// number; Null, Empty and texts that are no number read as 0) is not 0. Such a row is drawn in bold and its
/// "Mov. posteriores" cell in the colours below.
bool CompareRowMoved(const Variant &AQuantityMoved);
QColor CompareMovedBackground();
QColor CompareMovedForeground();

/// The text shown for a combination: the first option name, then " - " and each further option name that
/// is not empty. The stored description is not shown.
QString CombinationText(const QString &AOption1, const QString &AOption2, const QString &AOption3,
                        const QString &AOption4);
