/*
 * Shows and edits the selected group's options in a two-row grid. The combo boxes carry the option
 * enum values as item data, so both directions look items up by value. Each widget signal goes
 * through one shared lambda that yields the group options controller only when a controller is set
 * and updateViews is not running. updateViews raises _updating while it writes widget state, so
 * the signals its own setValue and setChecked calls emit are not sent back as user changes. No
 * change is forwarded until setController has been called.
 */
#include "gui/GroupOptionsPanel.h"

#include "gui/QtStrings.h"
#include "portable/control/SonelloController.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/presentation/SonelloGroupOptionsController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QStandardItemModel>

#include <cmath>

namespace {
// Keys begin with '|' and are looked up in the "WindowLocalizable" table.
QString windowString(const char* key) { return localizedQ(key, "WindowLocalizable"); }
}  // namespace

GroupOptionsPanel::GroupOptionsPanel(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(6);

    _operationLabel = new QLabel(windowString("|Operation Mode:"), this);
    _operationMode = new QComboBox(this);
    _operationMode->setObjectName(QStringLiteral("operationMode"));
    // Handlers and updateViews find items by this data, not by position, so the order of items can
    // change freely.
    _operationMode->addItem(windowString("|Automatic"), SonelloOptions::OperationModeAutomatic);
    _operationMode->addItem(windowString("|Manual"), SonelloOptions::OperationModeManual);
    _operationMode->addItem(windowString("|Ignore"), SonelloOptions::OperationModeIgnore);
    _operationLabel->setBuddy(_operationMode);

    _albumLabel = new QLabel(windowString("|Album Mode:"), this);
    _albumMode = new QComboBox(this);
    _albumMode->setObjectName(QStringLiteral("albumMode"));
    _albumMode->addItem(windowString("|Single Tracks"), SonelloOptions::AlbumModeTracks);
    _albumMode->addItem(windowString("|Albums Split by Grouping"), SonelloOptions::AlbumModeGrouping);
    _albumMode->addItem(windowString("|Albums"), SonelloOptions::AlbumModeAlbums);
    _albumMode->addItem(windowString("|Whole Group as One Album"), SonelloOptions::AlbumModeManual);
    _albumLabel->setBuddy(_albumMode);

    _loudnessLabel = new QLabel(windowString("|Additional Loudness:"), this);
    _loudness = new QSlider(Qt::Horizontal, this);
    _loudness->setObjectName(QStringLiteral("additionalLoudness"));
    // The range -100 to 100 tenths is -10.0 to +10.0 dB; an arrow step is 0.1 dB and a page step 1
    // dB.
    _loudness->setRange(-loudnessRangeTenths, loudnessRangeTenths);
    _loudness->setSingleStep(1);
    _loudness->setPageStep(10);
    _loudness->setMinimumWidth(120);
    _loudnessValue = new QLabel(this);
    // Wide enough for the widest text plus 4 pixels, so the label keeps its width as the value
    // changes.
    _loudnessValue->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("+10.0 dB")) + 4);
    _loudnessValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    _gapless = new QCheckBox(windowString("|Gapless Albums Always as Albums"), this);
    _gapless->setObjectName(QStringLiteral("gaplessAlways"));
    _compilations = new QCheckBox(windowString("|Compilations Not as Albums"), this);
    _compilations->setObjectName(QStringLiteral("compilationsNot"));
    _multipleCDs = new QCheckBox(windowString("|Combine Multiple CD Albums"), this);
    _multipleCDs->setObjectName(QStringLiteral("multipleCDs"));

    grid->addWidget(_operationLabel, 0, 0, Qt::AlignRight);
    grid->addWidget(_operationMode, 0, 1);
    grid->addWidget(_loudnessLabel, 0, 2, Qt::AlignRight);
    grid->addWidget(_loudness, 0, 3);
    grid->addWidget(_loudnessValue, 0, 4);
    grid->addWidget(_albumLabel, 1, 0, Qt::AlignRight);
    grid->addWidget(_albumMode, 1, 1);
    auto* boxes = new QVBoxLayout();
    boxes->setSpacing(2);
    boxes->addWidget(_gapless);
    boxes->addWidget(_compilations);
    boxes->addWidget(_multipleCDs);
    // The three check boxes share row 1, spanning columns 2 to 4, below the loudness controls.
    grid->addLayout(boxes, 1, 2, 1, 3);
    // Only the slider's column takes extra width.
    grid->setColumnStretch(3, 1);

    // Returns null when the controller is gone or while updateViews writes the widgets, and every
    // handler then does nothing.
    auto options = [this] {
        auto controller = _controller.lock();
        return controller && !_updating ? controller->groupOptionsController() : nullptr;
    };
    // activated fires only on a user's choice; valueChanged and toggled below also fire on
    // programmatic changes, which the _updating check inside options() covers.
    connect(_operationMode, qOverload<int>(&QComboBox::activated), this, [this, options](int index) {
        if (auto panel = options()) panel->changeOperationMode(static_cast<int16_t>(_operationMode->itemData(index).toInt()));
    });
    connect(_albumMode, qOverload<int>(&QComboBox::activated), this, [this, options](int index) {
        if (auto panel = options()) panel->changeAlbumMode(static_cast<int16_t>(_albumMode->itemData(index).toInt()));
    });
    connect(_loudness, &QSlider::valueChanged, this, [options](int tenths) {
        // The slider works in tenths: a position of 25 sends 2.5 dB.
        if (auto panel = options()) panel->changeAdditionalAdjustment(tenths / 10.0);
    });
    connect(_gapless, &QCheckBox::toggled, this, [options](bool on) {
        if (auto panel = options()) panel->changeGaplessAlways(on);
    });
    connect(_compilations, &QCheckBox::toggled, this, [options](bool on) {
        if (auto panel = options()) panel->changeCompilationsNot(on);
    });
    connect(_multipleCDs, &QCheckBox::toggled, this, [options](bool on) {
        if (auto panel = options()) panel->changeMultipleCDAlbums(on);
    });
}

void GroupOptionsPanel::updateViews() {
    auto controller = _controller.lock();
    std::shared_ptr<SonelloGroup> group = controller ? controller->selectedGroup() : nullptr;
    std::shared_ptr<SonelloOptions> options = group ? group->options() : nullptr;
    // Without a controller, a selected group or its options, the widgets keep what they last
    // showed.
    if (!options) return;
    // There is no early return between here and the reset at the end, so the flag always drops
    // again.
    _updating = true;
    const bool idle = !controller->isBusy();

    // A value missing from the items gives -1 from findData, which leaves the combo box with no
    // selection.
    _operationMode->setCurrentIndex(_operationMode->findData(static_cast<int>(options->operationMode())));
    _operationMode->setEnabled(idle);
    _operationLabel->setEnabled(idle);

    const bool loudnessOn = idle && options->additionalPerceivedLoudnessEnabledInGUI();
    const double loudness = options->additionalPerceivedLoudnessForGUI();
    // Rounded to tenths: 2.46 dB gives lround(24.6) = 25; the label below still formats the
    // unrounded 2.46. QSlider clamps values beyond ±10 dB to the ends.
    _loudness->setValue(static_cast<int>(std::lround(loudness * 10.0)));
    _loudness->setEnabled(loudnessOn);
    _loudnessLabel->setEnabled(loudnessOn);
    _loudnessValue->setEnabled(loudnessOn);
    // The value text depends only on the option, not on being idle, so it stays visible while
    // busy; it is blank when the option disables loudness.
    _loudnessValue->setText(options->additionalPerceivedLoudnessEnabledInGUI()
                                ? toQString(SonelloModel::dBStringForUI(loudness))
                                : QString());

    const int albumMode = options->albumMode();
    // Single items can only be disabled through a QStandardItemModel, which is the combo box's own
    // model.
    if (auto* items = qobject_cast<QStandardItemModel*>(_albumMode->model())) {
        // The whole group as one album: not for the default group, unless it is so already.
        const int row = _albumMode->findData(static_cast<int>(SonelloOptions::AlbumModeManual));
        // If the value is missing, findData gives -1, item() gives null and nothing is disabled.
        if (QStandardItem* item = items->item(row))
            item->setEnabled(albumMode == SonelloOptions::AlbumModeManual || !group->isDefaultGroup());
    }
    _albumMode->setCurrentIndex(_albumMode->findData(albumMode));
    _albumMode->setEnabled(idle);
    _albumLabel->setEnabled(idle);

    _gapless->setChecked(options->gaplessAlwaysAlbumsForGUI());
    _gapless->setEnabled(idle && options->gaplessAlwaysAlbumsEnabledInGUI());
    _compilations->setChecked(options->compilationsNotAlbumsForGUI());
    _compilations->setEnabled(idle && options->compilationsNotAlbumsEnabledInGUI());
    _multipleCDs->setChecked(options->multipleCDAlbumsForGUI());
    _multipleCDs->setEnabled(idle && options->multipleCDAlbumsEnabledInGUI());
    // Reads the check box right after setChecked above, so it reflects the option: with single
    // tracks or grouping and gapless on, the gapless wording is shown.
    const bool gaplessTitle = (albumMode == SonelloOptions::AlbumModeTracks || albumMode == SonelloOptions::AlbumModeGrouping) &&
                              _gapless->isChecked();
    _multipleCDs->setText(gaplessTitle ? windowString("|Combine Gapless Multiple CD Albums") : windowString("|Combine Multiple CD Albums"));
    _updating = false;
}
