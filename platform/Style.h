#pragma once

class QApplication;

/// The program's look: Qt's Fusion style with a calm blue accent on a light palette.
void ApplyKolmStyle(QApplication &AApplication);
