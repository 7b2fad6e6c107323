#include "Vellicor/Selection/ReplacementService.h"
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/SelectionTestRig.h"

#include <gtest/gtest.h>

using namespace Vellicor;
using Platform::KeyChord;
using TestSupport::bytes;
using TestSupport::SelectionTestRig;

namespace {

constexpr std::int32_t otherPid = 555;
const Platform::ClipboardSnapshot::Item userClipboard{{"text/plain;charset=utf-8", bytes("the user's text")},
                                                      {"image/png", bytes("png")}};

// Whose copy a change of the clipboard is, where the display can tell: the probe reads only the
// target's own copy, and a copy another program made while the probe waited is neither read nor
// overwritten. Each case: when the target copies (with its pid known or not) and when another
// program does, in seconds of the virtual clock after the first copy key.
TEST(SelectionClipboardOwnerTest, AChangeOwnedByAnotherProgramIsTheirs) {
    struct Case {
        const char* name;
        std::optional<double> targetCopies;
        bool targetKnown; // the display shows the target as the owner
        std::optional<double> otherCopies;
        std::optional<std::string> expected;
        std::string clipboardAfter;
    };
    const std::vector<Case> cases{
        {"another program copies; the target ignores the keys", {}, true, 0.05, {}, "another program's copy"},
        {"another program copies after focus went back", {}, true, 0.3, {}, "another program's copy"},
        {"the target copies, then another program", 0.02, true, 0.06, "selected words",
         "another program's copy"},
        {"the target copies", 0.02, true, {}, "selected words", "the user's text"},
        {"the target copies, the owner unknown", 0.02, false, {}, "selected words", "the user's text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        SelectionService service{rig.platform(), rig.classifier, rig.logger};
        rig.clipboard.writeAsOtherOwner(userClipboard, otherPid);
        bool scheduled = false;
        rig.keyboard.setHook([&](const KeyChord&) {
            if (scheduled) {
                return;
            }
            scheduled = true;
            if (c.targetCopies) {
                rig.clock.schedule(*c.targetCopies, [&] {
                    rig.clipboard.writeTextAsOtherOwner(
                        "selected words",
                        c.targetKnown ? std::optional(SelectionTestRig::editorPid) : std::nullopt);
                });
            }
            if (c.otherCopies) {
                rig.clock.schedule(*c.otherCopies, [&] {
                    rig.clipboard.writeTextAsOtherOwner("another program's copy", otherPid);
                });
            }
        });
        const auto copied = service.selectionViaClipboard(
            SelectionTestRig::editorPid, SelectionTestRig::ownPid, std::string("OWNER001"), "test", {});
        EXPECT_EQ(copied, c.expected);
        rig.clock.advance(1);
        EXPECT_EQ(rig.clipboard.text(), c.clipboardAfter);
    }
}

// A snapshot that could be read only in part is said in the log; the probe and the paste go on
// and put back what was read.
TEST(SelectionClipboardOwnerTest, AnIncompleteSnapshotIsLoggedAndWhatWasReadGoesBack) {
    SelectionTestRig rig;
    rig.clipboard.writeAsOtherOwner(userClipboard);
    rig.clipboard.setSnapshotsIncomplete("the owner went away while image/png was read");
    rig.copiesOnCtrlC("selected words");
    SelectionService service{rig.platform(), rig.classifier, rig.logger};
    EXPECT_EQ(service.selectionViaClipboard(SelectionTestRig::editorPid, SelectionTestRig::ownPid,
                                            std::string("OWNER002"), "test", {}),
              "selected words");
    EXPECT_TRUE(
        rig.logger.contains("INFO Selection clipboard [OWNER002] snapshot-incomplete reason=test formats=2 "
                            "cause=the owner went away while image/png was read"));
    EXPECT_EQ(rig.clipboard.snapshot().items, std::vector<Platform::ClipboardSnapshot::Item>{userClipboard});

    rig.clipboard.writeAsOtherOwner(userClipboard);
    ReplacementService replacement{rig.platform(), rig.classifier, rig.logger};
    EXPECT_TRUE(replacement.replaceSelection(
        SelectionContext{nullptr, "selected words", std::nullopt, SelectionTestRig::editorPid}, "answer"));
    EXPECT_TRUE(rig.logger.contains(
        "INFO Replacement: clipboard read only in part (the owner went away while image/png was read)."));
    rig.clock.advance(5);
    EXPECT_EQ(rig.clipboard.snapshot().items, std::vector<Platform::ClipboardSnapshot::Item>{userClipboard});
}

} // namespace
