#pragma once

#include <QList>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

/// One page of a `TWizardControl`: a title, a description and the page's own content (the page itself is
/// the parent of the content widgets; give it a layout).
class TWizardPage : public QWidget {
    Q_OBJECT
public:
    TWizardPage(const QString &ATitle, const QString &ADescription, QWidget *AParent = nullptr);

    QString Title() const { return FTitle; }
    QString Description() const { return FDescription; }
    void SetTitle(const QString &AValue) { FTitle = AValue; }
    void SetDescription(const QString &AValue) { FDescription = AValue; }

private:
    QString FTitle;
    QString FDescription;
};

/// A wizard: pages shown one at a time, a header with the page's title and description, an information
/// panel and the buttons "&Atras", "&Siguiente", "&Cancelar" and "&Finalizar".
///
/// A button click first goes to the click handler, which may mark it handled (then the wizard does nothing
/// more) or raise (then the click goes no further and the exception goes to the application's exception
/// handler). Unhandled, "&Atras" and "&Siguiente" change the page; "&Cancelar" and "&Finalizar" only
/// emit their signals.
class TWizardControl : public QWidget {
    Q_OBJECT
public:
    enum class TButtonKind { Back, Next, Cancel, Help, Finish };
    using TButtonClickHandler = std::function<void(TButtonKind AKind, bool &AHandled)>;

    explicit TWizardControl(QWidget *AParent = nullptr);

    /// Appends a page; the wizard takes ownership.
    TWizardPage *AddPage(const QString &ATitle, const QString &ADescription);
    int PageCount() const { return FPages.size(); }
    TWizardPage *Page(int AIndex) const { return FPages.value(AIndex); }
    TWizardPage *ActivePage() const;
    int ActivePageIndex() const { return FActive; }
    /// Makes `APage` current without asking the click handler; emits `PageChanged` when it changed.
    void SetActivePage(TWizardPage *APage);
    void SetActivePageIndex(int AIndex);

    void SetButtonClickHandler(TButtonClickHandler AHandler) { FClickHandler = std::move(AHandler); }
    /// Simulates a click of the button of `AKind` (what the user's click runs). Raises what the handler
    /// raises.
    void ClickButton(TButtonKind AKind);

    /// The information panel beside the buttons.
    void SetInfoPanelText(const QString &AText);
    QString InfoPanelText() const;
    QPushButton *Button(TButtonKind AKind) const;

signals:
    void PageChanged();
    void CancelClicked();
    void FinishClicked();

private:
    void UpdateChrome();

    QList<TWizardPage *> FPages;
    int FActive = -1;
    TButtonClickHandler FClickHandler;
    QStackedWidget *FStack = nullptr;
    QLabel *FTitle = nullptr;
    QLabel *FDescription = nullptr;
    QLabel *FInfo = nullptr;
    QPushButton *FBack = nullptr;
    QPushButton *FNext = nullptr;
    QPushButton *FCancel = nullptr;
    QPushButton *FFinish = nullptr;
};
