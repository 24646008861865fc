/*
 * Keeps a process-wide IDialogService pointer, and Instance falls back to a lazily built
 * TQtDialogService when it is null. The Qt service turns Windows-style flag words into a
 * QMessageBox with Spanish buttons and maps the clicked button back to a Windows result. The
 * scripted service queues answers and file names, records each request, and installs itself for
 * its lifetime. TActiveWindowRestorer wraps the Qt service's modal calls to give activation back
 * afterwards.
 */
#include "DialogService.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>

namespace {
std::atomic<IDialogService *> CurrentService{nullptr};

TQtDialogService &DefaultService()
{
    static TQtDialogService service;
    return service;
}
} // namespace

IDialogService &IDialogService::Instance()
{
    IDialogService *service = CurrentService.load();
    return service ? *service : DefaultService();
}

IDialogService *IDialogService::SetInstance(IDialogService *AService)
{
    return CurrentService.exchange(AService);
}

int TQtDialogService::MessageBox(const QString &AText, const QString &ACaption, int AFlags)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(ACaption);
    box.setText(AText);
    box.setWindowModality(Qt::ApplicationModal);
    // Flags split into two nibbles: MB_YESNO | MB_ICONQUESTION is 0x24, which gives buttons 0x04
    // and icon 0x20.
    switch (MsgBox::Icon(AFlags)) {
    case MsgBox::MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MsgBox::MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MsgBox::MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MsgBox::MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    // Spanish captions on the buttons, Windows results back to the caller.
    struct TButton {
        QString Caption;
        QMessageBox::ButtonRole Role;
        int Result;
    };
    QList<TButton> buttons;
    switch (MsgBox::Buttons(AFlags)) {
    case MsgBox::MB_OKCANCEL:
        buttons = {{QStringLiteral("Aceptar"), QMessageBox::AcceptRole, MsgBox::IDOK},
                   {QStringLiteral("Cancelar"), QMessageBox::RejectRole, MsgBox::IDCANCEL}};
        break;
    case MsgBox::MB_YESNOCANCEL:
        buttons = {{QStringLiteral("&Sí"), QMessageBox::YesRole, MsgBox::IDYES},
                   {QStringLiteral("&No"), QMessageBox::NoRole, MsgBox::IDNO},
                   {QStringLiteral("Cancelar"), QMessageBox::RejectRole, MsgBox::IDCANCEL}};
        break;
    case MsgBox::MB_YESNO:
        buttons = {{QStringLiteral("&Sí"), QMessageBox::YesRole, MsgBox::IDYES},
                   {QStringLiteral("&No"), QMessageBox::NoRole, MsgBox::IDNO}};
        break;
    // MB_OK and any unknown button code get a single Aceptar button.
    default: buttons = {{QStringLiteral("Aceptar"), QMessageBox::AcceptRole, MsgBox::IDOK}}; break;
    }
    QList<QPushButton *> widgets;
    for (const TButton &b : buttons) {
        widgets.append(box.addButton(b.Caption, b.Role));
    }
    // The first button, Aceptar or Sí, becomes the default button.
    box.setDefaultButton(widgets.first());
    // A Yes/No box closed with Escape or the close box answers No, as Windows does.
    box.setEscapeButton(widgets.last());
    {
        // Scoped so that the previous window is reactivated as soon as exec returns, before the
        // result is read.
        const TActiveWindowRestorer restorer;
        box.exec();
    }
    // When none of these buttons was clicked, indexOf gives -1 and the last button's result is
    // returned, which is IDNO for a Yes/No box.
    const int index = widgets.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
    return index >= 0 ? buttons.at(index).Result : buttons.last().Result;
}

TActiveWindowRestorer::TActiveWindowRestorer() : FWindow(QApplication::activeWindow()) {}

TActiveWindowRestorer::~TActiveWindowRestorer()
{
    // Only a window that still exists (QPointer goes null on deletion), is visible and is not
    // already active gets reactivated.
    if (FWindow && FWindow->isVisible() && !FWindow->isActiveWindow()) {
        FWindow->activateWindow();
    }
}

QString TQtDialogService::GetOpenFileName(QWidget *AParent, const QString &ACaption, const QString &ADirectory,
                                          const QString &AFilter)
{
    const TActiveWindowRestorer restorer;
    return QFileDialog::getOpenFileName(AParent ? AParent : QApplication::activeWindow(), ACaption, ADirectory,
                                        AFilter);
}

void TQtDialogService::SetClipboardText(const QString &AText)
{
    QGuiApplication::clipboard()->setText(AText);
}

// The member initializer installs this object and keeps the service it replaced, and the
// destructor puts that one back. Nested scripted services therefore have to be destroyed in
// reverse order of creation.
TScriptedDialogService::TScriptedDialogService() : FPrevious(IDialogService::SetInstance(this)) {}

TScriptedDialogService::~TScriptedDialogService()
{
    IDialogService::SetInstance(FPrevious);
}

int TScriptedDialogService::MessageBox(const QString &AText, const QString &ACaption, int AFlags)
{
    TRecord record;
    record.Kind = TKind::Message;
    record.Text = AText;
    record.Caption = ACaption;
    record.Flags = AFlags;
    // Answers are taken first in, first out, whatever buttons the box has.
    if (!FAnswers.isEmpty()) {
        record.Result = FAnswers.takeFirst();
    } else {
        // MB_OKCANCEL, MB_YESNOCANCEL and unknown button codes fall to IDCANCEL; only MB_OK is not
        // counted as unexpected.
        switch (MsgBox::Buttons(AFlags)) {
        case MsgBox::MB_OK: record.Result = MsgBox::IDOK; break;
        case MsgBox::MB_YESNO: record.Result = MsgBox::IDNO; ++FUnexpected; break;
        default: record.Result = MsgBox::IDCANCEL; ++FUnexpected; break;
        }
    }
    FRecords.append(record);
    return record.Result;
}

QString TScriptedDialogService::GetOpenFileName(QWidget *AParent, const QString &ACaption,
                                                const QString &ADirectory, const QString &AFilter)
{
    Q_UNUSED(AParent);
    Q_UNUSED(ADirectory);
    TRecord record;
    record.Kind = TKind::OpenFile;
    // The filter is kept in Text so tests can check which files were offered. When no scripted
    // name is left, an empty text is returned, which is the cancel answer.
    record.Text = AFilter;
    record.Caption = ACaption;
    const QString fileName = FFileNames.isEmpty() ? QString() : FFileNames.takeFirst();
    FRecords.append(record);
    return fileName;
}

void TScriptedDialogService::SetClipboardText(const QString &AText)
{
    TRecord record;
    record.Kind = TKind::Clipboard;
    record.Text = AText;
    FRecords.append(record);
    FClipboard = AText;
}

QList<TScriptedDialogService::TRecord> TScriptedDialogService::Messages() const
{
    QList<TRecord> result;
    for (const TRecord &r : FRecords) {
        if (r.Kind == TKind::Message) {
            result.append(r);
        }
    }
    return result;
}

TScriptedDialogService::TRecord TScriptedDialogService::LastMessage() const
{
    for (auto it = FRecords.crbegin(); it != FRecords.crend(); ++it) {
        if (it->Kind == TKind::Message) {
            return *it;
        }
    }
    // With no message recorded, the result is a default TRecord: Kind Message, empty texts, Flags
    // and Result 0.
    return {};
}

void TScriptedDialogService::Clear()
{
    // Clears the script and the counter too, but leaves this service installed.
    FRecords.clear();
    FAnswers.clear();
    FFileNames.clear();
    FClipboard.clear();
    FUnexpected = 0;
}
