#include "InventoryEdits.h"

#include "DataSetModel.h"
#include "FormatFloat.h"
#include "FormatSettings.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QItemSelectionModel>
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

TNullableDateEdit::TNullableDateEdit(QWidget *AParent) : QWidget(AParent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    FEdit = new QDateEdit(QDate::currentDate(), this);
    FEdit->setCalendarPopup(true);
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
    connect(FClear, &QToolButton::clicked, this, [this] { SetEmpty(true); });
    connect(FToday, &QToolButton::clicked, this, [this] {
        FEdit->setDate(QDate::currentDate());
        SetEmpty(false);
    });
    connect(FEdit, &QDateEdit::dateChanged, this, [this] {
        if (FEmpty && FEdit->hasFocus()) {
            SetEmpty(false);
        }
    });
}

void TNullableDateEdit::SetEmpty(bool AValue) {
    FEmpty = AValue;
    // An empty box keeps its editor but shows no text.
    FEdit->setDisplayFormat(AValue ? QStringLiteral(" ") : QStringLiteral("dd/MM/yyyy"));
}

Variant TNullableDateEdit::Value() const {
    if (FEmpty) {
        return Variant::Null();
    }
    return Variant::FromQDate(FEdit->date());
}

void TNullableDateEdit::SetValue(const Variant &AValue) {
    if (AValue.IsEmptyOrNull()) {
        SetEmpty(true);
        return;
    }
    FEdit->setDate(DateTimeUtil::ToQDate(AValue.ToDateTime()));
    SetEmpty(false);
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
