/*
 * Exercises helpers that need no desktop: offsets between code points, UTF-16 units and bytes,
 * parent IDs from stat text, menu accelerators from key bindings, the fake clock's order of work,
 * and RTF reduced to its visible text.
 */
#include "Vellicor/SelectionPlatform.h"

#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Accessibility/TextOffsets.h"
#include "Platform/Clock/FakeClock.h"
#include "Platform/Processes/ProcProcessInspector.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace Platform;

namespace {

TEST(TextOffsetsTest, CodePointsBecomeUtf16UnitsAcrossEmoji) {
    const std::string text = "Hi \xF0\x9F\x98\x80 w\xC3\xB6rld";
    EXPECT_EQ(utf16OffsetOfCodePoint(text, 3), 3);
    EXPECT_EQ(utf16OffsetOfCodePoint(text, 4), 5); // past the emoji: two units
    // Offsets past the end stop at the whole text: 10 code points, one of them two units long,
    // give 11.
    EXPECT_EQ(utf16OffsetOfCodePoint(text, 100), 11);
    EXPECT_EQ(codePointOffsetOfUtf16(text, 5), 4);
    EXPECT_EQ(codePointOffsetOfUtf16(text, 4), std::nullopt); // inside the surrogate pair
    EXPECT_EQ(codePointOffsetOfUtf16(text, 12), std::nullopt);
    // Bytes count differently: three one-byte characters and the four-byte emoji put code point 4
    // at byte 7.
    EXPECT_EQ(byteOffsetOfCodePoint(text, 4), 7u);
    EXPECT_EQ(codePointCount(text), 10);
}

TEST(ProcProcessInspectorTest, ParsesStatAfterTheLastParenthesis) {
    EXPECT_EQ(parentProcessIDFromStat("1234 (a) b (c)) S 987 1234 0"), 987);
    EXPECT_EQ(parentProcessIDFromStat("1 (init) S 0 1 1"), 0);
    EXPECT_EQ(parentProcessIDFromStat("garbage"), std::nullopt);
    ProcProcessInspector& processes = ProcProcessInspector::shared();
    EXPECT_EQ(processes.parentProcessID(getpid()), getppid());
    EXPECT_TRUE(processes.isRunning(getpid()));
    EXPECT_TRUE(processes.executablePath(getpid()).has_value());
    EXPECT_FALSE(processes.isRunning(0));
}

TEST(MenuShortcutTest, ReadsTheAcceleratorOfAKeyBinding) {
    auto copy = menuShortcutFromKeyBinding("c;<Alt>e:c;<Primary>c");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->key, "c");
    // Only the accelerator after the last ';' is read, and its modifiers come out as a difference
    // from <Primary>: <Primary> alone gives 0, an added <Shift> gives shift, and none at all gives
    // noPrimary.
    EXPECT_EQ(copy->modifiers, 0);
    EXPECT_EQ(menuShortcutFromKeyBinding("w;<Alt>f:w;<Primary><Shift>n")->modifiers,
              MenuItemModifiers::shift);
    EXPECT_EQ(menuShortcutFromKeyBinding("d;<Alt>e:d;Delete")->modifiers, MenuItemModifiers::noPrimary);
    EXPECT_EQ(menuShortcutFromKeyBinding("h;<Alt>f:e:h;"), std::nullopt);
}

TEST(FakeClockTest, PauseRunsDueWorkInTimeOrder) {
    FakeClock clock;
    std::vector<int> order;
    // The 0.1 task schedules a follow-up 0.1 later, at 0.2, so pause(0.25) runs 1 and then 2 but
    // not the task due at 0.3.
    clock.schedule(0.3, [&] { order.push_back(3); });
    clock.schedule(0.1, [&] {
        order.push_back(1);
        clock.schedule(0.1, [&] { order.push_back(2); });
    });
    clock.pause(0.25);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_DOUBLE_EQ(clock.elapsed(), 0.25);
    // A negative pause moves no time; advancing 0.1 then reaches 0.35 and runs the 0.3 task.
    clock.pause(-1);
    EXPECT_DOUBLE_EQ(clock.elapsed(), 0.25);
    clock.advance(0.1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RichTextTest, RtfBecomesItsVisibleText) {
    EXPECT_EQ(
        Vellicor::plainTextFromRtf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}\\f0 Caf\\'e9 "
                                   "\\u8364? line\\par next\\}}"),
        "Caf\xC3\xA9 \xE2\x82\xAC line\nnext}");
}

} // namespace
