#pragma once

#include "Variant.h"

#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QWidget>

class QAbstractItemView;
class QToolButton;
class TDataSetModel;

/// A number box that shows its value with a display picture (",0.######;-,0.######", ",$0.00;-$,0.00")
/// and keeps 6 decimal places. Typing accepts the regional decimal separator; grouping and currency
/// characters of the shown text are ignored.
class TNumberEdit : public QDoubleSpinBox {
    Q_OBJECT
public:
    TNumberEdit(const QString &ADisplayFormat, double AMinimum, double AMaximum, QWidget *AParent = nullptr);

    QString DisplayFormat() const { return FDisplayFormat; }

protected:
    QString textFromValue(double AValue) const override;
    double valueFromText(const QString &AText) const override;
    QValidator::State validate(QString &AText, int &APos) const override;

private:
    QString Normalized(const QString &AText) const;

    QString FDisplayFormat;
};

/// The date part of a `TNullableDateEdit`: a date box in the regional short date format that shows nothing
/// while it is empty. Empty is its minimum date shown as a blank special value; typing a digit, stepping or
/// picking a day in the calendar starts from today's date instead of that minimum.
class TBlankableDateEdit : public QDateEdit {
    Q_OBJECT
public:
    explicit TBlankableDateEdit(QWidget *AParent = nullptr);

    bool IsEmpty() const { return date() == minimumDate(); }
    void Clear() { setDate(minimumDate()); }
    /// The Qt display format of a regional short date pattern ("dd/mm/yyyy" with separator "-" gives
    /// "dd-MM-yyyy").
    static QString DisplayFormatOf(const QString &AShortDateFormat, QChar ADateSeparator);

    void stepBy(int ASteps) override;

protected:
    void keyPressEvent(QKeyEvent *AEvent) override;
    void mousePressEvent(QMouseEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    /// Watches the popup calendar from the first click or key on: creating it with the box would cost every
    /// dialog that shows a date box the calendar's construction, popup or not.
    void WatchCalendar();
    bool FCalendarWatched = false;
};

/// A date box that may be empty, with "clear" and "today" buttons. Its value is Null when empty.
class TNullableDateEdit : public QWidget {
    Q_OBJECT
public:
    explicit TNullableDateEdit(QWidget *AParent = nullptr);

    /// The date as a variant date-time; Null when empty.
    Variant Value() const;
    /// Null or Empty clears the box; any other value is read as a date-time.
    void SetValue(const Variant &AValue);
    bool IsEmpty() const { return FEdit->IsEmpty(); }
    QDateEdit *Editor() const { return FEdit; }

private:
    TBlankableDateEdit *FEdit = nullptr;
    QToolButton *FClear = nullptr;
    QToolButton *FToday = nullptr;
};

/// Keeps a grid's current row and its dataset's current record together: clicking a row moves the dataset,
/// and moving the dataset selects the row. The grid must already show `AModel`.
void BindCurrentRow(QAbstractItemView *AView, TDataSetModel *AModel);
