/*
 * Paints the tracks view's state and adjustment columns itself and leaves every other column to
 * QStyledItemDelegate. For those two columns it first draws the style's empty cell, asks the model
 * to check the row's stored values, and then draws from the model's status record or from a
 * SonelloAdjustmentCell built with the controller. While the view drags the slider of this same
 * item, the view's dragged value replaces the cell's, so the knob follows the pointer. The
 * slider's geometry comes from TracksView's static sliderTrackRect and xForValue.
 */
#include "gui/TracksItemDelegate.h"

#include "gui/QtStrings.h"
#include "gui/TracksModel.h"
#include "gui/TracksView.h"
#include "portable/control/SonelloController.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloStatus.h"
#include "portable/presentation/SonelloAdjustmentCell.h"
#include "portable/presentation/SonelloListItem.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

TracksItemDelegate::TracksItemDelegate(TracksView* view, QObject* parent) : QStyledItemDelegate(parent), _view(view) {}

QSize TracksItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Rows are at least the font height plus 6; a 14 px font gives at least 20 px.
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 6));
    return size;
}

void TracksItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (index.column() != TracksModel::StateColumn && index.column() != TracksModel::AdjustmentColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background and selection, as for any cell.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Text and icon are cleared so the style draws only the background, focus and selection, and
    // the state or slider is painted on top.
    background.text.clear();
    background.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // The stored values are checked before the row shows them.
    _view->tracksModel()->updateStatusIfNeeded(index);
    if (index.column() == TracksModel::StateColumn)
        _privatePaintState(painter, option, index);
    else
        _privatePaintAdjustment(painter, option, index);
}

void TracksItemDelegate::_privatePaintState(QPainter* painter, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    std::shared_ptr<SonelloStatus> status = _view->tracksModel()->statusForIndex(index);
    if (!status) return;
    const bool selected = option.state & QStyle::State_Selected;
    // The box side is the row height minus 4, capped at 16: a 20 px row gives 16 and a 14 px row
    // gives 10. The box is centred in the cell.
    const int side = std::min(option.rect.height() - 4, 16);
    const QRect box(option.rect.center().x() - side / 2, option.rect.center().y() - side / 2, side, side);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (status->isProcessing()) {
        // A pie that fills with the progress.
        const double progress = std::clamp(status->progress(), 0.0, 1.0);
        const QColor colour = selected ? option.palette.color(QPalette::HighlightedText)
                                       : option.palette.color(QPalette::Highlight);
        painter->setPen(QPen(colour, 1.2));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(QRectF(box).adjusted(1, 1, -1, -1));
        QPainterPath pie;
        const QRectF inner = QRectF(box).adjusted(3, 3, -3, -3);
        pie.moveTo(inner.center());
        // The arc starts at 90° (12 o'clock) and a negative sweep runs clockwise. Progress 0.25
        // sweeps −90°, filling the quarter from 12 to 3 o'clock, and progress 1 fills the whole
        // circle.
        pie.arcTo(inner, 90, -360.0 * progress);
        pie.closeSubpath();
        painter->fillPath(pie, colour);
    } else {
        const QString name = toQString(status->statusImageFileNameForGUI(selected));
        if (!name.isEmpty()) {
            // The provider's image comes first; without a provider, or when it has no image for
            // the name, the style fallback below is used.
            QIcon icon = _statusIcon ? _statusIcon(name) : QIcon();
            if (icon.isNull()) {
                // The desktop theme's images serve until the program's own exist.
                QStyle* style = option.widget ? option.widget->style() : QApplication::style();
                // Names beginning with "success" get the apply image; any other name gets the
                // warning image.
                icon = style->standardIcon(name.startsWith(QLatin1String("success")) ? QStyle::SP_DialogApplyButton
                                                                                     : QStyle::SP_MessageBoxWarning);
            }
            icon.paint(painter, box);
        }
    }
    painter->restore();
}

void TracksItemDelegate::_privatePaintAdjustment(QPainter* painter, const QStyleOptionViewItem& option,
                                                 const QModelIndex& index) const {
    auto controller = _controller.lock();
    // Without a controller only the background drawn in paint() shows.
    if (!controller) return;
    std::shared_ptr<SonelloListItem> item = _view->tracksModel()->itemForIndex(index);
    SonelloAdjustmentCell cell = SonelloAdjustmentCell::forItem(*controller, item);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // Cells with no slider show centred text, elided at the right within 6 px margins. Error text
    // is orange and the other kinds use the placeholder colour, while a selected row uses the
    // highlighted-text colour for both.
    if (cell.kind != SonelloAdjustmentCell::Slider) {
        QColor colour = pal.color(QPalette::PlaceholderText);
        if (cell.kind == SonelloAdjustmentCell::ErrorText) colour = QColor::fromRgbF(0.92f, 0.56f, 0.21f);
        if (selected) colour = pal.color(QPalette::HighlightedText);
        painter->setPen(colour);
        const QRect text = option.rect.adjusted(6, 0, -6, 0);
        painter->drawText(text, Qt::AlignCenter, option.fontMetrics.elidedText(toQString(cell.text), Qt::ElideRight, text.width()));
        painter->restore();
        return;
    }

    // Items are compared by pointer, so only the row whose slider the view is dragging shows the
    // dragged value.
    const bool dragging = _view->isDraggingSlider() && _view->draggedItem() == item;
    if (dragging) {
        cell.hasValue = true;
        cell.value = _view->draggedValue();
    }
    const QRect track = TracksView::sliderTrackRect(option.rect);
    const QColor ink = selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
    QColor groove = ink;
    // The groove is the ink colour at 35% alpha when enabled and 18% when disabled; the 0 dB line
    // below reuses that colour.
    groove.setAlphaF(cell.enabled ? 0.35f : 0.18f);
    QPainterPath path;
    path.addRoundedRect(QRectF(track), 2, 2);
    painter->fillPath(path, groove);
    // The 0 dB mark.
    const int zero = TracksView::xForValue(option.rect, 0.0);
    painter->setPen(QPen(groove, 1));
    painter->drawLine(zero, track.top() - 3, zero, track.bottom() + 3);

    if (cell.hasIndicator) {
        // The suggested value: a small triangle under the groove.
        const int x = TracksView::xForValue(option.rect, cell.indicator);
        QPainterPath mark;
        mark.moveTo(x, track.bottom() + 1);
        mark.lineTo(x - 4, track.bottom() + 6);
        mark.lineTo(x + 4, track.bottom() + 6);
        mark.closeSubpath();
        painter->fillPath(mark, selected ? ink : QColor(0x2e, 0x8b, 0x57));
    }
    if (cell.hasValue) {
        const int x = TracksView::xForValue(option.rect, cell.value);
        // The knob radius is half the row height minus 3, kept within 4..7. A 20 px row gives 7, a
        // 16 px row gives 5, and a 10 px row gives 4.
        const int radius = std::max(4, std::min(option.rect.height() / 2 - 3, 7));
        QColor knob = cell.enabled ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
        if (selected) knob = pal.color(QPalette::HighlightedText);
        painter->setPen(QPen(pal.color(QPalette::Shadow), 0.6));
        painter->setBrush(knob);
        painter->drawEllipse(QPointF(x, track.center().y() + 0.5), radius, radius);
        // The value as text right of the slider.
        QColor textColour = ink;
        if (!cell.enabled && !selected) textColour = pal.color(QPalette::PlaceholderText);
        painter->setPen(textColour);
        // The value text runs from 4 px right of the track's end plus one knob radius to 4 px
        // inside the cell's right edge, and is right-aligned there.
        const QRect text(track.right() + radius + 4, option.rect.top(), option.rect.right() - track.right() - radius - 8,
                         option.rect.height());
        painter->drawText(text, Qt::AlignRight | Qt::AlignVCenter,
                          option.fontMetrics.elidedText(toQString(SonelloModel::dBStringForUI(cell.value)), Qt::ElideRight,
                                                        text.width()));
    }
    painter->restore();
}
