/*
 * Builds what the adjustment column shows for one row, using the selected group's options and the
 * model's status library. A track row first decides whether an error or not-analyzed text replaces
 * the slider, then takes the stored dB change for the current player version. An album row takes
 * its album's record and stored change. Either kind of row then gets an indicator from the
 * analysis gain, the preferred perceived loudness and, in automatic mode, the group's extra
 * loudness.
 */
#include "portable/presentation/SonelloAdjustmentCell.h"

#include "portable/control/SonelloController.h"
#include "portable/library/iTunesTrack.h"
#include "portable/model/SonelloAlbum.h"
#include "portable/model/SonelloGroup.h"
#include "portable/model/SonelloLibrary.h"
#include "portable/model/SonelloModel.h"
#include "portable/model/SonelloOptions.h"
#include "portable/model/SonelloPreferences.h"
#include "portable/model/SonelloStatus.h"
#include "portable/model/SonelloTrackStatus.h"
#include "portable/presentation/SonelloListItem.h"

SonelloAdjustmentCell SonelloAdjustmentCell::forItem(const SonelloController& controller,
                                                     const std::shared_ptr<SonelloListItem>& item) {
    SonelloAdjustmentCell cell;
    const std::shared_ptr<SonelloModel>& model = controller.model();
    const std::shared_ptr<SonelloGroup> group = controller.selectedGroup();
    // Without an item, a model, a selected group or a status library, the default cell is
    // returned: a disabled slider with no value and no indicator.
    if (!item || !model || !group || !model->statusLibrary()) return cell;
    SonelloLibrary& records = *model->statusLibrary();
    const std::shared_ptr<SonelloOptions> options = group->options();
    // When the group has no options, neither manual nor automatic holds.
    const bool manual = options && options->operationMode() == SonelloOptions::OperationModeManual;
    const bool automatic = options && options->operationMode() == SonelloOptions::OperationModeAutomatic;

    std::shared_ptr<SonelloStatus> status;
    const std::shared_ptr<iTunesTrack> track = item->track();
    if (track) {
        const std::shared_ptr<SonelloTrackStatus> trackStatus = records.statusForTrack(track, false);
        status = trackStatus;
        if (trackStatus) {
            const bool analyzed = trackStatus->hasAnalyzingResult();
            const int32_t error = trackStatus->error();
            // A track counts as broken when its state is an error or its error code is a tag or
            // unsupported-file error.
            const bool broken = trackStatus->state() == SonelloStatus::StateError || error == SonelloStatus::ErrorTag ||
                                error == SonelloStatus::ErrorUnsupported;
            const bool processing = static_cast<bool>(controller.albumProcessor());
            // Text replaces the slider when the track is broken, or when it is unanalyzed outside
            // manual mode. This does not apply while an album processor exists and the track
            // already has a result. Example: automatic mode, no result and no error make the
            // condition true, and the branch below picks the not-analyzed text.
            if (((!manual && !analyzed) || broken) && !(processing && analyzed)) {
                // Error text is shown in manual mode, for an error state, or when a result exists.
                // Only an unanalyzed track outside manual mode whose state is not an error gets
                // the not-analyzed text, even when its error code is a tag error.
                if (manual || trackStatus->state() == SonelloStatus::StateError || analyzed) {
                    cell.kind = error == SonelloStatus::ErrorTag ? TagErrorText : ErrorText;
                    cell.text = trackStatus->localizedErrorString();
                } else {
                    cell.kind = NotAnalyzedText;
                    cell.text = SonelloStatus::localizedNotAnalyzedString();
                }
                return cell;
            }
        }
        double dB = 0.0;
        // A track with a record but no stored change keeps the disabled slider without a value.
        // Only manual mode enables the slider.
        if (trackStatus && records.dBChangeForTrack(track->persistentID(), dB, SonelloLibrary::currentPlayerVersion())) {
            cell.hasValue = true;
            cell.value = dB;
            cell.enabled = manual;
        }
    } else if (const std::shared_ptr<SonelloAlbum> album = item->album()) {
        status = records.statusForAlbum(album, false, true);
        // An album's slider is enabled in manual mode even when no change is stored for it.
        cell.enabled = manual;
        double dB = 0.0;
        if (records.dBChangeForAlbum(album, dB)) {
            cell.hasValue = true;
            cell.value = dB;
        }
    } else {
        return cell;
    }

    // Track and album rows both reach this point. An analysis result adds the indicator whether or
    // not a value was found.
    double gain = 0.0, peak = 0.0;
    if (status && status->analyzingResult(gain, peak)) {
        double target = model->preferences() ? model->preferences()->perceivedLoudness() : 89.0;
        // options is non-null here because automatic can only be true when options exist.
        if (automatic) target += options->additionalPerceivedLoudness();
        cell.hasIndicator = true;
        // Example: perceived loudness 92, extra loudness +1.5 and gain -4 give target 93.5 and
        // indicator 93.5 - 4 - 89 = 0.5 dB. With no preferences and no extra loudness, the
        // indicator equals the gain.
        cell.indicator = target + gain - 89.0;
        // A track without a value shows its suggestion on the knob too.
        if (track && !cell.hasValue) cell.value = cell.indicator;
    }
    return cell;
}
