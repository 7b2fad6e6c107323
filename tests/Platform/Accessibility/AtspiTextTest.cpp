#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Accessibility/TextOffsets.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

TEST(TextOffsetsTest, CodePointsBecomeUtf16UnitsAcrossEmoji) {
    const std::string text = "Hi \xF0\x9F\x98\x80 w\xC3\xB6rld";
    EXPECT_EQ(utf16OffsetOfCodePoint(text, 3), 3);
    EXPECT_EQ(utf16OffsetOfCodePoint(text, 4), 5); // past the emoji: two units
    EXPECT_EQ(utf16OffsetOfCodePoint(text, 100), 11);
    EXPECT_EQ(codePointOffsetOfUtf16(text, 5), 4);
    EXPECT_EQ(codePointOffsetOfUtf16(text, 4), std::nullopt); // inside the surrogate pair
    EXPECT_EQ(codePointOffsetOfUtf16(text, 12), std::nullopt);
    EXPECT_EQ(byteOffsetOfCodePoint(text, 4), 7u);
    EXPECT_EQ(codePointCount(text), 10);
}

TEST(MenuShortcutTest, ReadsTheAcceleratorOfAKeyBinding) {
    auto copy = menuShortcutFromKeyBinding("c;<Alt>e:c;<Primary>c");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->key, "c");
    EXPECT_EQ(copy->modifiers, 0);
    EXPECT_EQ(menuShortcutFromKeyBinding("w;<Alt>f:w;<Primary><Shift>n")->modifiers,
              MenuItemModifiers::shift);
    EXPECT_EQ(menuShortcutFromKeyBinding("d;<Alt>e:d;Delete")->modifiers, MenuItemModifiers::noPrimary);
    EXPECT_EQ(menuShortcutFromKeyBinding("h;<Alt>f:e:h;"), std::nullopt);
}

} // namespace
