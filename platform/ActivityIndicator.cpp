/*
 * Animates a row of DotCount dots with a timer that advances a phase and asks for a repaint.
 * paintEvent gives each dot an opacity from its distance to that phase and draws nothing while
 * inactive. SetActive starts or stops the timer and restarts the phase, and SetDotSize changes the
 * geometry reported by sizeHint.
 */
#include "ActivityIndicator.h"

#include <QPainter>

TActivityIndicator::TActivityIndicator(QWidget *AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("ActivityIndicator"));
    FTimer.setInterval(120);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        // The phase runs from 0 to DotCount+1 (0..6 with five dots). The two steps past the last
        // dot let its trail fade out before the head starts again at dot 0.
        FPhase = (FPhase + 1) % (DotCount + 2);
        update();
    });
}

void TActivityIndicator::SetActive(bool AValue)
{
    if (FActive == AValue) {
        return;
    }
    FActive = AValue;
    FPhase = 0;
    if (FActive) {
        FTimer.start();
    } else {
        FTimer.stop();
    }
    update();
}

void TActivityIndicator::SetDotSize(int AValue)
{
    FDotSize = qMax(2, AValue);
    updateGeometry();
    update();
}

QSize TActivityIndicator::sizeHint() const
{
    return {DotCount * FDotSize * 2 + FDotSize, FDotSize * 3};
}

void TActivityIndicator::paintEvent(QPaintEvent *AEvent)
{
    Q_UNUSED(AEvent);
    if (!FActive) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor accent = palette().color(QPalette::Highlight);
    const int step = FDotSize * 2;
    const int y = (height() - FDotSize) / 2;
    for (int i = 0; i < DotCount; ++i) {
        QColor c = accent;
        // The dot under the moving head is full colour, the two behind it fade out.
        const int distance = FPhase - i;
        c.setAlphaF(distance == 0 ? 1.0 : (distance == 1 ? 0.55 : (distance == 2 ? 0.3 : 0.12)));
        painter.setBrush(c);
        painter.drawEllipse(QRectF(FDotSize / 2.0 + i * step, y, FDotSize, FDotSize));
    }
}
