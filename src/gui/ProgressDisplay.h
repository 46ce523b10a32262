#pragma once

#include "portable/control/Animation.h"

#include <QElapsedTimer>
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
    // The panel is drawn at most this often: a run changes its lines with
    // every job, far more often than anyone can read.
    static constexpr int frameMilliseconds = 33;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // update(), or at the end of the current frame when the panel was
    // drawn less than a frame ago.
    void _privateRepaint();
    void _privateUpdateIcon();
    void _privateSetIcon(int index);

    QString _message1, _message2;
    bool _running = false;
    double _progress = -1.0;
    Animation _bar;
    QTimer _redrawTimer;
    QTimer _frameTimer;
    QElapsedTimer _lastPaint;
    QTimer _iconTimer;
    int _blink = 0;
    int _iconIndex = -1;
    std::function<QIcon(int)> _frames;
    QIcon _normalIcon;
};
