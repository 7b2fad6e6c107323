/*
 * Checks the pure functions that turn a card's fitting height and an optional visible screen frame
 * into the panel's height, resize decision, frame, origin and input cap. Each test feeds numbers
 * in and compares the result with values worked out by hand. Without a screen, fixed bounds
 * replace the screen-derived ones.
 */
#include "Vellicor/Panel/PanelGeometry.h"

#include <gtest/gtest.h>

using Vellicor::PanelGeometry;

namespace {

// Half of this screen's height is 540.
const QRect screen1080(0, 0, 1920, 1080);
const QRect screenWithTopBar(0, 24, 1280, 776); // half visible height 388

TEST(PanelGeometryTest, TargetHeightFollowsTheContentWithinTheLimits) {
    struct Case {
        const char* name;
        int fitting;
        std::optional<QRect> frame;
        int expected;
    };
    // Targets are clamped between 88 and half the visible height, and that half wins over 88 on a
    // tiny screen (120 → 60). Halves round down (601 → 300). With no screen the range is 88 to
    // 400.
    const Case cases[] = {
        {"short content takes the minimum", 52, screen1080, 88},
        {"content between the limits", 300, screen1080, 300},
        {"tall content stops at half the visible height", 2000, screenWithTopBar, 388},
        {"half an odd height rounds down", 2000, QRect(0, 0, 800, 601), 300},
        {"a tiny screen's half height wins over the minimum", 40, QRect(0, 0, 300, 120), 60},
        {"no screen: at least the minimum", 10, std::nullopt, 88},
        {"no screen: at most 400", 900, std::nullopt, 400},
        {"no screen: in between", 250, std::nullopt, 250},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(PanelGeometry::targetHeight(testCase.fitting, testCase.frame), testCase.expected)
            << testCase.name;
    }
}

TEST(PanelGeometryTest, SmallShrinksWaitButEveryGrowthIsApplied) {
    // A shrink is applied only at 8 px or more. A growth of any size is applied.
    EXPECT_FALSE(PanelGeometry::needsResize(200, 200));
    EXPECT_FALSE(PanelGeometry::needsResize(200, 193)); // 7 smaller
    EXPECT_TRUE(PanelGeometry::needsResize(200, 192));  // 8 smaller
    EXPECT_TRUE(PanelGeometry::needsResize(200, 208));
    // Growing by less than the threshold still grows: the card's bottom would be cut off.
    EXPECT_TRUE(PanelGeometry::needsResize(200, 201));
}

TEST(PanelGeometryTest, ResizingKeepsTheTopEdgeAndTheWidth) {
    // Only the height changes and the top edge stays. The width is always reset to 640, even from
    // a 500-wide frame.
    const QRect resized = PanelGeometry::resizedFrame(QRect(300, 200, 640, 88), 250);
    EXPECT_EQ(resized, QRect(300, 200, 640, 250));
    EXPECT_EQ(PanelGeometry::resizedFrame(QRect(300, 200, 500, 300), 120).top(), 200);
    EXPECT_EQ(PanelGeometry::resizedFrame(QRect(300, 200, 500, 300), 120).width(), 640);
}

TEST(PanelGeometryTest, PanelIsCentredWithItsTopAQuarterDownTheVisibleFrame) {
    // x = left + (width − 640) / 2 and y = top + height / 4, so 1920×1080 gives (640, 270).
    EXPECT_EQ(PanelGeometry::panelOrigin(screen1080, QSize(640, 88)), QPoint(640, 270));
    // A visible frame below a top bar, and a second screen to the right.
    EXPECT_EQ(PanelGeometry::panelOrigin(screenWithTopBar, QSize(640, 300)), QPoint(320, 24 + 194));
    EXPECT_EQ(PanelGeometry::panelOrigin(QRect(1920, 0, 1280, 1024), QSize(640, 88)),
              QPoint(1920 + 320, 256));
}

TEST(PanelGeometryTest, MaximumInputHeight) {
    // The cap is half the visible height less 80, with a floor of 22: a 200 px screen gives 100 −
    // 80 = 20, raised to 22. Without a screen it is 320.
    EXPECT_EQ(PanelGeometry::maximumInputHeight(screen1080), 540 - 80);
    EXPECT_EQ(PanelGeometry::maximumInputHeight(QRect(0, 0, 400, 200)), 22);
    EXPECT_EQ(PanelGeometry::maximumInputHeight(std::nullopt), 320);
}

} // namespace
