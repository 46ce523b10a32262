#pragma once

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class SonelloController;

// The selected group's options: operation mode, album mode, the additional
// loudness slider and the three album check boxes. It shows what the
// options say and hands every change to the group options controller.
class GroupOptionsPanel final : public QWidget {
    Q_OBJECT
public:
    explicit GroupOptionsPanel(QWidget* parent = nullptr);
    void setController(const std::weak_ptr<SonelloController>& controller) { _controller = controller; }

    // Shows the selected group's options; everything is disabled while busy.
    void updateViews();

    QComboBox* operationModeMenu() const { return _operationMode; }
    QComboBox* albumModeMenu() const { return _albumMode; }
    QSlider* loudnessSlider() const { return _loudness; }
    QLabel* loudnessValueLabel() const { return _loudnessValue; }
    QCheckBox* gaplessCheckBox() const { return _gapless; }
    QCheckBox* compilationsCheckBox() const { return _compilations; }
    QCheckBox* multipleCDCheckBox() const { return _multipleCDs; }

    // The loudness slider works in tenths of a decibel over this range.
    static constexpr int loudnessRangeTenths = 100;

private:
    std::weak_ptr<SonelloController> _controller;
    bool _updating = false;
    QComboBox* _operationMode;
    QComboBox* _albumMode;
    QLabel* _loudnessLabel;
    QSlider* _loudness;
    QLabel* _loudnessValue;
    QCheckBox* _gapless;
    QCheckBox* _compilations;
    QCheckBox* _multipleCDs;
    QLabel* _operationLabel;
    QLabel* _albumLabel;
};
