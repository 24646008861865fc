#pragma once

#include <QString>

/// Message boxes of the shared user-interface utilities. Every box goes through the dialog service
/// (`IDialogService`), is modal over the active window and is captioned with the application title when no
/// caption is given. Results are the Windows ones: 1 OK, 6 Yes, 7 No.
class TUtilVcl {
public:
    TUtilVcl() = delete;

    /// Shows `AText` with the Windows message-box flags `AFlags`; returns the button's result.
    static int MsgDlg(const QString &AText, int AFlags = 0, const QString &ACaption = QString());
    /// OK box with the error icon (flags + 16); returns 1.
    static int MsgErrorDlg(const QString &AText, int AFlags = 0, const QString &ACaption = QString());
    /// OK box with the warning icon (flags + 48); returns 1.
    static int MsgWarningDlg(const QString &AText, int AFlags = 0, const QString &ACaption = QString());
    /// OK box with the information icon (flags + 64); returns 1.
    static int MsgInformationDlg(const QString &AText, int AFlags = 0, const QString &ACaption = QString());
    /// Yes/No box with the question icon (flags + 36); returns 6 (Yes) or 7 (No).
    static int MsgQuestionDlg(const QString &AText, int AFlags = 0, const QString &ACaption = QString());
    /// The application title: the executable's name unless the application set another one.
    static QString ApplicationTitle();
};
