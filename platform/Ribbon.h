#pragma once

#include <QDate>
#include <QFrame>
#include <QTabWidget>

class QAction;
class QGridLayout;
class QHBoxLayout;
class QKeySequence;
class QLabel;
class QLineEdit;
class QToolButton;
class QCalendarWidget;

/// A group of a ribbon tab: a caption at the bottom and columns of items above it.
class TRibbonGroup : public QFrame {
    Q_OBJECT
public:
    explicit TRibbonGroup(const QString &ACaption, QWidget *AParent = nullptr);

    /// Adds a large button (icon above the text) for `AAction` in a column of its own.
    QToolButton *AddLargeButton(QAction *AAction);
    /// Adds a small item (a caption and its box). Items stack in columns of up to three rows;
    /// `ABeginColumn` starts a new column.
    void AddItem(QWidget *AItem, bool ABeginColumn = false);
    QString Caption() const;

private:
    QGridLayout *FItems = nullptr;
    QLabel *FCaption = nullptr;
    int FColumn = -1;
    int FRow = 0;
};

/// One tab page of the ribbon: groups side by side, separated by thin lines.
class TRibbonTab : public QWidget {
    Q_OBJECT
public:
    explicit TRibbonTab(QWidget *AParent = nullptr);
    TRibbonGroup *AddGroup(const QString &ACaption);

private:
    QHBoxLayout *FLayout = nullptr;
};

/// The ribbon: a tab bar whose pages hold groups of large tool buttons and small boxes.
class TRibbon : public QTabWidget {
    Q_OBJECT
public:
    explicit TRibbon(QWidget *AParent = nullptr);

    /// Adds a tab; `AKeyTip` is the letter that Alt+letter selects it with (shown as its tool tip).
    TRibbonTab *AddTab(const QString &ACaption, const QString &AKeyTip);
    /// The key tip of the tab at `AIndex`.
    QString KeyTip(int AIndex) const;
    /// Gives up the Alt shortcut of a tab's key tip that a button's own Alt letter `ASequence` also uses:
    /// two owners of one shortcut make Qt run neither, and pressing the button is what the user means.
    void ReleaseKeyTip(const QKeySequence &ASequence);
};

/// A date box of the ribbon: a caption, an editable date text and a calendar button.
/// The text may be edited freely (also emptied); `NormalizeDateComboText` puts it back in shape.
class TBarDateCombo : public QWidget {
    Q_OBJECT
public:
    explicit TBarDateCombo(const QString &ACaption, int AEditWidth, QWidget *AParent = nullptr);

    QString Caption() const;
    /// The text shown in the box.
    QString Text() const;
    void SetText(const QString &AText);
    /// The date of the box: the date its text reads as, or else the last date it held.
    QDate Date() const;
    /// Sets the date and writes it in the regional short date format.
    void SetDate(const QDate &ADate);
    QLineEdit *Editor() const { return FEdit; }
    /// Reads a date typed in the regional short date format, one or two digits for day and month
    /// ("5/3/2026" and "05/03/2026"), or an ISO date. Returns an invalid date for anything else.
    static QDate ParseDate(const QString &AText);

signals:
    /// The focus left the box.
    void Exited();

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    QLabel *FCaption = nullptr;
    QLineEdit *FEdit = nullptr;
    QToolButton *FButton = nullptr;
    QCalendarWidget *FCalendar = nullptr;
    QDate FDate;
};

/// A text box of the ribbon: a caption and an in-place editor whose text becomes the item's value when
/// applied (`ApplyBarEditValue`), plus a tag the window uses as a flag.
class TBarEditItem : public QWidget {
    Q_OBJECT
public:
    explicit TBarEditItem(const QString &ACaption, int AEditWidth, QWidget *AParent = nullptr);

    QString Caption() const;
    /// The item's value (what was last applied).
    QString Value() const { return FValue; }
    void SetValue(const QString &AValue);
    /// The text in the in-place editor, applied or not.
    QString EditText() const;
    QLineEdit *Editor() const { return FEdit; }
    int Tag() const { return FTag; }
    void SetTag(int AValue) { FTag = AValue; }

signals:
    /// A key went down in the editor (Qt key code); Enter and Return are reported here.
    void KeyDown(int AKey);
    /// The focus left the editor.
    void Exited();

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    QLabel *FCaption = nullptr;
    QLineEdit *FEdit = nullptr;
    QString FValue;
    int FTag = 0;
};
