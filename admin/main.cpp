#include "AdminCommand.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char *argv[]) {
    // Report printing lays text out with fonts, which need a GUI application; no window is ever shown.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return TAdminCommands::Run(QCoreApplication::arguments().mid(1), out, err);
}
