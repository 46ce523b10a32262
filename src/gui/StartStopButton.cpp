/*
 * Implements the start/stop push button. The press, move and release handlers together decide
 * whether a press becomes a plain click or opens the delayed menu. They use a single-shot timer
 * that is armed on a press and on re-entry, and a flag that swallows the release once the menu has
 * shown. A second, repeating timer advances the gear's angle while the button animates, and
 * paintEvent draws the gear over the usual button face.
 */
#include "gui/StartStopButton.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

StartStopButton::StartStopButton(QWidget* parent) : QPushButton(parent) {
    _menuTimer.setSingleShot(true);
    _menuTimer.setInterval(menuDelayMilliseconds);
    // Fires once, 250 ms after it is armed. It opens the menu only if the press is still held
    // inside the button and the menu is still available, so leaving the button or releasing it
    // first cancels the menu.
    connect(&_menuTimer, &QTimer::timeout, this, [this] {
        if (_pressInside && isDown() && isMenuActive()) _privateShowMenu();
    });
    // Each 40 ms tick turns the gear 6 degrees. That is 60 ticks, or 2.4 s, per full turn, and the
    // modulo keeps the angle within 0..354.
    _gearTimer.setInterval(40);
    connect(&_gearTimer, &QTimer::timeout, this, [this] {
        _angle = (_angle + 6) % 360;
        update();
    });
    setMinimumHeight(fontMetrics().height() * 2 + 8);
}

void StartStopButton::setAnimating(bool animating) {
    // Repeated calls with the same value neither restart the timer nor reset the gear's phase.
    if (_animating == animating) return;
    _animating = animating;
    if (animating)
        _gearTimer.start();
    else
        _gearTimer.stop();
    update();
}

void StartStopButton::_privateShowMenu() {
    _menuTimer.stop();
    _menuShown = true;
    // Releases the drawn press so the button doesn't stay sunken under the menu; the later release
    // then sees _menuShown and sends no click.
    setDown(false);
    _menu->popup(mapToGlobal(QPoint(0, height())));
}

void StartStopButton::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled()) return;
    _menuShown = false;
    // A secondary press never reaches QPushButton, so it can never turn into a click; it only
    // opens the menu, and only while the menu is active.
    if (event->button() == Qt::RightButton) {
        if (isMenuActive()) _privateShowMenu();
        return;
    }
    QPushButton::mousePressEvent(event);
    _pressInside = true;
    if (isMenuActive()) _menuTimer.start();
}

void StartStopButton::mouseMoveEvent(QMouseEvent* event) {
    if (_menuShown) return;
    const bool inside = rect().contains(event->position().toPoint());
    if (inside && !_pressInside && isMenuActive()) _menuTimer.start();  // re-entered: count again
    // Leaving the button stops the countdown rather than pausing it, so re-entering starts a full
    // 250 ms again.
    if (!inside) _menuTimer.stop();
    _pressInside = inside;
    QPushButton::mouseMoveEvent(event);
}

void StartStopButton::mouseReleaseEvent(QMouseEvent* event) {
    _menuTimer.stop();
    _pressInside = false;
    if (_menuShown) {
        // The menu took the press: no action.
        _menuShown = false;
        setDown(false);
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

void StartStopButton::paintEvent(QPaintEvent* event) {
    QPushButton::paintEvent(event);
    // A gear at the left edge, turning while work runs.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The gear's diameter is the height minus 12, capped at 22 px; a 30 px button gives 18.
    const double size = std::min(height() - 12, 22);
    const QPointF centre(8 + size / 2, height() / 2.0);
    p.translate(centre);
    p.rotate(_angle);
    QPainterPath gear;
    const int teeth = 8;
    const double outer = size / 2, inner = size / 2 * 0.72;
    // Sixteen arcs of pi/8 (22.5°) each, centred on i·pi/8, alternate between the outer radius
    // (even i, the tooth tops) and the inner radius (odd i, the gaps). The lineTo calls between
    // them form the tooth flanks.
    for (int i = 0; i < teeth * 2; ++i) {
        const double r = (i % 2 == 0) ? outer : inner;
        const double a0 = (i - 0.5) * M_PI / teeth, a1 = (i + 0.5) * M_PI / teeth;
        const QPointF p0(r * std::cos(a0), r * std::sin(a0)), p1(r * std::cos(a1), r * std::sin(a1));
        if (i == 0)
            gear.moveTo(p0);
        else
            gear.lineTo(p0);
        gear.lineTo(p1);
    }
    gear.closeSubpath();
    gear.addEllipse(QPointF(0, 0), size * 0.16, size * 0.16);
    // The odd-even rule turns the small centre circle into a hole through the gear.
    gear.setFillRule(Qt::OddEvenFill);
    QColor colour = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    // While work runs the highlight colour wins, even over the disabled colour.
    if (_animating) colour = palette().color(QPalette::Highlight);
    p.fillPath(gear, colour);
}
