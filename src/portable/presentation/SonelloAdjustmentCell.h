#pragma once

#include "keloCore/String.h"

#include <memory>

class SonelloController;
class SonelloListItem;

// What the tracks table's adjustment column shows for one row: either a
// text (why there is nothing to adjust) or the decibel slider with its
// value, its enabled state and the suggested value's indicator. Every
// front end draws it from here. Main thread.
struct SonelloAdjustmentCell {
    enum Kind {
        Slider,
        // Texts, by the colour an unselected row gives them.
        ErrorText,     // orange
        TagErrorText,  // grey
        NotAnalyzedText,  // grey
    };

    Kind kind = Slider;
    kelo::String text;
    bool enabled = false;
    // The slider's value; without one it shows no knob.
    bool hasValue = false;
    double value = 0.0;
    // The suggested change (target + gain - 89), when an analysis result exists.
    bool hasIndicator = false;
    double indicator = 0.0;

    // The slider's range in dB (the table controller's sliderRangeDB either
    // way): beyond it the tag's values stop following.
    static constexpr double minimumDB = -18.0;
    static constexpr double maximumDB = 18.0;

    // The cell of the item's row in the selected group. A row without a
    // record shows a disabled slider without a value.
    static SonelloAdjustmentCell forItem(const SonelloController& controller,
                                         const std::shared_ptr<SonelloListItem>& item);
};
