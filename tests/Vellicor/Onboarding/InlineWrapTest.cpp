/*
 * Tests InlineWrap, a layout that fills lines left to right like running text. Children sit
 * spacing (3) apart on a line, and lines sit lineSpacing (6) apart. The measure and place
 * functions are checked against tables of sizes. The same arithmetic is then checked through the
 * Qt layout methods on real widgets.
 */
#include "Vellicor/Onboarding/InlineWrap.h"

#include "Support/QtTestApplication.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace Vellicor;

namespace {

constexpr qreal spacing = 3;
constexpr qreal lineSpacing = 6;

// Builds children of the given widths that share one height, 17 by default.
std::vector<QSizeF> widths(std::initializer_list<qreal> values, qreal height = 17) {
    std::vector<QSizeF> sizes;
    for (qreal width : values) {
        sizes.emplace_back(width, height);
    }
    return sizes;
}

struct MeasureCase {
    const char* name;
    std::vector<QSizeF> sizes;
    // std::nullopt means the width is unbounded, so every child stays on one line.
    std::optional<qreal> width;
    QSizeF expected;
};

TEST(InlineWrapTest, MeasuresWrappedLinesLikeRunningText) {
    // Example: 40+3+40 = 83 fits in 100, but 83+3+40 = 126 does not, so the height is 17+6+17 =
    // 40. A wide child alone on its line gives 3×17 + 2×6 = 63. In the tall case the first line is
    // 22 high, and 22+6+17 = 45.
    const std::vector<MeasureCase> cases = {
        {"no children", {}, 100, {0, 0}},
        {"one child, no trailing spacing", widths({50}), 100, {50, 17}},
        {"40/40/40 in 100: two on the first line", widths({40, 40, 40}), 100, {83, 40}},
        {"unbounded width: one line", widths({40, 40, 40}), std::nullopt, {126, 17}},
        {"a child ending exactly at the edge stays", widths({40, 57}), 100, {100, 17}},
        {"one more point breaks the line", widths({40, 58}), 100, {58, 40}},
        {"a child wider than the line stands alone", widths({30, 150, 30}), 100, {150, 63}},
        {"the first child never moves down", widths({150}), 100, {150, 17}},
        {"a line is as high as its tallest child", {{30, 17}, {50, 22}, {90, 17}}, 100, {90, 45}},
    };
    for (const MeasureCase& c : cases) {
        EXPECT_EQ(InlineWrap::measure(c.sizes, c.width, spacing, lineSpacing), c.expected) << c.name;
    }
}

struct PlaceCase {
    const char* name;
    std::vector<QSizeF> sizes;
    QRectF bounds;
    std::vector<QPointF> expected;
};

TEST(InlineWrapTest, PlacesChildrenFromTheLeftEdgeAtTheTopOfTheirLine) {
    // For 40/40/40 at x 10, the second child starts at 10+40+3 = 53 and the third wraps to y
    // 20+17+6 = 43. In the tall case, 33+50+3 = 86 and 86+30 = 116 fits in 120, while adding 3+90
    // does not, so the last child goes to y 22+6 = 28.
    const std::vector<PlaceCase> cases = {
        {"no children", {}, {0, 0, 100, 50}, {}},
        {"one child", widths({50}), {10, 20, 100, 50}, {{10, 20}}},
        {"40/40/40 in 100", widths({40, 40, 40}), {10, 20, 100, 50}, {{10, 20}, {53, 20}, {10, 43}}},
        {"wide enough for one line", widths({40, 40, 40}), {0, 0, 1000, 50}, {{0, 0}, {43, 0}, {86, 0}}},
        {"a child wider than the line starts at the left edge",
         widths({30, 150, 30}),
         {5, 0, 100, 50},
         {{5, 0}, {5, 23}, {5, 46}}},
        // A key cap taller than the words beside it shares their top edge; the next line starts
        // below the key cap.
        {"tall child on a line",
         {{30, 17}, {50, 22}, {30, 17}, {90, 17}},
         {0, 0, 120, 80},
         {{0, 0}, {33, 0}, {86, 0}, {0, 28}}},
    };
    for (const PlaceCase& c : cases) {
        EXPECT_EQ(InlineWrap::place(c.sizes, c.bounds, spacing, lineSpacing), c.expected) << c.name;
    }
}

// As a Qt layout: children keep their ideal size, the height follows the width, and the placed
// geometry is the one computed above.
TEST(InlineWrapTest, AsALayoutItSetsItsWidgetsAndAnswersHeightForWidth) {
    TestSupport::qtApplication();
    QWidget host;
    // A layout given a parent widget becomes that widget's layout, so the host owns it.
    auto* wrap = new InlineWrap(spacing, lineSpacing, &host);
    std::vector<QWidget*> children;
    for (int index = 0; index < 3; ++index) {
        auto* child = new QWidget(&host);
        child->setFixedSize(40, 17);
        wrap->addWidget(child);
        children.push_back(child);
    }
    EXPECT_TRUE(host.hasHeightForWidth());
    // The size hint is the unbounded single line, 3×40 + 2×3 = 126 wide.
    EXPECT_EQ(wrap->sizeHint(), QSize(126, 17));
    EXPECT_EQ(wrap->heightForWidth(100), 40);
    EXPECT_EQ(wrap->heightForWidth(200), 17);
    // The minimum is the widest child by one line's height.
    EXPECT_EQ(wrap->minimumSize(), QSize(40, 17));

    wrap->setGeometry(QRect(0, 0, 100, 40));
    EXPECT_EQ(children[0]->geometry(), QRect(0, 0, 40, 17));
    EXPECT_EQ(children[1]->geometry(), QRect(43, 0, 40, 17));
    EXPECT_EQ(children[2]->geometry(), QRect(0, 23, 40, 17));

    children[1]->hide(); // a hidden child takes no room
    wrap->setGeometry(QRect(0, 0, 100, 40));
    // With the middle child hidden, the third one moves up beside the first, at 40+3 = 43.
    EXPECT_EQ(children[2]->geometry(), QRect(43, 0, 40, 17));
}

} // namespace
