/*
 * A page-at-a-time wizard built from a header, a stacked widget holding the pages, an information
 * label and four push buttons. FActive is the single record of the current page. Every change to
 * it (AddPage, SetActivePageIndex) calls UpdateChrome, which copies the page's title and
 * description into the header and decides which buttons are enabled. User clicks and programmatic
 * clicks both run ClickButton, which gives the click handler the first say before the default page
 * move or signal.
 */
#include "WizardControl.h"

#include "Application.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

TWizardPage::TWizardPage(const QString &ATitle, const QString &ADescription, QWidget *AParent)
    : QWidget(AParent), FTitle(ATitle), FDescription(ADescription)
{
}

TWizardControl::TWizardControl(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("WizardControl"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QFrame(this);
    header->setObjectName(QStringLiteral("WizardHeader"));
    header->setAutoFillBackground(true);
    // The header takes the palette's Base colour as its background. autoFillBackground makes the
    // frame actually paint that Window role.
    QPalette pal = header->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    header->setPalette(pal);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 10, 16, 10);
    FTitle = new QLabel(header);
    FTitle->setObjectName(QStringLiteral("WizardTitle"));
    QFont titleFont = FTitle->font();
    // The title is 1.4 times the inherited size, so a 9 pt font becomes 12.6 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    FTitle->setFont(titleFont);
    FDescription = new QLabel(header);
    FDescription->setObjectName(QStringLiteral("WizardDescription"));
    FDescription->setWordWrap(true);
    headerLayout->addWidget(FTitle);
    headerLayout->addWidget(FDescription);
    layout->addWidget(header);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);

    FStack = new QStackedWidget(this);
    layout->addWidget(FStack, 1);

    auto *bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    bottomLine->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bottomLine);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 8, 12, 8);
    FInfo = new QLabel(this);
    FInfo->setObjectName(QStringLiteral("WizardInfoPanel"));
    FInfo->setWordWrap(true);
    buttons->addWidget(FInfo, 1);
    auto makeButton = [this, buttons](const QString &ACaption, const QString &AName, TButtonKind AKind) {
        auto *b = new QPushButton(ACaption, this);
        b->setObjectName(AName);
        // Keeps the buttons from becoming an enclosing dialog's default button, so Enter typed in
        // a page's editor does not press one of them.
        b->setAutoDefault(false);
        b->setMinimumWidth(90);
        buttons->addWidget(b);
        // A user click runs the same ClickButton as a programmatic one, so both get the enabled
        // check and the handler.
        connect(b, &QPushButton::clicked, this, TApplication::Guard([this, AKind] { ClickButton(AKind); }));
        return b;
    };
    FBack = makeButton(QStringLiteral("&Atras"), QStringLiteral("WizardButtonBack"), TButtonKind::Back);
    FNext = makeButton(QStringLiteral("&Siguiente"), QStringLiteral("WizardButtonNext"), TButtonKind::Next);
    FCancel = makeButton(QStringLiteral("&Cancelar"), QStringLiteral("WizardButtonCancel"), TButtonKind::Cancel);
    FFinish = makeButton(QStringLiteral("&Finalizar"), QStringLiteral("WizardButtonFinish"), TButtonKind::Finish);
    layout->addLayout(buttons);
    // No pages yet: FActive is -1, so the title is empty, the description is hidden, and Back,
    // Next and Finish are disabled. Cancel is never disabled here.
    UpdateChrome();
}

TWizardPage *TWizardControl::AddPage(const QString &ATitle, const QString &ADescription)
{
    auto *page = new TWizardPage(ATitle, ADescription, FStack);
    FPages.append(page);
    FStack->addWidget(page);
    // Only the first page added becomes active by itself. Later pages leave the active page alone,
    // but the buttons are recomputed because the page count changed: with one page Finish is
    // enabled, and after a second page is added Next is enabled instead.
    if (FActive < 0) {
        FActive = 0;
        FStack->setCurrentIndex(0);
    }
    UpdateChrome();
    return page;
}

TWizardPage *TWizardControl::ActivePage() const
{
    // QList::value gives nullptr for an index out of range, including -1 before any page exists.
    return FPages.value(FActive);
}

void TWizardControl::SetActivePage(TWizardPage *APage)
{
    // A page not in this wizard gives -1, which SetActivePageIndex ignores.
    SetActivePageIndex(FPages.indexOf(APage));
}

void TWizardControl::SetActivePageIndex(int AIndex)
{
    // Out-of-range and unchanged indexes are no-ops, so PageChanged fires only on a real change.
    // Back on the first page asks for -1 and does nothing.
    if (AIndex < 0 || AIndex >= FPages.size() || AIndex == FActive) {
        return;
    }
    FActive = AIndex;
    FStack->setCurrentIndex(AIndex);
    UpdateChrome();
    emit PageChanged();
}

void TWizardControl::ClickButton(TButtonKind AKind)
{
    QPushButton *button = Button(AKind);
    // A disabled button ignores programmatic clicks too. Help has no button (nullptr), so it
    // always passes on to the handler.
    if (button && !button->isEnabled()) {
        return;
    }
    // The handler sets this to true to suppress the default action below.
    bool handled = false;
    if (FClickHandler) {
        FClickHandler(AKind, handled);
    }
    if (handled) {
        return;
    }
    switch (AKind) {
    // The index is not checked here; SetActivePageIndex ignores anything past the ends.
    case TButtonKind::Back: SetActivePageIndex(FActive - 1); break;
    case TButtonKind::Next: SetActivePageIndex(FActive + 1); break;
    case TButtonKind::Cancel: emit CancelClicked(); break;
    case TButtonKind::Finish: emit FinishClicked(); break;
    // Help does nothing unless the handler acts on it.
    case TButtonKind::Help: break;
    }
}

void TWizardControl::SetInfoPanelText(const QString &AText)
{
    FInfo->setText(AText);
}

QString TWizardControl::InfoPanelText() const
{
    return FInfo->text();
}

QPushButton *TWizardControl::Button(TButtonKind AKind) const
{
    switch (AKind) {
    case TButtonKind::Back: return FBack;
    case TButtonKind::Next: return FNext;
    case TButtonKind::Cancel: return FCancel;
    case TButtonKind::Finish: return FFinish;
    case TButtonKind::Help: return nullptr;
    }
    // Reached only for a value outside the enumerators.
    return nullptr;
}

void TWizardControl::UpdateChrome()
{
    const TWizardPage *page = ActivePage();
    FTitle->setText(page ? page->Title() : QString());
    FDescription->setText(page ? page->Description() : QString());
    // The description label is hidden when empty, so the header does not keep a blank line.
    FDescription->setVisible(page && !page->Description().isEmpty());
    // Header texts and button states change only here, so a page's SetTitle or SetDescription
    // shows only after the next page change or AddPage. With 3 pages and FActive 1, Back and Next
    // are enabled and Finish is not. With FActive 2, Next is disabled and Finish is enabled.
    FBack->setEnabled(FActive > 0);
    FNext->setEnabled(FActive >= 0 && FActive < FPages.size() - 1);
    FFinish->setEnabled(FActive >= 0 && FActive == FPages.size() - 1);
}
