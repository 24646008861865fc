#pragma once

#include "FormBase.h"

class QLabel;
class QLineEdit;
class QPushButton;

/// The message number posted to the user-interface thread after every successful login.
inline constexpr int WM_AFTER_LOGIN = 1280;

/// The login window ("Acceso"): identifies the user against the server's user table, checks the
/// password, loads the permissions of the user's role in this store and opens the session. Created by the
/// login loop; at a re-login after inactivity the login name is fixed to the current user and the session
/// keeps its identifier.
class TFormLogin : public TFormBase {
    Q_OBJECT
public:
    explicit TFormLogin(QWidget *AOwner = nullptr);

    /// The login attempt of "&Ingresar". Required values are checked first (their error leaves at once);
    /// any later failure focuses the login name when it can take the focus and goes to the error display,
    /// and the window stays open for another attempt.
    void cxButton_LogginClick();
    /// "&Salir": ends the program.
    void cxButton_ExitClick();

    QLineEdit *LoginEdit() const { return cxTextEdit_Login; }
    QLineEdit *PasswordEdit() const { return cxTextEdit_Password; }
    /// The session identifier that existed when the window was created (empty at the first login).
    QString CurrentSessionUUID() const { return FCurrentSessionUUID; }

    /// The picture of the window, drawn once (256 × 256).
    static QPixmap LoginPicture();

protected:
    void FormCreate() override;
    void showEvent(QShowEvent *AEvent) override;

private:
    /// The attempt from step 2 on; raises what fails.
    void Attempt();

    QLabel *cxImage1 = nullptr;
    QLabel *cxLabel1 = nullptr;
    QLineEdit *cxTextEdit_Login = nullptr;
    QLabel *cxLabel2 = nullptr;
    QLineEdit *cxTextEdit_Password = nullptr;
    QPushButton *cxButton_Loggin = nullptr;
    QPushButton *cxButton_Exit = nullptr;
    QString FCurrentSessionUUID;
};
