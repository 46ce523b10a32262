#pragma once

#include "portable/control/Animation.h"

#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;

// The status panel above the tables: two message lines and a progress bar
// that glides to each new value, and the window icon that blinks through
// its six progress images while a foreground process runs.
class ProgressDisplay final : public QWidget {
    Q_OBJECT
public:
    explicit ProgressDisplay(QWidget* parent = nullptr);

    // Shows the lines (an empty line as none) and starts the bar.
    void startProgress(const QString& message1, const QString& message2);
    void stopProgress();
    // Negative: indeterminate.
    void setProgressValue(double progress);
    bool isRunning() const { return _running; }
    QString message1() const { return _message1; }
    QString message2() const { return _message2; }
    double progressValue() const { return _progress; }

    void animateIcon(bool animate);
    bool isAnimatingIcon() const { return _iconTimer.isActive(); }
    // The icon image shown now: 0 to 5, or -1 for the normal icon.
    int iconIndex() const { return _iconIndex; }
    // The images of the six icon frames and the normal icon.
    void setIconProvider(std::function<QIcon(int index)> frames, QIcon normal);

    static constexpr int blinkMilliseconds = 660;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _privateUpdateIcon();
    void _privateSetIcon(int index);

    QString _message1, _message2;
    bool _running = false;
    double _progress = -1.0;
    Animation _bar;
    QTimer _redrawTimer;
    QTimer _iconTimer;
    int _blink = 0;
    int _iconIndex = -1;
    std::function<QIcon(int)> _frames;
    QIcon _normalIcon;
};
