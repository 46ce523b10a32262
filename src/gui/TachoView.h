#pragma once

#include <QWidget>

#include <memory>

class TachoController;

// The speedometer: a horizontal scale tape whose centre number is the
// displayed processing speed (times real time). It only reads the
// speedometer controller's displayed speed when it paints.
class TachoView final : public QWidget {
    Q_OBJECT
public:
    explicit TachoView(QWidget* parent = nullptr);
    void setTachoController(const std::shared_ptr<TachoController>& controller) { _controller = controller; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::weak_ptr<TachoController> _controller;
};
