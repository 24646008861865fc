#include "Util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

QString TUtil::AddIndent(const QString &AText, int AIndent) {
    if (AText.isEmpty()) {
        return {};
    }
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));
    QStringList lines = AText.split(lineBreak);
    if (lines.size() > 1 && lines.last().isEmpty()) {
        lines.removeLast(); // a final line break ends the last line, it does not open a new one
    }
    if (lines.size() > 1) {
        lines.prepend(QString());
    }
    const QString indent(std::clamp(AIndent, 0, 255), u' ');
    for (QString &line : lines) {
        line.prepend(indent);
    }
    return lines.join(QStringLiteral("\r\n"));
}

QString TUtil::GetModuleFileName() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationFilePath();
    }
    // Before (or without) an application object the kernel still knows the executable.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString TUtil::GetCurrentDir() {
    const QString folder = QCoreApplication::instance() != nullptr
                               ? QCoreApplication::applicationDirPath()
                               : QFileInfo(GetModuleFileName()).absolutePath();
    return QDir::toNativeSeparators(folder.endsWith(u'/') ? folder : folder + u'/');
}

QString TUtil::GetModuleName() {
    return QFileInfo(GetModuleFileName()).completeBaseName();
}
