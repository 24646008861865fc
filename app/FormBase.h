#pragma once

#include <QDialog>

class QKeyEvent;

/// The base of the program's dialogs: minimum size 500 × 350, font "Segoe UI" 8 pt, and key preview:
/// the form sees every key press before its focused control, so that Enter in a single-line edit moves
/// the focus to the next control as Tab would, and Enter on a focused button presses it. Alt with a button's
/// underlined letter presses it at once.
///
/// A descendant builds its controls in its constructor and then calls `FormCreate` (its own, which calls
/// this one first).
class TFormBase : public QDialog {
    Q_OBJECT
public:
    explicit TFormBase(QWidget *AOwner = nullptr);
    ~TFormBase() override;

    /// Marks an edit as having a key-press handler of its own: Enter in it is left to it.
    static void SetOwnKeyPressHandler(QWidget *AEdit, bool AValue = true);
    static bool HasOwnKeyPressHandler(const QWidget *AEdit);

    /// Shows the form modally; when it closes, the window that was active before gets the activation back.
    int exec() override;

protected:
    /// Sets the font name of every text-edit control of the form to "Segoe UI".
    virtual void FormCreate();
    /// The Enter rule. Returns true when the key was swallowed (the focus moved on).
    virtual bool FormKeyPress(QKeyEvent *AEvent);

    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
};
