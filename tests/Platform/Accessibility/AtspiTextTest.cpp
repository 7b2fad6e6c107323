#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Accessibility/TextOffsets.h"

#include <gtest/gtest.h>
#include <vector>

using namespace Platform;

namespace {

// Each toolkit reports its character count beside its text; the count tells which unit its
// offsets are in. The letter as a Qt editor and a GTK view hold it: 65 code points, 67 UTF-16 units.
TEST(TextOffsetsTest, TheCharacterCountTellsTheUnitOfEachObject) {
    const std::string letter = "Dear team \xF0\x9F\x98\x80 \xF0\x9F\x91\x8B,\n"
                               "Me and him goes to the harbour yesterday.\nThanks.\n";
    ASSERT_EQ(codePointCount(letter), 65);
    ASSERT_EQ(lengthIn(letter, TextUnit::utf16), 67);
    struct Case {
        const char* object;
        std::string text;
        std::int64_t count;
        std::optional<TextUnit> unit;
    };
    const std::vector<Case> cases{
        {"GTK, characters", letter, 65, TextUnit::codePoints},
        {"Qt, UTF-16 units", letter, 67, TextUnit::utf16},
        // Without a character beyond the BMP both units count alike: either reads the text right.
        {"either, accents and dashes", "caf\xC3\xA9 \xE2\x80\x94 it\xE2\x80\x99s", 11, TextUnit::codePoints},
        {"text changed between the reads", letter, 66, std::nullopt},
        {"empty", "", 0, TextUnit::codePoints},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.object);
        EXPECT_EQ(unitOfCount(each.text, each.count), each.unit);
    }
}

// The second line starts after the two emoji: offset 15 in code points, 17 in UTF-16 units.
TEST(TextOffsetsTest, OffsetsConvertBetweenTheObjectsUnitAndUtf16) {
    const std::string letter = "Dear team \xF0\x9F\x98\x80 \xF0\x9F\x91\x8B,\nMe and him";
    EXPECT_EQ(utf16OffsetOf(letter, 15, TextUnit::codePoints), 17);
    EXPECT_EQ(utf16OffsetOf(letter, 17, TextUnit::utf16), 17);
    EXPECT_EQ(offsetOfUtf16(letter, 17, TextUnit::codePoints), 15);
    EXPECT_EQ(offsetOfUtf16(letter, 17, TextUnit::utf16), 17);
    EXPECT_EQ(byteOffsetOf(letter, 15, TextUnit::codePoints), 21u);
    EXPECT_EQ(byteOffsetOf(letter, 17, TextUnit::utf16), 21u);
    EXPECT_EQ(byteOffsetOf(letter, 11, TextUnit::utf16), std::nullopt); // inside the first emoji
    EXPECT_EQ(offsetOfUtf16(letter, 11, TextUnit::codePoints), std::nullopt);
    EXPECT_EQ(byteOffsetOf(letter, lengthIn(letter, TextUnit::utf16), TextUnit::utf16), letter.size());
    EXPECT_EQ(utf16OffsetOf(letter, 26, TextUnit::codePoints), std::nullopt); // beyond the end
    EXPECT_EQ(byteOffsetOfCodePoint(letter, 11), 14u);
    EXPECT_EQ(codePointCount(letter), 25);
}

// A browser puts a U+FEFF after every character beyond the BMP so its offsets count UTF-16
// units: the padding goes, a U+FEFF of the text's own stays.
TEST(TextOffsetsTest, TheBrowsersPaddingAfterAstralCharactersIsDropped) {
    const std::string feff = "\xEF\xBB\xBF", grin = "\xF0\x9F\x98\x80", wave = "\xF0\x9F\x91\x8B";
    struct Case {
        const char* text;
        std::string padded;
        std::string plain;
    };
    const std::vector<Case> cases{
        {"after each emoji", "Dear team " + grin + feff + " " + wave + feff + ",",
         "Dear team " + grin + " " + wave + ","},
        {"the text's own", feff + "a" + feff + "\xC3\xA9" + feff, feff + "a" + feff + "\xC3\xA9" + feff},
        {"two in a row keep the second", grin + feff + feff, grin + feff},
        {"at the very end, cut", grin + "\xEF\xBB", grin + "\xEF\xBB"},
        {"no padding", "plain " + grin, "plain " + grin},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.text);
        EXPECT_EQ(withoutAstralPadding(each.padded), each.plain);
    }
    EXPECT_TRUE(holdsEmbeddedObject("a\xEF\xBF\xBC b"));
    EXPECT_FALSE(holdsEmbeddedObject("a " + grin));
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
