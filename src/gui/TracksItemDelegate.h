#pragma once

#include <QIcon>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

class SonelloController;
class TracksView;

// Draws the tracks outline's own cells: the state (an image, or a pie of
// the progress while the row is at work) and the adjustment (the decibel
// slider with its suggestion mark, or the text that says why there is none).
class TracksItemDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    TracksItemDelegate(TracksView* view, QObject* parent = nullptr);
    void setController(const std::weak_ptr<SonelloController>& controller) { _controller = controller; }
    // The image of a state name that the status records give ("success", "warning_white", ...).
    void setStatusIconProvider(std::function<QIcon(const QString& name)> provider) { _statusIcon = std::move(provider); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void _privatePaintState(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
    void _privatePaintAdjustment(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;

    TracksView* _view;
    std::weak_ptr<SonelloController> _controller;
    std::function<QIcon(const QString&)> _statusIcon;
};
