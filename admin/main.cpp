#include "AdminCommand.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return TAdminCommands::Run(QCoreApplication::arguments().mid(1), out, err);
}
