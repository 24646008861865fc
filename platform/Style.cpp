/*
 * Sets up the look of the whole application in one call, before windows are built, so every widget
 * created later shares it. The palette starts from the Fusion style's standard palette and
 * overrides only a few roles. The style sheet then styles the ribbon and any widget carrying the
 * object names RibbonGroupCaption and WizardHeader, which other code must set for these rules to
 * match.
 */
#include "Style.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

void ApplyKolmStyle(QApplication &AApplication)
{
    AApplication.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Taken from the style just installed, so every role not set below keeps Fusion's default;
    // this only works after setStyle.
    QPalette pal = AApplication.style()->standardPalette();
    // One colour for both selection highlight and links.
    const QColor accent(0x2F, 0x6F, 0xB3);
    pal.setColor(QPalette::Window, QColor(0xF3, 0xF5, 0xF8));
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::AlternateBase, QColor(0xEE, 0xF3, 0xFA));
    pal.setColor(QPalette::Button, QColor(0xF7, 0xF8, 0xFA));
    pal.setColor(QPalette::Highlight, accent);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Link, accent);
    pal.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF4));
    // The calls above set a role for all colour groups; this later call overrides only the
    // Disabled group, so it has to come after Highlight is set.
    pal.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x9A, 0xB4, 0xD3));
    AApplication.setPalette(pal);
    // Ribbon tabs and group captions in the accent colour, the selected tab on the window colour.
    AApplication.setStyleSheet(QStringLiteral(
        "TRibbon::pane { border-top: 1px solid #C9D3E0; background: #F3F5F8; }"
        "TRibbon QTabBar::tab { padding: 4px 14px; color: #2F6FB3; }"
        "TRibbon QTabBar::tab:selected { border-bottom: 2px solid #2F6FB3; font-weight: bold; }"
        "QLabel#RibbonGroupCaption { color: #5B6B80; }"
        "QFrame#WizardHeader { background: white; }"
        // Passwords are masked with "*".
        "QLineEdit { lineedit-password-character: 42; }"));
}
