#pragma once

#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

class SonelloController;
class SonelloListItem;
class TracksModel;

// The tracks outline. Besides the usual outline it lets the user drag the
// decibel slider of a row in a manual group: each change selects the row
// and restarts a 0.15 s timer whose firing sends the shown value as a
// preview; releasing sends the final value. Return and Space play the
// selected track; every press, drag and wheel turn counts as the user's
// touch of the table.
class TracksView final : public QTreeView {
    Q_OBJECT
public:
    explicit TracksView(QWidget* parent = nullptr);
    void setController(const std::weak_ptr<SonelloController>& controller) { _controller = controller; }
    TracksModel* tracksModel() const;

    // While the user drags a slider: its row's item and the value shown.
    bool isDraggingSlider() const { return static_cast<bool>(_dragItem); }
    const std::shared_ptr<SonelloListItem>& draggedItem() const { return _dragItem; }
    double draggedValue() const { return _dragValue; }

    // The slider's track inside a cell (the delegate draws it there).
    static QRect sliderTrackRect(const QRect& cell);
    static double valueAtX(const QRect& cell, int x);
    static int xForValue(const QRect& cell, double value);

    static constexpr int previewDelayMilliseconds = 150;

    // Sent for a play gesture (double-click, Return, Space).
    std::function<void()> onPlay;
    // Sent when a slider value goes out (preview or final), for tests and the log.
    std::function<void(double value, bool isFinal)> onSliderValueSent;

protected:
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _privateSendSliderValue(bool isFinal);
    void _privateDragTo(int x);

    std::weak_ptr<SonelloController> _controller;
    std::shared_ptr<SonelloListItem> _dragItem;
    QRect _dragCell;
    QPersistentModelIndex _dragIndex;
    double _dragValue = 0.0;
    QTimer _previewTimer;
};
