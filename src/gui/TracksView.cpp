/*
 * Handles the tracks outline's input. A left press on an enabled slider cell in the adjustment
 * column starts a drag that bypasses the tree's own mouse handling. Each move maps the x position
 * to a decibel value, selects the row, redraws the cell and restarts the single-shot preview
 * timer; release stops the timer and sends the final value. The drag state (_dragItem, _dragCell,
 * _dragValue) is shared by the mouse handlers and the timer callback, and a set _dragItem is what
 * routes moves and releases to the drag code.
 */
#include "gui/TracksView.h"

#include "gui/TracksModel.h"
#include "portable/control/SonelloController.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/presentation/SonelloAdjustmentCell.h"
#include "portable/presentation/SonelloListItem.h"
#include "portable/presentation/SonelloTracksTableController.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

TracksView::TracksView(QWidget* parent) : QTreeView(parent) {
    _previewTimer.setSingleShot(true);
    _previewTimer.setInterval(previewDelayMilliseconds);
    // Sends the current value as a preview; because the timer is single-shot and restarted on
    // every move, a preview goes out only once the pointer has rested for the delay.
    connect(&_previewTimer, &QTimer::timeout, this, [this] { _privateSendSliderValue(false); });
}

TracksModel* TracksView::tracksModel() const { return qobject_cast<TracksModel*>(model()); }

QRect TracksView::sliderTrackRect(const QRect& cell) {
    // The right part of the cell holds the value as text.
    const int margin = std::max(8, cell.height() / 2);
    const int text = QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("+88.8 dB")) + 6;
    const int width = cell.width() - text - 2 * margin;
    return QRect(cell.left() + margin, cell.center().y() - 2, std::max(10, width), 4);
}

double TracksView::valueAtX(const QRect& cell, int x) {
    const QRect track = sliderTrackRect(cell);
    // Positions left or right of the track clamp to the range ends. With the track at left 10 and
    // 110 wide, x = 65 gives share 0.5, the midpoint between minimumDB and maximumDB; a result of
    // 3.46 dB becomes 3.5.
    const double share = std::clamp((x - track.left()) / static_cast<double>(std::max(1, track.width())), 0.0, 1.0);
    const double value = SonelloAdjustmentCell::minimumDB + share * (SonelloAdjustmentCell::maximumDB - SonelloAdjustmentCell::minimumDB);
    // Tenths of a decibel, as the adjustment is stored.
    return std::round(value * 10.0) / 10.0;
}

int TracksView::xForValue(const QRect& cell, double value) {
    const QRect track = sliderTrackRect(cell);
    // Inverse of valueAtX: out-of-range values are clamped, so they land on an end of the track.
    const double share = (std::clamp(value, SonelloAdjustmentCell::minimumDB, SonelloAdjustmentCell::maximumDB) -
                          SonelloAdjustmentCell::minimumDB) /
                         (SonelloAdjustmentCell::maximumDB - SonelloAdjustmentCell::minimumDB);
    return track.left() + static_cast<int>(std::lround(share * track.width()));
}

bool TracksView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
        if (auto controller = _controller.lock()) controller->userInteractionOnTables();
        break;
    case QEvent::MouseMove:
        // Hovering without a button held is not reported; only button drags count.
        if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton)
            if (auto controller = _controller.lock()) controller->userInteractionOnTables();
        break;
    default: break;
    }
    // The event always goes on to the tree, so reporting never changes its behaviour.
    return QTreeView::viewportEvent(event);
}

void TracksView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    auto controller = _controller.lock();
    if (controller && event->button() == Qt::LeftButton && index.isValid() &&
        index.column() == TracksModel::AdjustmentColumn) {
        std::shared_ptr<SonelloListItem> item = tracksModel()->itemForIndex(index);
        const SonelloAdjustmentCell cell = SonelloAdjustmentCell::forItem(*controller, item);
        // Disabled cells and non-slider cells fall through to the tree's normal press handling.
        if (cell.kind == SonelloAdjustmentCell::Slider && cell.enabled) {
            _dragItem = item;
            _dragIndex = index;
            _dragCell = visualRect(index);
            // A missing value starts at 0 dB, but the next call overwrites it with the value under
            // the press.
            _dragValue = cell.hasValue ? cell.value : 0.0;
            _privateDragTo(event->position().toPoint().x());
            // Skipping the base class keeps the tree from changing the selection itself;
            // _privateDragTo selects the row.
            return;
        }
    }
    QTreeView::mousePressEvent(event);
}

void TracksView::_privateDragTo(int x) {
    auto controller = _controller.lock();
    if (!controller || !_dragItem) return;
    _dragValue = valueAtX(_dragCell, x);
    // The row being set is the selected one.
    if (controller->tracksTableController()->selectedItems() != SonelloTracksTableController::Items{_dragItem})
        controller->tracksTableController()->setSelectedItems({_dragItem}, true);
    // The row is looked up again each time because selecting can move it; when it is not shown,
    // the old cell rectangle stays in use for mapping x.
    const QModelIndex now = tracksModel()->indexForItem(_dragItem);
    if (now.isValid()) {
        _dragCell = visualRect(now.siblingAtColumn(TracksModel::AdjustmentColumn));
        viewport()->update(_dragCell);
    }
    _previewTimer.start();
}

void TracksView::mouseMoveEvent(QMouseEvent* event) {
    if (_dragItem) {
        _privateDragTo(event->position().toPoint().x());
        return;
    }
    QTreeView::mouseMoveEvent(event);
}

void TracksView::mouseReleaseEvent(QMouseEvent* event) {
    if (_dragItem) {
        if (event->button() == Qt::LeftButton) {
            _privateDragTo(event->position().toPoint().x());
            // Stopping the timer before the final send keeps a pending preview from arriving after
            // the final value.
            _previewTimer.stop();
            _privateSendSliderValue(true);
            // Clearing the item ends the drag: later moves and releases go back to the tree.
            _dragItem.reset();
            viewport()->update();
        }
        // Releases of other buttons during a drag are swallowed and the drag goes on.
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void TracksView::_privateSendSliderValue(bool isFinal) {
    auto controller = _controller.lock();
    std::shared_ptr<SonelloListItem> item = _dragItem;
    if (!controller || !item) return;
    // What the row's slider sets is the core's rule (a track, or an album of several).
    const auto target = SonelloTracksTableController::sliderTargetForItem(item);
    // A row with neither target sends nothing, not even the callback.
    if (!target.track && !target.album) return;
    if (onSliderValueSent) onSliderValueSent(_dragValue, isFinal);
    controller->startManualAdjustment(target.album, target.track, _dragValue, isFinal);
}

void TracksView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Adjustment cells and albums of several tracks pass to the tree instead of playing.
    if (index.isValid() && index.column() != TracksModel::AdjustmentColumn && onPlay &&
        !tracksModel()->isMultipleTrackAlbumRow(index.siblingAtColumn(0))) {
        onPlay();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

void TracksView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Only an unmodified key plays; with any modifier the tree handles it.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && event->modifiers() == Qt::NoModifier) {
        // Held keys repeat; only the first press plays.
        if (!event->isAutoRepeat() && onPlay) onPlay();
        // Repeats are accepted too, so a held key never reaches the tree.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}
