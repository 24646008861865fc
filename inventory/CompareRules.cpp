/*
 * Decides how a comparison row is drawn from the sign of its quantity difference and whether it
 * moved, and gives the fixed colours of each look. It also builds the combination text from up to
 * four option names. Every function is a pure function of its arguments, so a view can call it for
 * each cell it paints.
 */
#include "CompareRules.h"

#include "Exception.h"

TCompareRowStyle CompareRowStyleOf(const Variant &AQuantityDiff)
{
    // Null, Empty and any value that is no number all end up as 0, so such rows get the `Default`
    // style.
    Decimal diff = 0;
    if (!AQuantityDiff.IsEmptyOrNull()) {
        try {
            diff = AQuantityDiff.ToDecimal();
        } catch (const EVariantTypeCastError &) {
            // A value that is no number is drawn like a row without difference.
            diff = 0;
        }
    }
    if (diff > 0) {
        return TCompareRowStyle::Surplus;
    }
    if (diff < 0) {
        return TCompareRowStyle::Shortage;
    }
    return TCompareRowStyle::Default;
}

QColor CompareRowBackground(TCompareRowStyle AStyle)
{
    switch (AStyle) {
    case TCompareRowStyle::Surplus:
        return QColor(230, 230, 255);
    case TCompareRowStyle::Shortage:
        return QColor(255, 230, 230);
    case TCompareRowStyle::Default:
        break;
    }
    // A default-constructed QColor is invalid, which tells the view to keep its own colours for
    // `Default` rows.
    return {};
}

QColor CompareRowForeground(TCompareRowStyle AStyle)
{
    switch (AStyle) {
    case TCompareRowStyle::Surplus:
        return QColor(0, 0, 128);
    case TCompareRowStyle::Shortage:
        return QColor(128, 0, 0);
    case TCompareRowStyle::Default:
        break;
    }
    return {};
}

// Any non-zero amount counts as moved, whatever its sign. For example, -3 and 0.5 both return
// true, while 0, Null and text that is no number return false.
bool CompareRowMoved(const Variant &AQuantityMoved)
{
    if (AQuantityMoved.IsEmptyOrNull()) {
        return false;
    }
    try {
        return AQuantityMoved.ToDecimal() != 0;
    } catch (const EVariantTypeCastError &) {
        return false;
    }
}

QColor CompareMovedBackground()
{
    return QColor(255, 236, 179);
}

QColor CompareMovedForeground()
{
    return QColor(102, 60, 0);
}

QString CombinationText(const QString &AOption1, const QString &AOption2, const QString &AOption3,
                        const QString &AOption4)
{
    QString text = AOption1;
    // Only options 2 to 4 are skipped when empty. For example, ("Rojo", "", "XL", "") gives "Rojo
    // - XL", and ("", "XL", "", "") gives " - XL".
    for (const QString *option : {&AOption2, &AOption3, &AOption4}) {
        if (!option->isEmpty()) {
            text += QStringLiteral(" - ") + *option;
        }
    }
    return text;
}
