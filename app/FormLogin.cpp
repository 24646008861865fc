/*
 * Builds the login dialog and runs the login attempt. The constructor creates and wires the
 * controls, then calls FormCreate, which tells a first login from a re-login by the session's
 * current identifier: at a re-login the login name is fixed and the session's identifier is
 * cleared until an attempt succeeds. A click checks the required values and calls Attempt. Attempt
 * asks the server to log in and loads the user, role and role permissions in one background task.
 * It turns a refusal into a warning; on success it fills the session, closes the dialog and posts
 * the after-login message.
 */
#include "FormLogin.h"

#include "Application.h"
#include "BackgroundProcess.h"
#include "ClientDataSet.h"
#include "ErrorDisplay.h"
#include "Global.h"
#include "Session.h"
#include "UiExceptions.h"
#include "Util.h"
#include "WireProtocol.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

TFormLogin::TFormLogin(QWidget *AOwner) : TFormBase(AOwner)
{
    setObjectName(QStringLiteral("FormLogin"));
    setWindowTitle(QStringLiteral("Acceso"));
    // Only a title and a close button; there are no minimize or maximize buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumSize(234, 402);
    resize(234, 402);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(4);
    cxImage1 = new QLabel(this);
    cxImage1->setObjectName(QStringLiteral("cxImage1"));
    cxImage1->setAlignment(Qt::AlignCenter);
    cxImage1->setMinimumHeight(120);
    // The square picture is scaled down to 180 × 180, and stretch factor 1 gives it any height the
    // window has beyond the other rows.
    cxImage1->setPixmap(LoginPicture().scaled(180, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(cxImage1, 1);
    layout->addSpacing(8);

    cxLabel1 = new QLabel(QStringLiteral("Usuario:"), this);
    cxLabel1->setObjectName(QStringLiteral("cxLabel1"));
    cxTextEdit_Login = new QLineEdit(this);
    cxTextEdit_Login->setObjectName(QStringLiteral("cxTextEdit_Login"));
    cxLabel2 = new QLabel(QStringLiteral("Contraseña:"), this);
    cxLabel2->setObjectName(QStringLiteral("cxLabel2"));
    cxTextEdit_Password = new QLineEdit(this);
    cxTextEdit_Password->setObjectName(QStringLiteral("cxTextEdit_Password"));
    // The password shows as "*" whatever the style's own mask character is.
    cxTextEdit_Password->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
    cxTextEdit_Password->setEchoMode(QLineEdit::Password);
    cxButton_Loggin = new QPushButton(QStringLiteral("&Ingresar"), this);
    cxButton_Loggin->setObjectName(QStringLiteral("cxButton_Loggin"));
    // Not auto-default, as TFormBase's Enter rule needs: Enter in the password field moves the
    // focus on instead of pressing this button.
    cxButton_Loggin->setAutoDefault(false);
    cxButton_Exit = new QPushButton(QStringLiteral("&Salir"), this);
    cxButton_Exit->setObjectName(QStringLiteral("cxButton_Exit"));
    cxButton_Exit->setAutoDefault(false);
    cxLabel1->setBuddy(cxTextEdit_Login);
    cxLabel2->setBuddy(cxTextEdit_Password);
    for (QWidget *w : {static_cast<QWidget *>(cxLabel1), static_cast<QWidget *>(cxTextEdit_Login),
                       static_cast<QWidget *>(cxLabel2), static_cast<QWidget *>(cxTextEdit_Password)}) {
        layout->addWidget(w);
    }
    layout->addSpacing(8);
    layout->addWidget(cxButton_Loggin);
    layout->addWidget(cxButton_Exit);

    // Every letter typed (or pasted) becomes upper case; the cursor stays where it was.
    connect(cxTextEdit_Login, &QLineEdit::textEdited, this, [this](const QString &AText) {
        const QString upper = AText.toUpper();
        // Only a changed text is written back. setText moves the cursor to the end and does not
        // emit textEdited, so this handler does not run again.
        if (upper != AText) {
            const int cursor = cxTextEdit_Login->cursorPosition();
            cxTextEdit_Login->setText(upper);
            cxTextEdit_Login->setCursorPosition(cursor);
        }
    });
    connect(cxButton_Loggin, &QPushButton::clicked, this, TApplication::Guard([this] { cxButton_LogginClick(); }));
    connect(cxButton_Exit, &QPushButton::clicked, this, [this] { cxButton_ExitClick(); });
    // Called last because FormCreate reads and changes the login edit built above.
    FormCreate();
}

void TFormLogin::FormCreate()
{
    TFormBase::FormCreate();
    FCurrentSessionUUID = Session->UUID();
    // A non-empty identifier means a session already exists, so this is a re-login.
    if (!FCurrentSessionUUID.isEmpty()) {
        // A re-login after inactivity: same user, the session waits for the password.
        cxTextEdit_Login->setText(Session->User.Login);
        cxTextEdit_Login->setEnabled(false);
        // The identifier stays empty while the window is open; only a successful Attempt puts
        // FCurrentSessionUUID back.
        Session->SetUUID(QString());
    }
    cxTextEdit_Login->setFocus();
}

void TFormLogin::showEvent(QShowEvent *AEvent)
{
    TFormBase::showEvent(AEvent);
    // At a re-login the login edit is disabled and cannot take the focus, so the password edit
    // gets it on every show.
    if (!cxTextEdit_Login->isEnabled()) {
        cxTextEdit_Password->setFocus();
    } else {
        cxTextEdit_Login->setFocus();
    }
}

void TFormLogin::cxButton_ExitClick()
{
    TApplication::Terminate();
    reject();
}

void TFormLogin::cxButton_LogginClick()
{
    // These checks run before the button is disabled and outside the try, so a missing value
    // leaves at once with the button still enabled.
    CheckRequiredValue(cxTextEdit_Login, QStringLiteral("Usuario"));
    CheckRequiredValue(cxTextEdit_Password, QStringLiteral("Contraseña"));
    // Launch keeps processing events while the server works, so the disabled button stops a second
    // click from starting a second attempt; it is enabled again whatever the outcome.
    cxButton_Loggin->setEnabled(false);
    try {
        Attempt();
    } catch (const std::exception &e) {
        // At a re-login the login edit is disabled, so the focus stays where it is.
        if (cxTextEdit_Login->isEnabled() && cxTextEdit_Login->isVisibleTo(this)) {
            cxTextEdit_Login->setFocus();
        }
        ApplicationEventsMainException(this, e);
    }
    cxButton_Loggin->setEnabled(true);
}

void TFormLogin::Attempt()
{
    // The three datasets belong to this attempt only; the background body fills them.
    auto cdsUser = std::make_unique<TClientDataSet>();
    auto cdsUserRole = std::make_unique<TClientDataSet>();
    auto cdsRolePermission = std::make_unique<TClientDataSet>();
    const QString login = cxTextEdit_Login->text().trimmed();
    const QString password = cxTextEdit_Password->text().trimmed();
    // Read before the task so that the background body does not touch the session.
    const int storeID = Session->StoreID();
    // Filled by the background body; when Launch raises, the outcome checks below are never
    // reached.
    TWireLoginReply verdict;

    // The locals are captured by reference; Launch returns only after the body has ended, so they
    // outlive it.
    TBackgroundProcess::Launch(QStringLiteral("validando usuario..."), [&] {
        // The server decides on the password; on success this connection acts as the user from now on.
        verdict = RemoteConnection->SQLConnection()->Login(login, password);
        // Any refusal skips the queries; the outcome is turned into a message after Launch
        // returns.
        if (verdict.Outcome != QLatin1String(TWireProtocol::LoginOk)) {
            return;
        }
        cdsUser->SetData(ServerMethods()->POS_GetUsers(
            Variant::Null(), TUtil::FormatSQL(QStringLiteral("[User].ID={0}"), {verdict.UserID})).ToBytes());
        cdsUserRole->SetData(ServerMethods()->GL_OpenQuery(
            Variant::Null(),
            TUtil::FormatSQL(QStringLiteral("SELECT RoleID FROM UserRole WHERE UserID={0} AND StoreID={1}"),
                             {verdict.UserID, storeID}),
            false).ToBytes());
        // Only the first role row is used. When the user has no role in this store,
        // cdsRolePermission is never filled and stays inactive.
        if (cdsUserRole->RecordCount() > 0) {
            cdsUserRole->First();
            cdsRolePermission->SetData(ServerMethods()->GL_OpenQuery(
                Variant::Null(),
                TUtil::FormatSQL(QStringLiteral("SELECT RP.* FROM RolePermission RP WHERE RP.RoleID={0}"),
                                 {cdsUserRole->FieldByName(QStringLiteral("RoleID"))->AsInteger()}),
                false).ToBytes());
        }
    });

    if (verdict.Outcome == QLatin1String(TWireProtocol::LoginUnknownUser)) {
        throw EWarningException(QStringLiteral("El usuario no existe"));
    }
    if (verdict.Outcome == QLatin1String(TWireProtocol::LoginWrongPassword)) {
        throw EWarningException(QStringLiteral("Contraseña incorrecta"));
    }
    if (verdict.Outcome == QLatin1String(TWireProtocol::LoginInactive)) {
        throw EWarningException(QStringLiteral("Usuario inactivo"));
    }
    // An accepted login without a user row, or an outcome not handled above, reads as an unknown
    // user.
    if (verdict.Outcome != QLatin1String(TWireProtocol::LoginOk) || cdsUser->RecordCount() == 0) {
        throw EWarningException(QStringLiteral("El usuario no existe"));
    }
    cdsUser->First();
    // An inactive permissions dataset (no role in this store) is passed as nullptr.
    Session->User.Role.AssignPermissions(cdsRolePermission->Active() ? cdsRolePermission.get() : nullptr);
    // Runs after AssignPermissions, so the check is made against the role just loaded.
    Session->User.Role.AskForPermission(1001031);

    // Every later connection presents the new session (a re-login renews it).
    Session->SetSessionToken(verdict.Session);
    // A first login gets a new identifier and the user's data from the loaded rows. A re-login
    // puts back the saved identifier and keeps the user data the session already holds.
    if (FCurrentSessionUUID.isEmpty()) {
        Session->SetUUID(TUtil::NewUUID());
        Session->User.ID = verdict.UserID;
        Session->User.Login = cdsUser->FieldByName(QStringLiteral("Login"))->AsString();
        Session->User.Name = cdsUser->FieldByName(QStringLiteral("Name"))->AsString();
        // The role is 0 when the user has no role row in this store.
        Session->User.Role.ID = cdsUserRole->Active() && cdsUserRole->RecordCount() > 0
                                    ? cdsUserRole->FieldByName(QStringLiteral("RoleID"))->AsInteger()
                                    : 0;
    } else {
        Session->SetUUID(FCurrentSessionUUID);
    }
    // The posted message reaches the application object once the event loop runs; the main
    // window's application-wide event filter turns it into AfterLogin.
    accept();
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Type(WM_AFTER_LOGIN)));
}

QPixmap TFormLogin::LoginPicture()
{
    // A stock-count picture: a clipboard with ticked lines, in the program's accent colours.
    QPixmap pixmap(256, 256);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient board(0, 20, 0, 240);
    board.setColorAt(0, QColor(0x4A, 0x8B, 0xD0));
    board.setColorAt(1, QColor(0x2F, 0x6F, 0xB3));
    p.setPen(Qt::NoPen);
    p.setBrush(board);
    // The board spans (40, 24) to (216, 240), the white sheet sits inset within it, and the clip
    // at the top overlaps the board's upper edge.
    p.drawRoundedRect(QRectF(40, 24, 176, 216), 18, 18);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(58, 52, 140, 170), 8, 8);
    p.setBrush(QColor(0x5B, 0x6B, 0x80));
    p.drawRoundedRect(QRectF(96, 12, 64, 34), 10, 10);
    QPen tick(QColor(0x2E, 0x9E, 0x5B), 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPen line(QColor(0xB8, 0xC6, 0xD8), 8, Qt::SolidLine, Qt::RoundCap);
    // Four rows sit at y = 84, 120, 156 and 192, each with a tick and a line; the line ends at x =
    // 180 on even rows and at x = 160 on odd ones.
    for (int i = 0; i < 4; ++i) {
        const qreal y = 84 + i * 36;
        p.setPen(tick);
        QPainterPath check;
        check.moveTo(72, y);
        check.lineTo(80, y + 8);
        check.lineTo(94, y - 8);
        // No brush, so the open tick path is stroked and not filled with the grey of the clip.
        p.setBrush(Qt::NoBrush);
        p.drawPath(check);
        p.setPen(line);
        p.drawLine(QPointF(108, y), QPointF(i % 2 ? 160 : 180, y));
    }
    return pixmap;
}
