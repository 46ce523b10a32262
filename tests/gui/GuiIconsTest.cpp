/*
 * Renders GuiIcons' icons into images and measures them. Each named icon must be drawn at 16 and
 * 256 pixels, neither blank nor a filled square, and white exactly for the variants meant for
 * selected rows. The animation frames must differ from one another and from the application icon,
 * unknown names or indexes must give null icons, and selected and unselected group icons must
 * differ.
 */
#include "gui/GuiIcons.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

// Converting to ARGB32 gives every rendered pixmap the same format, so pixel reads and image
// comparisons don't depend on how the icon was painted.
QImage imageOf(const QIcon& icon, int size) { return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32); }

// How much of the square is painted, and whether every painted pixel is
// white (the variants drawn on a selected, coloured row must be).
struct Coverage {
    double painted = 0;
    bool onlyWhite = true;
};

Coverage coverageOf(const QImage& image) {
    Coverage c;
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor px = image.pixelColor(x, y);
            // Nearly transparent pixels, such as faint anti-aliased edges, don't count as painted.
            if (px.alpha() < 32) continue;
            ++painted;
            // A pixel counts as coloured when any channel is below 230, so off-white edge pixels
            // above that still pass as white.
            if (px.red() < 230 || px.green() < 230 || px.blue() < 230) c.onlyWhite = false;
        }
    // The fraction of the whole square that is painted: at 16 by 16, 40 painted pixels give 40 /
    // 256 ≈ 0.16.
    c.painted = double(painted) / (image.width() * image.height());
    return c;
}

TEST(GuiIcons, EveryNamedIconIsDrawnAtSmallAndLargeSizes) {
    struct Case {
        const char* what;
        QIcon icon;
        bool white;
    };
    const std::vector<Case> cases{
        {"application", GuiIcons::applicationIcon(), false},
        {"automatic", GuiIcons::groupIcon(SonelloOptions::OperationModeAutomatic, false), false},
        {"automatic selected", GuiIcons::groupIcon(SonelloOptions::OperationModeAutomatic, true), true},
        {"manual", GuiIcons::groupIcon(SonelloOptions::OperationModeManual, false), false},
        {"manual selected", GuiIcons::groupIcon(SonelloOptions::OperationModeManual, true), true},
        {"ignore", GuiIcons::groupIcon(SonelloOptions::OperationModeIgnore, false), false},
        {"ignore selected", GuiIcons::groupIcon(SonelloOptions::OperationModeIgnore, true), true},
        {"success", GuiIcons::statusIcon("success"), false},
        {"success_white", GuiIcons::statusIcon("success_white"), true},
        {"warning", GuiIcons::statusIcon("warning"), false},
        {"warning_white", GuiIcons::statusIcon("warning_white"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.icon.isNull());
        for (int size : {16, 256}) {
            const QImage image = imageOf(c.icon, size);
            // Checks that the pixmap was rendered at the full requested size, which the coverage
            // fraction relies on.
            ASSERT_EQ(image.width(), size);
            const Coverage cov = coverageOf(image);
            // At 16 pixels these bounds mean at least 21 and at most 243 of the 256 pixels are
            // painted.
            EXPECT_GT(cov.painted, 0.08) << "size " << size;  // something visible
            EXPECT_LT(cov.painted, 0.95) << "size " << size;  // a shape, not a filled square
            if (c.white) {
                EXPECT_TRUE(cov.onlyWhite) << "size " << size;
            }
            else EXPECT_FALSE(cov.onlyWhite) << "size " << size;
        }
    }
}

TEST(GuiIcons, AnimationFramesAreSixDistinctPictures) {
    std::vector<QImage> frames;
    for (int i = 0; i < GuiIcons::windowIconFrameCount; ++i) {
        const QIcon icon = GuiIcons::windowIconFrame(i);
        ASSERT_FALSE(icon.isNull()) << i;
        frames.push_back(imageOf(icon, 64));
    }
    for (size_t a = 0; a < frames.size(); ++a)
        for (size_t b = a + 1; b < frames.size(); ++b) EXPECT_NE(frames[a], frames[b]) << a << " vs " << b;
    EXPECT_NE(imageOf(GuiIcons::applicationIcon(), 64), frames[0]);
}

TEST(GuiIcons, UnknownNamesAndIndexesGiveNullIcons) {
    EXPECT_TRUE(GuiIcons::windowIconFrame(-1).isNull());
    EXPECT_TRUE(GuiIcons::windowIconFrame(GuiIcons::windowIconFrameCount).isNull());
    EXPECT_TRUE(GuiIcons::statusIcon(QString()).isNull());
    // Names are matched case-sensitively, and a relative path is not turned into an icon.
    EXPECT_TRUE(GuiIcons::statusIcon("Success").isNull());
    EXPECT_TRUE(GuiIcons::statusIcon("../sonello").isNull());
    // The mode is cast from a plain integer, which bypasses the enum's named values.
    EXPECT_TRUE(GuiIcons::groupIcon(static_cast<SonelloOptions::OperationMode>(7), false).isNull());
}

TEST(GuiIcons, SelectedAndUnselectedVariantsDiffer) {
    for (auto mode : {SonelloOptions::OperationModeAutomatic, SonelloOptions::OperationModeManual,
                      SonelloOptions::OperationModeIgnore})
        EXPECT_NE(imageOf(GuiIcons::groupIcon(mode, false), 32), imageOf(GuiIcons::groupIcon(mode, true), 32)) << mode;
}

}  // namespace

#include "GuiTestMain.h"
