// kolm-screenshots: drives the real client against a running server and saves pictures of the login
// window and the main window with its list, for the documentation.
//
// Usage: kolm-screenshots OUTPUT_DIR LOGIN PASSWORD   (the server comes from Kolm.Inventory.ini)
#include "Application.h"
#include "ClientDataSet.h"
#include "FormLogin.h"
#include "FormPhysical.h"
#include "Global.h"
#include "GridView.h"
#include "Style.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: kolm-screenshots OUTPUT_DIR LOGIN PASSWORD\n");
        return 2;
    }
    TGlobal::Initialization();
    int result = 1;
    {
        TApplication app(argc, argv);
        ApplyKolmStyle(app);
        const QDir out(QString::fromLocal8Bit(argv[1]));
        const QString login = QString::fromLocal8Bit(argv[2]);
        const QString password = QString::fromLocal8Bit(argv[3]);
        TFormPhysical form;
        form.resize(1280, 760);
        form.show();

        int step = 0;
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (++ticks > 600) {
                std::fprintf(stderr, "kolm-screenshots: timed out at step %d\n", step);
                TApplication::Terminate();
                return;
            }
            auto *loginForm = qobject_cast<TFormLogin *>(QApplication::activeModalWidget());
            if (step == 0 && loginForm) {
                loginForm->LoginEdit()->setText(login.toUpper());
                loginForm->PasswordEdit()->setText(password);
                loginForm->grab().save(out.filePath(QStringLiteral("login.png")));
                step = 1;
                loginForm->findChild<QPushButton *>(QStringLiteral("cxButton_Loggin"))->click();
            } else if (step == 1 && !loginForm && !form.ActionsSuspended() && form.List()->Active()) {
                step = 2;
                ticks = 0;
            } else if (step == 2 && ticks > 5) {
                if (form.List()->RecordCount() > 0) {
                    form.Grid()->setCurrentIndex(form.Grid()->model()->index(0, 0));
                }
                form.grab().save(out.filePath(QStringLiteral("main-window.png")));
                result = 0;
                TApplication::Terminate();
            }
        });
        timer.start(100);
        app.exec();
    }
    TGlobal::Finalization();
    return result;
}
