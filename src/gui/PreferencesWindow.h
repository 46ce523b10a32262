#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QTimer;
class SonelloPreferences;

// The preferences window: the target loudness slider with its label, six
// check boxes and the start-mode pop-up, bound to the preferences. A change
// is kept in memory and saved 1 s after the last change, at once when the
// window closes, and at once when the application ends (firePendingTimers).
// One window at a time; asking again brings it to the front.
class PreferencesWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int saveDelayMs = 1000;
    // The slider moves in tenths of a dB; the stored value is whole dB.
    static constexpr int minimumLoudness = 75;
    static constexpr int maximumLoudness = 105;

    // Shows the window, creating it on the first request, and raises it.
    static PreferencesWindow* showPreferences(std::shared_ptr<SonelloPreferences> preferences);
    // Closes the window if it exists (saving a pending change).
    static void closePreferences();
    // Saves a pending change at once; for the end of the application.
    static void firePendingTimers();
    // The open window, or null.
    static PreferencesWindow* instance();

    bool saveIsPending() const;

signals:
    // The target loudness or the reset-adjustments option changed: the
    // tracks table shows adjustments for the new settings.
    void processingOptionsChanged();
    void showHeadphonesChanged(bool show);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit PreferencesWindow(std::shared_ptr<SonelloPreferences> preferences);
    void _privateUpdateFromPreferences();
    void _privateShowLoudness(int dB);
    void _privateStartSaveTimer();
    void _privateSaveTimerFired();

    void mainVolumeSliderChanged(int tenths);
    void resetManualAdjustmentsChanged(bool on);
    void modifyCommentsChanged(bool on);
    void writeReplayGainChanged(bool on);
    void preventSleepChanged(bool on);
    void keepFileTimesChanged(bool on);
    void headphonesChanged(bool on);
    void startButtonModeChanged(int index);

    std::shared_ptr<SonelloPreferences> _preferences;
    QSlider* _loudnessSlider = nullptr;
    QLabel* _loudnessLabel = nullptr;
    QCheckBox* _resetManualAdjustments = nullptr;
    QCheckBox* _modifyComments = nullptr;
    QCheckBox* _writeReplayGain = nullptr;
    QCheckBox* _preventSleep = nullptr;
    QCheckBox* _keepFileTimes = nullptr;
    QCheckBox* _showHeadphones = nullptr;
    QComboBox* _startMode = nullptr;
    QTimer* _saveTimer = nullptr;
    bool _updating = false;

    static QPointer<PreferencesWindow> _instance;
};
