/*
 * Paints a rounded panel with a bold first line, an optional second line and a bar, and sets the
 * top-level window's icon from a frame provider. Three timers work together. _redrawTimer asks for
 * a repaint every 100 ms while the bar moves. _frameTimer delays a repaint so painting happens at
 * most once per frameMilliseconds. _iconTimer flips _blink to step the icon. A negative _progress
 * means indeterminate: the bar shows a sliding block, and _redrawTimer keeps running until
 * stopProgress.
 */
#include "gui/ProgressDisplay.h"

#include "keloCore/Date.h"
#include "portable/control/DisplayProgress.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

ProgressDisplay::ProgressDisplay(QWidget* parent) : QWidget(parent) {
    _redrawTimer.setInterval(100);
    connect(&_redrawTimer, &QTimer::timeout, this, [this] {
        _privateRepaint();
        // Indeterminate keeps moving; otherwise the timer ends with the glide.
        if (!_running || (_progress >= 0 && _bar.animationState(nullptr, nullptr, 0))) _redrawTimer.stop();
    });
    _frameTimer.setSingleShot(true);
    connect(&_frameTimer, &QTimer::timeout, this, [this] { update(); });
    _iconTimer.setInterval(blinkMilliseconds);
    connect(&_iconTimer, &QTimer::timeout, this, [this] {
        // _blink alternates between 0 and 1; the icon index is derived from it together with
        // _progress.
        _blink = 1 - _blink;
        _privateUpdateIcon();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize ProgressDisplay::sizeHint() const {
    const QFontMetrics metrics(font());
    // About 50 'x' characters wide, and tall enough for two lines plus 16 pixels of margin.
    return {metrics.horizontalAdvance(QLatin1Char('x')) * 50, metrics.height() * 2 + 16};
}

void ProgressDisplay::setIconProvider(std::function<QIcon(int)> frames, QIcon normal) {
    _frames = std::move(frames);
    _normalIcon = std::move(normal);
}

void ProgressDisplay::startProgress(const QString& message1, const QString& message2) {
    _message1 = message1;
    _message2 = message2;
    _running = true;
    _bar.beginAnimation(_progress, 0, 0.3);
    // A determinate bar needs no periodic redraw yet; setProgressValue starts the timer when a new
    // value arrives.
    if (_progress < 0) _redrawTimer.start();
    _privateRepaint();
}

void ProgressDisplay::stopProgress() {
    _message1.clear();
    _message2.clear();
    _running = false;
    _redrawTimer.stop();
    // Stopping also restores the normal icon.
    animateIcon(false);
    _privateRepaint();
}

void ProgressDisplay::setProgressValue(double progress) {
    // An equal value, or a second negative one, changes nothing drawn, so only the icon is
    // refreshed.
    if (progress == _progress || (progress < 0 && _progress < 0)) {
        _privateUpdateIcon();
        return;
    }
    _progress = progress;
    if (progress >= 0) _bar.animateTo(progress);
    // Runs until the glide ends or, for a negative value, until stopProgress.
    if (!_redrawTimer.isActive()) _redrawTimer.start();
    _privateUpdateIcon();
    _privateRepaint();
}

void ProgressDisplay::_privateRepaint() {
    if (_frameTimer.isActive()) return;
    // Never having painted counts as a full frame ago, so the first request paints at once.
    // Example: a paint 10 ms ago schedules one update in 23 ms, and requests before then return
    // early because the frame timer is active.
    const qint64 since = _lastPaint.isValid() ? _lastPaint.elapsed() : frameMilliseconds;
    if (since >= frameMilliseconds) update();
    else _frameTimer.start(static_cast<int>(frameMilliseconds - since));
}

void ProgressDisplay::animateIcon(bool animate) {
    // No change of state: an icon that is already animating is only refreshed.
    if (animate == _iconTimer.isActive()) {
        if (animate) _privateUpdateIcon();
        return;
    }
    if (animate) {
        _iconTimer.start();
        _privateUpdateIcon();
    } else {
        _iconTimer.stop();
        // -1 selects the normal icon.
        _privateSetIcon(-1);
    }
}

void ProgressDisplay::_privateUpdateIcon() {
    if (!_iconTimer.isActive()) return;
    _privateSetIcon(DisplayProgress::iconIndex(_progress, _blink));
}

void ProgressDisplay::_privateSetIcon(int index) {
    // Avoids setting the same image on the window again on every call.
    if (index == _iconIndex) return;
    _iconIndex = index;
    // Without a frame provider, the normal icon is used for every index.
    const QIcon icon = index < 0 || !_frames ? _normalIcon : _frames(index);
    if (QWidget* top = window()) top->setWindowIcon(icon);
}

void ProgressDisplay::paintEvent(QPaintEvent*) {
    // Restarted on every paint; _privateRepaint measures the frame spacing from it.
    _lastPaint.start();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath frame;
    frame.addRoundedRect(area, 6, 6);
    p.fillPath(frame, pal.color(QPalette::Base));
    p.setPen(QPen(pal.color(QPalette::Mid), 1));
    p.drawPath(frame);
    // When not running, only the empty frame is drawn.
    if (!_running) return;

    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const QRect text = rect().adjusted(10, 4, -10, -4);
    p.setPen(pal.color(QPalette::Text));
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(text.left(), text.top(), text.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(bold).elidedText(_message1, Qt::ElideRight, text.width()));
    p.setFont(font());
    const int barTop = text.top() + lineHeight + 2;
    const int barHeight = std::max(6, lineHeight / 2);
    QRect second(text.left(), barTop, text.width(), lineHeight);
    // With a second line, the bar takes 45% of the width and the text starts 10 px to its right;
    // otherwise the bar spans the full width.
    QRectF bar(text.left(), barTop + (lineHeight - barHeight) / 2.0, text.width() * 0.45, barHeight);
    if (!_message2.isEmpty()) {
        // The second line beside the bar.
        second.setLeft(static_cast<int>(bar.right()) + 10);
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(second, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(_message2, Qt::ElideMiddle, second.width()));
    } else {
        bar.setWidth(text.width());
    }
    QPainterPath track;
    track.addRoundedRect(bar, barHeight / 2.0, barHeight / 2.0);
    p.fillPath(track, pal.color(QPalette::Midlight));
    if (_progress < 0) {
        // Indeterminate: a block moving back and forth.
        const double t = kelo::Date::currentAbsoluteTime();
        // phase runs from 0 to 1 every 2 s, and the fold makes x go right, then left. Example: at
        // phase 0.75, x is half of the 75% travel. The block is a quarter of the bar wide, so at
        // the far end it touches the right edge.
        const double phase = std::fmod(t, 2.0) / 2.0;
        const double x = (phase < 0.5 ? phase * 2 : 2 - phase * 2) * (bar.width() * 0.75);
        QPainterPath block;
        block.addRoundedRect(QRectF(bar.left() + x, bar.top(), bar.width() * 0.25, bar.height()), barHeight / 2.0,
                             barHeight / 2.0);
        p.fillPath(block, pal.color(QPalette::Highlight));
    } else {
        double value = _progress;
        // value starts at the target, and animationState may replace it with the glide's current
        // value; it is clamped to 0 to 1 before drawing.
        _bar.animationState(&value, nullptr, 0);
        QPainterPath done;
        done.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * std::clamp(value, 0.0, 1.0), bar.height()),
                            barHeight / 2.0, barHeight / 2.0);
        p.fillPath(done, pal.color(QPalette::Highlight));
    }
}
