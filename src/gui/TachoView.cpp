/*
 * Paints the speedometer tape from what the controller reports at paint time: the speed, the
 * current, previous and next numbers, and the fraction of the way to the next one. The three
 * numbers are slid left by that fraction of one spacing and clipped to a rounded frame, and a
 * fixed red needle marks the centre. The widget keeps no state of its own besides the weak
 * controller.
 */
#include "gui/TachoView.h"

#include "portable/control/TachoController.h"

#include <QPainter>
#include <QPainterPath>

TachoView::TachoView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize TachoView::sizeHint() const {
    const QFontMetrics metrics(font());
    // The width fits three five-digit numbers plus 16 px, and the height two text lines plus 10.
    // minimumSizeHint returns the same size, and the fixed vertical policy holds the height.
    return {metrics.horizontalAdvance(QStringLiteral("00000")) * 3 + 16, metrics.height() * 2 + 10};
}

QSize TachoView::minimumSizeHint() const { return sizeHint(); }

void TachoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QPalette& pal = palette();

    // The window into the tape.
    QPainterPath frame;
    frame.addRoundedRect(area, 5, 5);
    p.fillPath(frame, pal.color(QPalette::Base));
    p.setPen(QPen(pal.color(QPalette::Mid), 1));
    p.drawPath(frame);

    double fraction = 0;
    // With no controller these defaults stand: 0 under the needle, no number to the left, 1 to the
    // right, and speed 0.
    int current = 0, previous = -1, next = 1;
    double speed = 0;
    if (auto controller = _controller.lock()) speed = controller->displayedSpeed(fraction, current, previous, next);

    p.save();
    p.setClipPath(frame);
    // Faint while the needle rests near 0.
    p.setOpacity(speed < 0.5 ? 0.5 + speed : 1.0);
    const double spacing = area.width() / 3.0;
    // With an area 300 px wide the spacing is 100. A fraction of 0.25 puts the current number 25
    // px left of the needle and the next one 75 px to its right.
    const double centre = area.center().x() - fraction * spacing;
    QFont numbers = font();
    numbers.setBold(true);
    p.setFont(numbers);
    p.setPen(pal.color(QPalette::Text));
    const double baseline = area.top() + area.height() * 0.62;
    const QFontMetricsF metrics(numbers);
    auto drawNumber = [&](int value, double x) {
        const QString text = QString::number(value);
        p.drawText(QPointF(x - metrics.horizontalAdvance(text) / 2, baseline), text);
        // Ticks under the numbers, and half-way ticks between them.
        p.drawLine(QPointF(x, area.bottom() - 7), QPointF(x, area.bottom() - 1));
        p.drawLine(QPointF(x + spacing / 2, area.bottom() - 4), QPointF(x + spacing / 2, area.bottom() - 1));
        p.drawLine(QPointF(x - spacing / 2, area.bottom() - 4), QPointF(x - spacing / 2, area.bottom() - 1));
    };
    drawNumber(current, centre);
    // A negative previous number is skipped, so nothing shows left of 0.
    if (previous >= 0) drawNumber(previous, centre - spacing);
    drawNumber(next, centre + spacing);
    // Restoring drops the clip and the reduced opacity, so the needle is always drawn fully
    // opaque, including over the frame's edge.
    p.restore();

    // The centre mark (the needle).
    p.setPen(QPen(QColor(0xd0, 0x3a, 0x2a), 2));
    const double x = area.center().x();
    p.drawLine(QPointF(x, area.top() + 1), QPointF(x, area.top() + 6));
    p.drawLine(QPointF(x, area.bottom() - 8), QPointF(x, area.bottom() - 1));
}
