#include "AdminCommand.h"

#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char *argv[]) {
    // Report printing lays text out with fonts, which need a GUI application; no window is ever shown. The
    // other commands run on a plain core application: a GUI one would set up a windowing platform (and ask
    // for a runtime folder) that they never use.
    const bool printsReport = argc > 1 && std::strcmp(argv[1], "print-report") == 0;
    std::unique_ptr<QCoreApplication> app;
    if (printsReport) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QTextStream out(stdout);
    QTextStream err(stderr);
    return TAdminCommands::Run(QCoreApplication::arguments().mid(1), out, err);
}
