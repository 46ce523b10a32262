/*
 * Tests the options view a group keeps over its "Options" dictionary. They cover the defaults an
 * empty dictionary gives and check that setters write through to the dictionary, so a second view
 * reads the same values. They also check the number and Boolean types stored, and that values of
 * the wrong type read as defaults. A table fixes which album checkboxes the panel shows and
 * enables for each album mode. The last test checks that the loudness offset appears only for
 * automatic groups.
 */
#include "portable/model/SonelloOptions.h"

#include "keloCore/Boolean.h"
#include "keloCore/Number.h"
#include "portable/model/SonelloGroup.h"

#include <gtest/gtest.h>

namespace {

using kelo::String;

// Creating a group from an empty dictionary is expected to add an empty "Options" dictionary to
// it, and options() returns a view over that same dictionary.
TEST(SonelloOptions, DefaultsAndStoredTypes) {
    kelo::MutableDictionary groupDictionary(0);
    auto group = SonelloGroup::create(groupDictionary, nullptr, false);
    auto options = group->options();
    // The group got an empty "Options" dictionary, and the view is over it.
    ASSERT_FALSE(groupDictionary.mutableDictionaryForKey(String("Options")).isNull());
    EXPECT_EQ(groupDictionary.dictionaryForKey(String("Options")).count(), 0);
    EXPECT_EQ(options->operationMode(), SonelloOptions::OperationModeAutomatic);
    EXPECT_EQ(options->albumMode(), SonelloOptions::AlbumModeTracks);
    EXPECT_EQ(options->additionalPerceivedLoudness(), 0.0);
    EXPECT_FALSE(options->gaplessAlwaysAlbums());
    EXPECT_FALSE(options->compilationsNotAlbums());
    EXPECT_TRUE(options->multipleCDAlbums());

    options->setOperationMode(SonelloOptions::OperationModeIgnore);
    options->setAlbumMode(SonelloOptions::AlbumModeGrouping);
    options->setAdditionalPerceivedLoudness(-1.5);
    options->setMultipleCDAlbums(false);
    options->setGaplessAlwaysAlbums(true);
    // A fresh view reads the group's dictionary again, so these checks prove the setters wrote
    // through rather than kept the values in the first view.
    auto again = group->options();
    EXPECT_EQ(again->operationMode(), SonelloOptions::OperationModeIgnore);
    EXPECT_EQ(again->albumMode(), SonelloOptions::AlbumModeGrouping);
    EXPECT_EQ(again->additionalPerceivedLoudness(), -1.5);
    EXPECT_FALSE(again->multipleCDAlbums());
    EXPECT_TRUE(again->gaplessAlwaysAlbums());
    // Stored the way the state file keeps them.
    kelo::Dictionary stored = groupDictionary.dictionaryForKey(String("Options"));
    // Both modes are stored as 16-bit integers and the loudness as a 64-bit real, while flags are
    // stored as Booleans rather than as numbers.
    EXPECT_EQ(stored.numberForKey(String("AlbumMode")).type(), kelo::NumberType::SInt16);
    EXPECT_EQ(stored.numberForKey(String("OperationMode")).type(), kelo::NumberType::SInt16);
    EXPECT_EQ(stored.numberForKey(String("AdditionalPerceivedLoudness")).type(), kelo::NumberType::Float64);
    EXPECT_FALSE(stored.get<kelo::Boolean>(String("MultipleCDAlbums")).isNull());
}

// Each key holds a value of the wrong kind, and each reads as its default: number 0 does not count
// as false, and the string "3" is not parsed as a number.
TEST(SonelloOptions, WrongTypesReadAsDefaults) {
    kelo::MutableDictionary raw(0);
    raw.add(String("AlbumMode"), kelo::Boolean(true));
    raw.add(String("MultipleCDAlbums"), kelo::Number(int32_t(0)));
    raw.add(String("AdditionalPerceivedLoudness"), String("3"));
    SonelloOptions options(raw);
    EXPECT_EQ(options.albumMode(), SonelloOptions::AlbumModeTracks);
    EXPECT_TRUE(options.multipleCDAlbums());
    EXPECT_EQ(options.additionalPerceivedLoudness(), 0.0);
}

// Each row gives the album mode and three stored flags, then the shown and enabled states of the
// gapless, compilations and multiple CD checkboxes.
TEST(SonelloOptions, PanelRules) {
    struct Case {
        int16_t mode;
        bool gapless, compilations, multipleCD;
        // expected: gapless shown/enabled, compilations shown/enabled, multiple CD shown/enabled
        bool gaplessGUI, gaplessEnabled, compilationsGUI, compilationsEnabled, multiGUI, multiEnabled;
    };
    // In mode 0 the gapless flag gates the others. With gapless off, neither other box shows
    // checked or is enabled. With it on, both are enabled and show their stored flags; the third
    // row, with both stored false, shows both unchecked but enabled. Mode 7 behaves like mode 3.
    // Mode -1 enables only gapless, and shows it unchecked even when it is stored true.
    const Case cases[] = {
        {0, false, true, true, false, true, false, false, false, false},
        {0, true, true, true, true, true, true, true, true, true},
        {0, true, false, false, true, true, false, true, false, true},
        {1, false, true, true, false, true, true, true, false, false},
        {1, true, true, true, true, true, true, true, true, true},
        {2, false, true, true, true, false, true, true, true, true},
        {2, false, false, false, true, false, false, true, false, true},
        {3, true, true, true, false, false, false, false, false, false},
        {-1, true, true, true, false, true, false, false, false, false},
        {7, true, true, true, false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Every case starts from its own empty dictionary, so no flag set by one row reaches the
        // next.
        SonelloOptions options(kelo::MutableDictionary(0));
        options.setAlbumMode(c.mode);
        options.setGaplessAlwaysAlbums(c.gapless);
        options.setCompilationsNotAlbums(c.compilations);
        options.setMultipleCDAlbums(c.multipleCD);
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " gapless " << c.gapless);
        EXPECT_EQ(options.gaplessAlwaysAlbumsForGUI(), c.gaplessGUI);
        EXPECT_EQ(options.gaplessAlwaysAlbumsEnabledInGUI(), c.gaplessEnabled);
        EXPECT_EQ(options.compilationsNotAlbumsForGUI(), c.compilationsGUI);
        EXPECT_EQ(options.compilationsNotAlbumsEnabledInGUI(), c.compilationsEnabled);
        EXPECT_EQ(options.multipleCDAlbumsForGUI(), c.multiGUI);
        EXPECT_EQ(options.multipleCDAlbumsEnabledInGUI(), c.multiEnabled);
    }
}

// Outside automatic mode the GUI reads 0.0 and disabled, while the stored offset of 2.5 is kept
// untouched.
TEST(SonelloOptions, LoudnessOnlyForAutomaticGroups) {
    SonelloOptions options(kelo::MutableDictionary(0));
    options.setAdditionalPerceivedLoudness(2.5);
    EXPECT_EQ(options.additionalPerceivedLoudnessForGUI(), 2.5);
    EXPECT_TRUE(options.additionalPerceivedLoudnessEnabledInGUI());
    options.setOperationMode(SonelloOptions::OperationModeManual);
    EXPECT_EQ(options.additionalPerceivedLoudnessForGUI(), 0.0);
    EXPECT_FALSE(options.additionalPerceivedLoudnessEnabledInGUI());
    EXPECT_EQ(options.additionalPerceivedLoudness(), 2.5);
}

}  // namespace
