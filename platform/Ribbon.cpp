/*
 * Builds a tabbed ribbon. Each tab holds groups laid out left to right with separators, and each
 * group places items in grid columns up to three rows high, with large buttons taking a whole
 * column. Tab key tips become Alt shortcuts on the ribbon, and a large button whose caption has a
 * mnemonic disables the enclosing ribbon's tab shortcut for the same key. The bar items pair a
 * caption with a line edit and report focus loss and key presses through signals. The date item
 * parses the short-date format leniently and offers a calendar popup.
 */
#include "Ribbon.h"

#include "FormatSettings.h"
#include "Variant.h"

#include <QAction>
#include <QCalendarWidget>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {
// Rows per grid column for small items; a large button spans all of them.
constexpr int MaxRowsPerColumn = 3;

QString FormatShortDate(const QDate &ADate)
{
    return DateTimeUtil::FormatDateTime(FormatSettings::Current().ShortDateFormat, DateTimeUtil::FromQDate(ADate));
}
} // namespace

TRibbonGroup::TRibbonGroup(const QString &ACaption, QWidget *AParent) : QFrame(AParent)
{
    setObjectName(QStringLiteral("RibbonGroup"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 2, 4, 2);
    outer->setSpacing(2);
    FItems = new QGridLayout;
    FItems->setHorizontalSpacing(6);
    FItems->setVerticalSpacing(3);
    outer->addLayout(FItems, 1);
    FCaption = new QLabel(ACaption, this);
    FCaption->setAlignment(Qt::AlignHCenter);
    FCaption->setObjectName(QStringLiteral("RibbonGroupCaption"));
    QPalette pal = FCaption->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::PlaceholderText));
    FCaption->setPalette(pal);
    outer->addWidget(FCaption);
}

QString TRibbonGroup::Caption() const
{
    return FCaption->text();
}

QToolButton *TRibbonGroup::AddLargeButton(QAction *AAction)
{
    // A tool button shows its action's icon text, which drops the "&" of the caption: with the caption as
    // icon text the letter is underlined and Alt with it presses the button.
    if (AAction->text().contains(u'&')) {
        AAction->setIconText(AAction->text());
    }
    auto *button = new QToolButton(this);
    button->setDefaultAction(AAction);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIconSize(QSize(32, 32));
    button->setAutoRaise(true);
    button->setMinimumWidth(64);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    button->setObjectName(AAction->objectName().isEmpty() ? QStringLiteral("RibbonButton")
                                                          : QStringLiteral("Button_") + AAction->objectName());
    // Setting FRow to the maximum forces the next AddItem into a new column. Two AddItem calls
    // fill rows 0 and 1 of column 0, AddLargeButton then takes column 1, and the next AddItem goes
    // to row 0 of column 2.
    ++FColumn;
    FItems->addWidget(button, 0, FColumn, MaxRowsPerColumn, 1);
    FRow = MaxRowsPerColumn;
    // A caption such as &Nuevo gives Alt+N.
    const QKeySequence mnemonic = QKeySequence::mnemonic(AAction->text());
    if (!mnemonic.isEmpty()) {
        // Walks up the parents to the enclosing ribbon and disables its tab shortcut with the same
        // key, so Alt with that letter is not claimed by two shortcuts in the window.
        for (QObject *owner = parent(); owner; owner = owner->parent()) {
            if (auto *ribbon = qobject_cast<TRibbon *>(owner)) {
                ribbon->ReleaseKeyTip(mnemonic);
                break;
            }
        }
    }
    return button;
}

void TRibbonGroup::AddItem(QWidget *AItem, bool ABeginColumn)
{
    // A new column starts when there is none yet (negative FColumn), when the caller asks for one,
    // or when the current column already holds three items.
    if (FColumn < 0 || ABeginColumn || FRow >= MaxRowsPerColumn) {
        ++FColumn;
        FRow = 0;
    }
    AItem->setParent(this);
    FItems->addWidget(AItem, FRow, FColumn, Qt::AlignLeft | Qt::AlignVCenter);
    ++FRow;
}

TRibbonTab::TRibbonTab(QWidget *AParent) : QWidget(AParent)
{
    FLayout = new QHBoxLayout(this);
    FLayout->setContentsMargins(2, 2, 2, 2);
    FLayout->setSpacing(0);
    FLayout->addStretch(1);
}

TRibbonGroup *TRibbonTab::AddGroup(const QString &ACaption)
{
    auto *group = new TRibbonGroup(ACaption, this);
    // The stretch is always the last layout item. The first group sees count 1, so at is 0 and it
    // goes in alone. The second sees count 2, so at is 1: a separator line goes at 1 and the group
    // at 2.
    const int at = FLayout->count() - 1; // before the stretch
    if (at > 0) {
        auto *line = new QFrame(this);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        FLayout->insertWidget(at, line);
        FLayout->insertWidget(at + 1, group);
    } else {
        FLayout->insertWidget(at, group);
    }
    return group;
}

TRibbon::TRibbon(QWidget *AParent) : QTabWidget(AParent)
{
    setObjectName(QStringLiteral("Ribbon"));
    setDocumentMode(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TRibbonTab *TRibbon::AddTab(const QString &ACaption, const QString &AKeyTip)
{
    auto *tab = new TRibbonTab(this);
    const int index = addTab(tab, ACaption);
    setTabToolTip(index, AKeyTip);
    tabBar()->setTabData(index, AKeyTip);
    if (!AKeyTip.isEmpty()) {
        // An empty key tip gets no shortcut. A key tip of H gives the sequence Alt+H, active
        // anywhere in the window.
        auto *shortcut = new QShortcut(QKeySequence(QStringLiteral("Alt+") + AKeyTip), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, tab] {
            setCurrentWidget(tab);
            tabBar()->setFocus(Qt::ShortcutFocusReason);
        });
    }
    return tab;
}

void TRibbon::ReleaseKeyTip(const QKeySequence &ASequence)
{
    // Only direct children are searched, since the shortcuts made in AddTab are parented to the
    // ribbon.
    for (QShortcut *shortcut : findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (shortcut->key() == ASequence) {
            shortcut->setEnabled(false);
        }
    }
}

QString TRibbon::KeyTip(int AIndex) const
{
    return tabBar()->tabData(AIndex).toString();
}

TBarDateCombo::TBarDateCombo(const QString &ACaption, int AEditWidth, QWidget *AParent) : QWidget(AParent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    FCaption = new QLabel(ACaption, this);
    FCaption->setMinimumWidth(24);
    FEdit = new QLineEdit(this);
    FEdit->setFixedWidth(AEditWidth);
    FEdit->installEventFilter(this);
    FButton = new QToolButton(this);
    FButton->setArrowType(Qt::DownArrow);
    // With NoFocus, clicking the arrow does not move the keyboard focus to the button.
    FButton->setFocusPolicy(Qt::NoFocus);
    FButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(FButton);
    FCalendar = new QCalendarWidget(menu);
    FCalendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(FCalendar);
    menu->addAction(action);
    FButton->setMenu(menu);
    // Each time the calendar opens, it is set to Date(): the parsed text, or the last date held.
    connect(menu, &QMenu::aboutToShow, this, [this] { FCalendar->setSelectedDate(Date()); });
    connect(FCalendar, &QCalendarWidget::clicked, this, [this, menu](QDate ADate) {
        SetDate(ADate);
        menu->close();
    });
    layout->addWidget(FCaption);
    layout->addWidget(FEdit);
    layout->addWidget(FButton);
    FCaption->setBuddy(FEdit);
}

QString TBarDateCombo::Caption() const
{
    return FCaption->text();
}

QString TBarDateCombo::Text() const
{
    return FEdit->text();
}

void TBarDateCombo::SetText(const QString &AText)
{
    FEdit->setText(AText);
}

QDate TBarDateCombo::ParseDate(const QString &AText)
{
    const QString text = AText.trimmed();
    if (text.isEmpty()) {
        return {};
    }
    const FormatSettings fs = FormatSettings::Current();
    // The system's tokens as Qt's lenient ones: "d" and "M" take one or two digits.
    QString pattern = fs.ShortDateFormat;
    // For a ShortDateFormat of dd/mm/yyyy, the replacements give d/mm/yyyy, then d/m/yyyy, then
    // d/M/yyyy, with the system separator in place of "/". Day and month may then be typed with
    // one or two digits.
    pattern.replace(QStringLiteral("dd"), QStringLiteral("d")).replace(QStringLiteral("mm"), QStringLiteral("m"));
    pattern.replace(u'm', u'M').replace(u'/', fs.DateSeparator);
    QDate date = QDate::fromString(text, pattern);
    if (!date.isValid() && pattern.contains(QStringLiteral("yyyy"))) {
        // Two-digit years in a four-digit pattern belong to this century.
        QString shortYear = pattern;
        shortYear.replace(QStringLiteral("yyyy"), QStringLiteral("yy"));
        // A yy pattern reads a two-digit year into the 1900s, and years below 2000 are moved
        // forward one hundred years.
        date = QDate::fromString(text, shortYear);
        if (date.isValid() && date.year() < 2000) {
            date = date.addYears(100);
        }
    }
    if (!date.isValid()) {
        // As a last resort, ISO text (year-month-day with hyphens) is accepted; otherwise an
        // invalid QDate is returned.
        date = QDate::fromString(text, Qt::ISODate);
    }
    return date;
}

QDate TBarDateCombo::Date() const
{
    const QDate d = ParseDate(FEdit->text());
    // An empty or unreadable text keeps the last date the box held.
    return d.isValid() ? d : FDate;
}

void TBarDateCombo::SetDate(const QDate &ADate)
{
    FDate = ADate;
    // FDate is the fallback that Date() returns while the text does not parse.
    FEdit->setText(FormatShortDate(ADate));
}

bool TBarDateCombo::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == FEdit && AEvent->type() == QEvent::FocusOut) {
        emit Exited();
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

TBarEditItem::TBarEditItem(const QString &ACaption, int AEditWidth, QWidget *AParent) : QWidget(AParent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    FCaption = new QLabel(ACaption, this);
    FEdit = new QLineEdit(this);
    FEdit->setFixedWidth(AEditWidth);
    FEdit->installEventFilter(this);
    layout->addWidget(FCaption);
    layout->addWidget(FEdit);
    FCaption->setBuddy(FEdit);
}

QString TBarEditItem::Caption() const
{
    return FCaption->text();
}

void TBarEditItem::SetValue(const QString &AValue)
{
    // FValue keeps the value set last, while EditText returns whatever is typed now.
    FValue = AValue;
    FEdit->setText(AValue);
}

QString TBarEditItem::EditText() const
{
    return FEdit->text();
}

bool TBarEditItem::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == FEdit) {
        if (AEvent->type() == QEvent::KeyPress) {
            // Every key press on the edit is reported before the edit handles it, because the
            // filter returns the base result and does not consume the event.
            emit KeyDown(static_cast<QKeyEvent *>(AEvent)->key());
        } else if (AEvent->type() == QEvent::FocusOut) {
            emit Exited();
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}
