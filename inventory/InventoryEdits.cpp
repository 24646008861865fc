#include "InventoryEdits.h"

#include "DataSetModel.h"
#include "Exception.h"
#include "FormatFloat.h"
#include "FormatSettings.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

TNumberEdit::TNumberEdit(const QString &ADisplayFormat, double AMinimum, double AMaximum, QWidget *AParent)
    : QDoubleSpinBox(AParent), FDisplayFormat(ADisplayFormat) {
    setDecimals(6);
    setRange(AMinimum, AMaximum);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setKeyboardTracking(false);
}

QString TNumberEdit::textFromValue(double AValue) const {
    return FormatFloat(FDisplayFormat, AValue);
}

QString TNumberEdit::Normalized(const QString &AText) const {
    const QChar decimalSeparator = FormatSettings::Current().DecimalSeparator;
    QString result;
    for (const QChar ch : AText) {
        if (ch.isDigit() || ch == u'-') {
            result += ch;
        } else if (ch == decimalSeparator) {
            result += u'.';
        }
    }
    return result;
}

double TNumberEdit::valueFromText(const QString &AText) const {
    return Normalized(AText).toDouble();
}

QValidator::State TNumberEdit::validate(QString &AText, int &APos) const {
    Q_UNUSED(APos);
    const QString text = Normalized(AText);
    if (text.isEmpty() || text == QStringLiteral("-") || text.endsWith(u'.')) {
        return QValidator::Intermediate;
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) {
        return QValidator::Invalid;
    }
    return value >= minimum() && value <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

namespace {
// Below any date a store records; the box shows this minimum as blank.
const QDate EmptyDate(100, 1, 1);
} // namespace

TBlankableDateEdit::TBlankableDateEdit(QWidget *AParent) : QDateEdit(QDate::currentDate(), AParent) {
    const FormatSettings settings = FormatSettings::Current();
    setDisplayFormat(DisplayFormatOf(settings.ShortDateFormat, settings.DateSeparator));
    setMinimumDate(EmptyDate);
    // A blank special value: an empty string would switch the special value off.
    setSpecialValueText(QStringLiteral(" "));
    setCalendarPopup(true);
}

void TBlankableDateEdit::WatchCalendar() {
    if (FCalendarWatched) {
        return;
    }
    if (QCalendarWidget *calendar = calendarWidget()) {
        calendar->installEventFilter(this);
        FCalendarWatched = true;
    }
}

void TBlankableDateEdit::mousePressEvent(QMouseEvent *AEvent) {
    WatchCalendar();
    QDateEdit::mousePressEvent(AEvent);
}

QString TBlankableDateEdit::DisplayFormatOf(const QString &AShortDateFormat, QChar ADateSeparator) {
    QString format;
    for (const QChar ch : AShortDateFormat) {
        if (ch == u'm') {
            format += u'M';
        } else if (ch == u'd' || ch == u'y') {
            format += ch;
        } else if (ch == u'/') {
            format += ADateSeparator;
        } else if (ch.isLetter()) {
            // Any other letter would be read as a Qt date or time field: keep it as literal text.
            format += u'\'' + QString(ch) + u'\'';
        } else {
            format += ch;
        }
    }
    return format;
}

void TBlankableDateEdit::keyPressEvent(QKeyEvent *AEvent) {
    WatchCalendar();
    // The blank text has no sections to type into: start from today with the first section selected, so
    // the typed digits replace it section after section.
    if (IsEmpty() && !AEvent->text().isEmpty() && AEvent->text().at(0).isDigit()) {
        setDate(QDate::currentDate());
        setCurrentSectionIndex(0);
        setSelectedSection(currentSection());
    }
    QDateEdit::keyPressEvent(AEvent);
}

void TBlankableDateEdit::stepBy(int ASteps) {
    // Stepping from the minimum would land in the year 100.
    if (IsEmpty()) {
        setDate(QDate::currentDate());
        return;
    }
    QDateEdit::stepBy(ASteps);
}

bool TBlankableDateEdit::eventFilter(QObject *AWatched, QEvent *AEvent) {
    // The calendar of an empty box opens on today's month rather than on the minimum's; only the page
    // moves, so opening it does not fill the box.
    if (AEvent->type() == QEvent::Show && IsEmpty()) {
        if (auto *calendar = qobject_cast<QCalendarWidget *>(AWatched)) {
            const QDate today = QDate::currentDate();
            calendar->setCurrentPage(today.year(), today.month());
        }
    }
    return QDateEdit::eventFilter(AWatched, AEvent);
}

TNullableDateEdit::TNullableDateEdit(QWidget *AParent) : QWidget(AParent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    FEdit = new TBlankableDateEdit(this);
    FEdit->setObjectName(QStringLiteral("Editor"));
    FClear = new QToolButton(this);
    FClear->setText(QStringLiteral("×"));
    FClear->setToolTip(QStringLiteral("Borrar"));
    FClear->setObjectName(QStringLiteral("Clear"));
    FToday = new QToolButton(this);
    FToday->setText(QStringLiteral("Hoy"));
    FToday->setObjectName(QStringLiteral("Today"));
    layout->addWidget(FEdit, 1);
    layout->addWidget(FClear);
    layout->addWidget(FToday);
    setFocusProxy(FEdit);
    connect(FClear, &QToolButton::clicked, this, [this] { FEdit->Clear(); });
    connect(FToday, &QToolButton::clicked, this, [this] { FEdit->setDate(QDate::currentDate()); });
}

Variant TNullableDateEdit::Value() const {
    if (FEdit->IsEmpty()) {
        return Variant::Null();
    }
    return Variant::FromQDate(FEdit->date());
}

void TNullableDateEdit::SetValue(const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        FEdit->Clear();
        return;
    }
    const QDate date = DateTimeUtil::ToQDate(AValue.ToDateTime());
    // A date the box cannot hold (before its blank minimum) would be stored back as empty: refuse it.
    if (!date.isValid() || date <= EmptyDate) {
        throw EConvertError(
            QStringLiteral("La fecha %1 está fuera del rango admitido").arg(date.toString(Qt::ISODate)));
    }
    FEdit->setDate(date);
}

void BindCurrentRow(QAbstractItemView *AView, TDataSetModel *AModel) {
    QObject::connect(AView->selectionModel(), &QItemSelectionModel::currentRowChanged, AModel,
                     [AModel](const QModelIndex &ACurrent) {
                         if (ACurrent.isValid() && ACurrent.row() != AModel->CurrentRow()) {
                             AModel->SetCurrentRow(ACurrent.row());
                         }
                     });
    QObject::connect(AModel, &TDataSetModel::CurrentRowChanged, AView, [AView, AModel](int ARow) {
        const QModelIndex current = AView->currentIndex();
        if (ARow >= 0 && (!current.isValid() || current.row() != ARow)) {
            AView->setCurrentIndex(AModel->index(ARow, std::max(current.column(), 0)));
        }
    });
}
