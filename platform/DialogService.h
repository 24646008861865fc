#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QWidget;

/// Windows message-box flags and results, the values the program passes and tests for.
namespace MsgBox {
inline constexpr int MB_OK = 0x00;
inline constexpr int MB_OKCANCEL = 0x01;
inline constexpr int MB_YESNOCANCEL = 0x03;
inline constexpr int MB_YESNO = 0x04;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONQUESTION = 0x20;
inline constexpr int MB_ICONWARNING = 0x30;
inline constexpr int MB_ICONINFORMATION = 0x40;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

/// The button part of a flag word (MB_OK, MB_YESNO …).
inline int Buttons(int AFlags) { return AFlags & 0x0F; }
/// The icon part of a flag word (MB_ICONERROR …).
inline int Icon(int AFlags) { return AFlags & 0xF0; }
} // namespace MsgBox

/// The one door through which the program talks to the user outside its own windows: message boxes,
/// questions, file-open dialogs and clipboard writes. The application installs a `TQtDialogService`;
/// tests install a `TScriptedDialogService` that records what was asked and answers from a script.
class IDialogService {
public:
    virtual ~IDialogService() = default;

    /// Shows a modal message box with the Windows flags `AFlags` (buttons and icon) and returns the
    /// Windows result of the button chosen (IDOK, IDYES, IDNO …).
    virtual int MessageBox(const QString &AText, const QString &ACaption, int AFlags) = 0;

    /// Asks for an existing file to open; returns its path, or an empty text when the user cancelled.
    /// `AFilter` uses Qt's filter syntax ("Archivos CSV (*.csv);;Todos (*)").
    virtual QString GetOpenFileName(QWidget *AParent, const QString &ACaption, const QString &ADirectory,
                                    const QString &AFilter) = 0;

    /// Puts a text on the system clipboard.
    virtual void SetClipboardText(const QString &AText) = 0;

    /// The service in force. A `TQtDialogService` is created on first use when none was installed.
    static IDialogService &Instance();
    /// Installs `AService` (not owned; nullptr returns to the default Qt service). Returns the previous one.
    static IDialogService *SetInstance(IDialogService *AService);
};

/// Gives the activation back to the window that was active when it was created, on destruction (after a
/// modal dialog closed). A window manager usually does this; without one (a bare X server) the keys typed
/// after the dialog would reach no window at all.
class TActiveWindowRestorer {
public:
    TActiveWindowRestorer();
    ~TActiveWindowRestorer();
    TActiveWindowRestorer(const TActiveWindowRestorer &) = delete;
    TActiveWindowRestorer &operator=(const TActiveWindowRestorer &) = delete;

private:
    QPointer<QWidget> FWindow;
};

/// The real service: Qt message boxes owned by the active window, Qt file dialogs, the Qt clipboard.
class TQtDialogService : public IDialogService {
public:
    int MessageBox(const QString &AText, const QString &ACaption, int AFlags) override;
    QString GetOpenFileName(QWidget *AParent, const QString &ACaption, const QString &ADirectory,
                            const QString &AFilter) override;
    void SetClipboardText(const QString &AText) override;
};

/// The test service: records every request and answers from a script.
///
/// Message boxes take the next scripted answer; without one, a box with a single OK button answers IDOK
/// and any other box answers its negative button (IDNO or IDCANCEL) and counts as unexpected, so that a
/// test that forgot a question sees it. File dialogs take the next scripted file name (empty: cancelled).
/// Installs itself on construction and restores the previous service on destruction.
class TScriptedDialogService : public IDialogService {
public:
    enum class TKind { Message, OpenFile, Clipboard };

    struct TRecord {
        TKind Kind = TKind::Message;
        QString Text;
        QString Caption;
        int Flags = 0;
        int Result = 0;
    };

    TScriptedDialogService();
    ~TScriptedDialogService() override;
    TScriptedDialogService(const TScriptedDialogService &) = delete;
    TScriptedDialogService &operator=(const TScriptedDialogService &) = delete;

    int MessageBox(const QString &AText, const QString &ACaption, int AFlags) override;
    QString GetOpenFileName(QWidget *AParent, const QString &ACaption, const QString &ADirectory,
                            const QString &AFilter) override;
    void SetClipboardText(const QString &AText) override;

    /// Queues the answer of the next message box (IDOK, IDYES, IDNO …).
    void AddAnswer(int AResult) { FAnswers.append(AResult); }
    /// Queues the result of the next file dialog (empty: the user cancelled).
    void AddFileName(const QString &AFileName) { FFileNames.append(AFileName); }

    const QList<TRecord> &Records() const { return FRecords; }
    /// Only the message boxes, in order.
    QList<TRecord> Messages() const;
    /// The last message box, or an empty record when there was none.
    TRecord LastMessage() const;
    /// Message boxes that needed an answer and found none in the script.
    int UnexpectedCount() const { return FUnexpected; }
    QString Clipboard() const { return FClipboard; }
    int PendingAnswers() const { return FAnswers.size(); }
    void Clear();

private:
    IDialogService *FPrevious = nullptr;
    QList<TRecord> FRecords;
    QList<int> FAnswers;
    QStringList FFileNames;
    QString FClipboard;
    int FUnexpected = 0;
};
