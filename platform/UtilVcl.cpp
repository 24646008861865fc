/*
 * Gives every message box the same path: each icon variant adds its icon value to the caller's
 * flags and calls MsgDlg, which fills in a missing caption and hands the box to the dialog service
 * singleton.
 */
#include "UtilVcl.h"

#include "DialogService.h"

#include <QCoreApplication>
#include <QFileInfo>

QString TUtilVcl::ApplicationTitle()
{
    QString title = QCoreApplication::applicationName();
    if (title.isEmpty()) {
        // Fallback when the application set no name: the executable's file name up to its last
        // dot, so "inventario.exe" gives "inventario".
        title = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    }
    return title;
}

int TUtilVcl::MsgDlg(const QString &AText, int AFlags, const QString &ACaption)
{
    return IDialogService::Instance().MessageBox(AText, ACaption.isEmpty() ? ApplicationTitle() : ACaption,
                                                 AFlags);
}

int TUtilVcl::MsgErrorDlg(const QString &AText, int AFlags, const QString &ACaption)
{
    // The icon value is added, not OR-ed, to the caller's flags: AFlags 1 becomes 17.
    return MsgDlg(AText, AFlags + 16, ACaption);
}

int TUtilVcl::MsgWarningDlg(const QString &AText, int AFlags, const QString &ACaption)
{
    return MsgDlg(AText, AFlags + 48, ACaption);
}

int TUtilVcl::MsgInformationDlg(const QString &AText, int AFlags, const QString &ACaption)
{
    return MsgDlg(AText, AFlags + 64, ACaption);
}

int TUtilVcl::MsgQuestionDlg(const QString &AText, int AFlags, const QString &ACaption)
{
    return MsgDlg(AText, AFlags + 36, ACaption);
}
