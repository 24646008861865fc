#pragma once

#include <QTimer>
#include <QWidget>

/// A row of dots that light up one after another while work is in progress.
/// Inactive it paints nothing, so it can sit in a status bar all the time.
class TActivityIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TActivityIndicator(QWidget *AParent = nullptr);

    /// Starts (true) or stops (false) the animation.
    void SetActive(bool AValue);
    bool Active() const { return FActive; }

    /// Diameter of one dot in pixels (7 by default).
    void SetDotSize(int AValue);
    int DotSize() const { return FDotSize; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    static constexpr int DotCount = 5;
    QTimer FTimer;
    bool FActive = false;
    int FDotSize = 7;
    int FPhase = 0;
};
