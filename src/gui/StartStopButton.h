#pragma once

#include <QPushButton>
#include <QTimer>

class QMenu;

// The start/stop button. A click sends clicked(); while its menu is
// available, holding the press inside for 0.25 s (counted from the press or
// from re-entering the button) pops the menu up instead, and a secondary
// click shows it at once. While working it turns a gear and offers no menu.
class StartStopButton final : public QPushButton {
    Q_OBJECT
public:
    explicit StartStopButton(QWidget* parent = nullptr);

    void setDelayedMenu(QMenu* menu) { _menu = menu; }
    QMenu* delayedMenu() const { return _menu; }
    void setMenuActive(bool active) { _menuActive = active; }
    bool isMenuActive() const { return _menuActive && _menu; }
    void setAnimating(bool animating);
    bool isAnimating() const { return _animating; }

    static constexpr int menuDelayMilliseconds = 250;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _privateShowMenu();

    QMenu* _menu = nullptr;
    bool _menuActive = true;
    bool _animating = false;
    bool _pressInside = false;
    bool _menuShown = false;
    int _angle = 0;
    QTimer _menuTimer;
    QTimer _gearTimer;
};
