/*
 * Keeps a single preferences window, tracked by a QPointer that Qt clears once the self-deleting
 * window is destroyed, and binds its controls to a shared SonelloPreferences object. Each
 * control's handler writes the new value into the preferences at once and restarts a single-shot
 * timer. The save to disk therefore happens saveDelayMs after the last change, or earlier through
 * closeEvent or firePendingTimers. The _updating flag separates the window writing its own
 * controls from changes made by the user. Changes that alter processing also emit
 * processingOptionsChanged, and the headphones box emits showHeadphonesChanged.
 */
#include "gui/PreferencesWindow.h"

#include "gui/GuiLocalizer.h"
#include "keloCore/Localization.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/processing/SonelloReplayGainWriter.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

// Null until the first showPreferences, and null again after the window closes and deletes itself.
QPointer<PreferencesWindow> PreferencesWindow::_instance;

namespace {

// Table name handed to the localizer for the whole window tree.
constexpr const char* kTable = "PreferencesLocalizable";

// A failed save is told once per session; the settings stay in effect in
// memory, and later saves still try.
bool saveFailureReported = false;

}  // namespace

PreferencesWindow* PreferencesWindow::showPreferences(std::shared_ptr<SonelloPreferences> preferences) {
    // The preferences argument is used only when a window is created; an existing window keeps the
    // object it was built with.
    if (!_instance) _instance = new PreferencesWindow(std::move(preferences));
    PreferencesWindow* window = _instance;
    // A hidden window is refreshed from the preferences and centred on its screen's available
    // area. A visible one keeps its place and state and is only raised.
    if (!window->isVisible()) {
        window->_privateUpdateFromPreferences();
        // The size is settled before reading the frame geometry, so the centring uses the final
        // size.
        window->adjustSize();
        if (QScreen* screen = window->screen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void PreferencesWindow::closePreferences() {
    // close() goes through closeEvent, so a pending change is saved before the window deletes
    // itself.
    if (_instance) _instance->close();
}

void PreferencesWindow::firePendingTimers() {
    // Saves only while the timer runs; with no pending change nothing is written.
    if (_instance && _instance->saveIsPending()) _instance->_privateSaveTimerFired();
}

PreferencesWindow* PreferencesWindow::instance() { return _instance; }

PreferencesWindow::PreferencesWindow(std::shared_ptr<SonelloPreferences> preferences)
    : QWidget(nullptr, Qt::Window), _preferences(std::move(preferences)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_Title", "PreferencesLocalizable")));

    _loudnessSlider = new QSlider(Qt::Horizontal, this);
    _loudnessSlider->setObjectName(QStringLiteral("loudnessSlider"));
    // The range is in tenths of a dB: 750 to 1050 for 75 to 105 dB. One arrow or page step is 10
    // tenths (one whole dB), and ticks mark every 5 dB.
    _loudnessSlider->setRange(minimumLoudness * 10, maximumLoudness * 10);
    _loudnessSlider->setSingleStep(10);
    _loudnessSlider->setPageStep(10);
    _loudnessSlider->setTickInterval(50);
    _loudnessSlider->setTickPosition(QSlider::TicksBelow);
    _loudnessSlider->setMinimumWidth(220);
    _loudnessLabel = new QLabel(this);
    _loudnessLabel->setObjectName(QStringLiteral("loudnessLabel"));
    // Sized for the widest text, so the slider does not shift as the number changes width.
    _loudnessLabel->setMinimumWidth(_loudnessLabel->fontMetrics().horizontalAdvance(QStringLiteral("100 dB  ")));

    _resetManualAdjustments = new QCheckBox(
        QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_ResetManualAdjustments", "PreferencesLocalizable")), this);
    _resetManualAdjustments->setObjectName(QStringLiteral("resetManualAdjustments"));
    _modifyComments =
        new QCheckBox(QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_ModifyComments", "PreferencesLocalizable")), this);
    _modifyComments->setObjectName(QStringLiteral("modifyComments"));
    _writeReplayGain =
        new QCheckBox(QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_WriteReplayGain", "PreferencesLocalizable")), this);
    _writeReplayGain->setObjectName(QStringLiteral("writeReplayGain"));
    _preventSleep =
        new QCheckBox(QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_PreventSleep", "PreferencesLocalizable")), this);
    _preventSleep->setObjectName(QStringLiteral("preventSleep"));
    _keepFileTimes =
        new QCheckBox(QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_KeepFileTimes", "PreferencesLocalizable")), this);
    _keepFileTimes->setObjectName(QStringLiteral("keepFileTimes"));
    _showHeadphones =
        new QCheckBox(QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_ShowHeadphones", "PreferencesLocalizable")), this);
    _showHeadphones->setObjectName(QStringLiteral("showHeadphones"));

    _startMode = new QComboBox(this);
    _startMode->setObjectName(QStringLiteral("startMode"));
    // The items' data are the selection modes of the start button, 0 to 3.
    _startMode->addItem(QStringLiteral(KELO_LOCALIZABLE_IN("|StartMode_All", "PreferencesLocalizable")), 0);
    _startMode->addItem(QStringLiteral(KELO_LOCALIZABLE_IN("|StartMode_Group", "PreferencesLocalizable")), 1);
    _startMode->addItem(QStringLiteral(KELO_LOCALIZABLE_IN("|StartMode_Selection", "PreferencesLocalizable")), 2);
    _startMode->addItem(QStringLiteral(KELO_LOCALIZABLE_IN("|StartMode_PlayerSelection", "PreferencesLocalizable")), 3);

    auto* sliderRow = new QHBoxLayout;
    sliderRow->addWidget(_loudnessSlider, 1);
    sliderRow->addWidget(_loudnessLabel);
    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_TargetLoudness", "PreferencesLocalizable")), this),
                 sliderRow);
    form->addRow(new QLabel(QStringLiteral(KELO_LOCALIZABLE_IN("|Preferences_StartButton", "PreferencesLocalizable")), this),
                 _startMode);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addSpacing(8);
    layout->addWidget(_resetManualAdjustments);
    layout->addWidget(_modifyComments);
    layout->addWidget(_writeReplayGain);
    layout->addWidget(_keepFileTimes);
    layout->addWidget(_preventSleep);
    layout->addWidget(_showHeadphones);
    // The window takes its size from the layout and cannot be resized by the user.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    GuiLocalizer::localizeWidgetTree(this, kTable);

    _saveTimer = new QTimer(this);
    // Single-shot and restarted by each change, so a run of changes, each within saveDelayMs of
    // the one before, makes one save.
    _saveTimer->setSingleShot(true);
    _saveTimer->setInterval(saveDelayMs);
    connect(_saveTimer, &QTimer::timeout, this, &PreferencesWindow::_privateSaveTimerFired);

    connect(_loudnessSlider, &QSlider::valueChanged, this, &PreferencesWindow::mainVolumeSliderChanged);
    connect(_resetManualAdjustments, &QCheckBox::toggled, this, &PreferencesWindow::resetManualAdjustmentsChanged);
    connect(_modifyComments, &QCheckBox::toggled, this, &PreferencesWindow::modifyCommentsChanged);
    connect(_writeReplayGain, &QCheckBox::toggled, this, &PreferencesWindow::writeReplayGainChanged);
    connect(_preventSleep, &QCheckBox::toggled, this, &PreferencesWindow::preventSleepChanged);
    connect(_keepFileTimes, &QCheckBox::toggled, this, &PreferencesWindow::keepFileTimesChanged);
    connect(_showHeadphones, &QCheckBox::toggled, this, &PreferencesWindow::headphonesChanged);
    // activated is sent for the user's choices only, not for the setCurrentIndex call in
    // _privateUpdateFromPreferences.
    connect(_startMode, &QComboBox::activated, this, &PreferencesWindow::startButtonModeChanged);

    // Fills the controls after the connections above exist; the _updating guard keeps this from
    // counting as a user change.
    _privateUpdateFromPreferences();
}

bool PreferencesWindow::saveIsPending() const { return _saveTimer->isActive(); }

void PreferencesWindow::_privateUpdateFromPreferences() {
    // Setting the controls here is not a change made by the user.
    _updating = true;
    // A stored 92.6 dB rounds to 93 and puts the slider at 930.
    const int dB = static_cast<int>(std::lround(_preferences->perceivedLoudness()));
    _loudnessSlider->setValue(dB * 10);
    _privateShowLoudness(dB);
    _resetManualAdjustments->setChecked(_preferences->resetManualAdjustments());
    _modifyComments->setChecked(_preferences->modifyComments());
    // Unset, the library's kind decides (on for a folder of music).
    _writeReplayGain->setChecked(SonelloReplayGainWriter::enabled(*_preferences, SonelloModel::currentModel()));
    _preventSleep->setChecked(_preferences->preventSleep());
    _keepFileTimes->setChecked(_preferences->keepFileTimes());
    _showHeadphones->setChecked(_preferences->showHeadphones());
    // A mode not chosen yet (negative) shows as the first item.
    const int index = _startMode->findData(std::max<int>(0, _preferences->startButtonMode()));
    // If the stored mode matches no item, findData gives -1 and the first item is shown.
    _startMode->setCurrentIndex(index < 0 ? 0 : index);
    _updating = false;
}

void PreferencesWindow::_privateShowLoudness(int dB) { _loudnessLabel->setText(QStringLiteral("%1 dB").arg(dB)); }

void PreferencesWindow::mainVolumeSliderChanged(int tenths) {
    if (_updating) return;
    // Whole dB, halves away from zero.
    const int dB = static_cast<int>(std::lround(tenths / 10.0));
    // Example: 925 tenths gives 92.5, rounded to 93. If 93 dB is already stored, the label is
    // refreshed but nothing is saved or emitted.
    const bool changed = _preferences->perceivedLoudness() != static_cast<double>(dB);
    _privateShowLoudness(dB);
    if (!changed) return;
    _preferences->setPerceivedLoudness(dB);
    _privateStartSaveTimer();
    // Sent after the in-memory value changes, so listeners read the new loudness; the disk save
    // still waits for the timer.
    emit processingOptionsChanged();
}

void PreferencesWindow::resetManualAdjustmentsChanged(bool on) {
    if (_updating) return;
    _preferences->setResetManualAdjustments(on);
    _privateStartSaveTimer();
    emit processingOptionsChanged();
}

void PreferencesWindow::writeReplayGainChanged(bool on) {
    if (_updating) return;
    // Only saved: unlike loudness and reset, this option emits no signal.
    _preferences->setWriteReplayGain(on);
    _privateStartSaveTimer();
}

void PreferencesWindow::modifyCommentsChanged(bool on) {
    if (_updating) return;
    // Turning the marker on needs no confirmation.
    if (on) {
        _preferences->setModifyComments(true);
        _privateStartSaveTimer();
        emit processingOptionsChanged();
        return;
    }
    // Switching the marker off is asked first: tracks processed without it
    // can't be told apart later.
    auto* sheet = new QMessageBox(QMessageBox::Warning, GuiLocalizer::text(KELO_LOCALIZABLE("NotModifyCommentsTitle")),
                                  GuiLocalizer::text(KELO_LOCALIZABLE("NotModifyCommentsText")), QMessageBox::NoButton, this);
    sheet->setObjectName(QStringLiteral("notModifyCommentsSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal and opened with open(), so this handler returns at once and the answer arrives
    // through finished. Meanwhile the box already shows unchecked.
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setTextFormat(Qt::PlainText);
    QPushButton* ok =
        sheet->addButton(GuiLocalizer::text(KELO_LOCALIZABLE("NotModifyComments_OK")), QMessageBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    QPushButton* cancel =
        sheet->addButton(GuiLocalizer::text(KELO_LOCALIZABLE("NotModifyComments_Cancel")), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    sheet->setDefaultButton(ok);
    // Escape counts as cancel and Return as OK.
    sheet->setEscapeButton(cancel);
    connect(sheet, &QMessageBox::finished, this, [this, sheet, ok](int) {
        // Only the OK button turns the option off. Cancel, Escape or any other way of closing the
        // sheet leaves the preference on.
        if (sheet->clickedButton() == ok) {
            _preferences->setModifyComments(false);
            _privateStartSaveTimer();
            emit processingOptionsChanged();
        } else {
            // Rereading the preferences checks the box again, under _updating, so no change
            // handler runs.
            _privateUpdateFromPreferences();
        }
    });
    sheet->open();
}

void PreferencesWindow::preventSleepChanged(bool on) {
    if (_updating) return;
    _preferences->setPreventSleep(on);
    _privateStartSaveTimer();
}

void PreferencesWindow::keepFileTimesChanged(bool on) {
    if (_updating) return;
    _preferences->setKeepFileTimes(on);
    _privateStartSaveTimer();
}

void PreferencesWindow::headphonesChanged(bool on) {
    if (_updating) return;
    _preferences->setShowHeadphones(on);
    _privateStartSaveTimer();
    // Sends the new state so listeners can apply it without waiting for the save.
    emit showHeadphonesChanged(on);
}

void PreferencesWindow::startButtonModeChanged(int index) {
    // activated can carry -1 when no item is chosen. The value stored is the item's data, not its
    // index.
    if (_updating || index < 0) return;
    _preferences->setStartButtonMode(static_cast<int16_t>(_startMode->itemData(index).toInt()));
    _privateStartSaveTimer();
}

void PreferencesWindow::_privateStartSaveTimer() { _saveTimer->start(); }

void PreferencesWindow::_privateSaveTimerFired() {
    // Stopped first, so a direct call from firePendingTimers leaves no save pending and
    // saveIsPending turns false.
    _saveTimer->stop();
    // A successful save, or a failure already shown this session, ends here; only the first
    // failure shows an alert.
    if (_preferences->save() || saveFailureReported) return;
    saveFailureReported = true;
    // The alert has no parent, so it outlives this window if it closes, and it deletes itself when
    // dismissed. The file path fills the message's first placeholder.
    auto* alert = new QMessageBox(QMessageBox::Warning, GuiLocalizer::text(KELO_LOCALIZABLE("PreferencesSaveFailed_Title")),
                                  GuiLocalizer::text(KELO_LOCALIZABLE("PreferencesSaveFailed_Message"))
                                      .arg(QString::fromStdString(_preferences->path().string())),
                                  QMessageBox::Ok, nullptr);
    alert->setObjectName(QStringLiteral("preferencesSaveFailedAlert"));
    // Plain text, so a path containing markup characters prints as is.
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->show();
}

void PreferencesWindow::closeEvent(QCloseEvent* event) {
    // Writes a pending change before the window is deleted on close.
    firePendingTimers();
    QWidget::closeEvent(event);
}
