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

// A snapshot that could be read only in part is said in the log; the probe goes on and puts back
// what was read. No paste is made over it: the paste's hand-back could put back only a part.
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
    const auto keysBefore = rig.keyboard.posted().size();
    EXPECT_FALSE(replacement.replaceSelection(
        SelectionContext{nullptr, "selected words", std::nullopt, SelectionTestRig::editorPid}, "answer"));
    EXPECT_TRUE(rig.logger.contains("INFO Replacement: clipboard read only in part (the owner went away "
                                    "while image/png was read); no paste."));
    EXPECT_EQ(rig.keyboard.posted().size(), keysBefore);
    rig.clock.advance(5);
    EXPECT_EQ(rig.clipboard.snapshot().items, std::vector<Platform::ClipboardSnapshot::Item>{userClipboard});
}

// The clipboard's owner is still there but did not give every format it offers: a synthetic
// copy over it would lose what did not come back for good, so the reading sends no copy keys,
// finds nothing through the copy and says why. An owner that went away has nothing more to lose:
// the reading goes on and puts back what was read.
TEST(SelectionClipboardOwnerTest, AClipboardSavedOnlyInPartIsLeftAloneWhileItsOwnerIsThere) {
    struct Case {
        const char* reason;
        bool ownerSilent;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"the owner did not answer for image/png", true, std::nullopt},
        {"the owner did not list its formats", true, std::nullopt},
        {"the owner went away while image/png was read", false, "selected words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        SelectionTestRig rig;
        rig.clipboard.writeAsOtherOwner(userClipboard, otherPid);
        rig.clipboard.setSnapshotsIncomplete(c.reason, c.ownerSilent);
        rig.copiesOnCtrlC("selected words");
        SelectionService service{rig.platform(), rig.classifier, rig.logger};
        const std::int64_t changes = rig.clipboard.changeCount();
        EXPECT_EQ(service.selectionViaClipboard(SelectionTestRig::editorPid, SelectionTestRig::ownPid,
                                                std::string("OWNER003"), "test", {}),
                  c.expected);
        rig.clock.advance(5);
        EXPECT_EQ(rig.clipboard.snapshot().items,
                  std::vector<Platform::ClipboardSnapshot::Item>{userClipboard});
        if (c.ownerSilent) {
            EXPECT_TRUE(rig.keyboard.posted().empty());
            EXPECT_EQ(rig.clipboard.changeCount(), changes);
            EXPECT_TRUE(rig.logger.contains(
                std::string("INFO Selection clipboard [OWNER003] copy-skipped reason=test target=pid=100 "
                            "bundle=mousepad cause=") +
                c.reason + "; the clipboard could not be saved whole and is left as it was"))
                << rig.logger.lines().back();
        }
    }
}

// A paste's answer waits on the clipboard until its target fetched it; a new reading or paste in
// that time first hands the user's clipboard back, or finds that the user's newer copy replaced
// the answer, and saves that: never our answer. So does quitting.
TEST(SelectionClipboardOwnerTest, APasteWaitingForItsTargetIsSettledBeforeTheNextSave) {
    struct Case {
        const char* name;
        bool targetFetches;
        // What happens 0.1 s after the paste's keys; the reading it runs, if any, gives this.
        std::function<std::optional<std::string>(SelectionTestRig&, SelectionService&, ReplacementService&)>
            next;
        std::optional<std::string> read;
        std::string userNewerCopy; // empty: the user's clipboard before the paste is what stays
    };
    auto reading = [](SelectionTestRig&, SelectionService& selection, ReplacementService&) {
        return selection.selectionViaClipboard(SelectionTestRig::editorPid, SelectionTestRig::ownPid,
                                               std::string("HANDOVER"), "test", {});
    };
    const std::vector<Case> cases{
        {"a reading before the target fetched the answer", false, reading, "selected words", ""},
        {"a second paste before the first was fetched", false,
         [](SelectionTestRig&, SelectionService&, ReplacementService& replacement) {
             EXPECT_FALSE(replacement.replaceSelection(
                 SelectionContext{nullptr, "", std::nullopt, SelectionTestRig::editorPid},
                 "the second answer"));
             return std::optional<std::string>();
         },
         std::nullopt, ""},
        {"quitting before the target fetched the answer", false,
         [](SelectionTestRig& rig, SelectionService&, ReplacementService&) {
             rig.lateCopies.finish();
             EXPECT_EQ(rig.clipboard.snapshot().items,
                       std::vector<Platform::ClipboardSnapshot::Item>{userClipboard});
             return std::optional<std::string>();
         },
         std::nullopt, ""},
        {"the user's own copy, then a reading", false,
         [&](SelectionTestRig& rig, SelectionService& selection, ReplacementService& replacement) {
             rig.clipboard.writeTextAsOtherOwner("the user's newer copy", otherPid);
             return reading(rig, selection, replacement);
         },
         "selected words", "the user's newer copy"},
        {"a reading once the target fetched the answer", true,
         [&](SelectionTestRig& rig, SelectionService& selection, ReplacementService& replacement) {
             rig.clock.advance(1);
             return reading(rig, selection, replacement);
         },
         "selected words", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        SelectionService selection{rig.platform(), rig.classifier, rig.logger};
        ReplacementService replacement{rig.platform(), rig.classifier, rig.logger};
        rig.clipboard.writeAsOtherOwner(userClipboard, otherPid);
        // What comes next happens while the paste still waits for its target: it runs on the
        // event loop that the wait turns.
        std::optional<std::optional<std::string>> read;
        int pastes = 0;
        rig.keyboard.setHook([&](const KeyChord& chord) {
            if (chord == KeyChord{true, false, false, "c"}) {
                rig.clock.schedule(0.02, [&] {
                    rig.clipboard.writeTextAsOtherOwner("selected words", SelectionTestRig::editorPid);
                });
            } else if (chord == KeyChord{true, false, false, "v"} && pastes++ == 0) {
                if (c.targetFetches) {
                    rig.clock.schedule(
                        0.01, [&] { rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8"); });
                }
                rig.clock.schedule(0.1, [&] { read = c.next(rig, selection, replacement); });
            }
        });
        const bool pasted = replacement.replaceSelection(
            SelectionContext{nullptr, "", std::nullopt, SelectionTestRig::editorPid}, "the answer");
        // Not written unless fetched; but once the user's copy replaced the answer, whether the
        // target took it can't be told.
        EXPECT_EQ(pasted, c.targetFetches || !c.userNewerCopy.empty());
        rig.clock.advance(0.1);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, c.read);
        rig.clock.advance(LateCopyGuard::watchLength + 5);
        if (c.userNewerCopy.empty()) {
            EXPECT_EQ(rig.clipboard.snapshot().items,
                      std::vector<Platform::ClipboardSnapshot::Item>{userClipboard})
                << rig.clipboard.text().value_or("");
        } else {
            EXPECT_EQ(rig.clipboard.text(), c.userNewerCopy);
        }
        EXPECT_EQ(rig.clock.pendingCount(), 0u);
    }
}

// A target answering every copy key late, and what the user does around the reading: the
// target's answers never stay, and what is the user's does. Times in seconds of the virtual
// clock after the reading's first copy key; the target answers each key 1.5 s after it.
TEST(SelectionClipboardOwnerTest, WhatTheUserDidAroundAReadingStaysTheUsers) {
    struct Case {
        const char* name;
        std::function<void(SelectionTestRig&)> before;                     // before the reading
        std::function<void(SelectionTestRig&, ReplacementService&)> after; // right after it
        double firstAnswer;
        std::optional<std::string> stays; // none: the user's clipboard
        const char* logged = nullptr;
    };
    auto none = [](SelectionTestRig&) {};
    auto nothing = [](SelectionTestRig&, ReplacementService&) {};
    const std::vector<Case> cases{
        {"nothing", none, nothing, 1.5, std::nullopt},
        {"the user's copy chord in the target just before; its answer lands during the reading",
         [](SelectionTestRig& rig) { rig.presses.copy(); }, nothing, 0.05, "selected words"},
        {"presses cannot be counted; the target copies after the reading",
         [](SelectionTestRig& rig) { rig.presses.breakConnection(); }, nothing, 1.5, "selected words",
         "INFO Selection clipboard presses-not-counted cause=the connection to the display broke; a "
         "clipboard "
         "change by a program read is kept as the user's own copy"},
        {"the panel's copy of the answer, then the late answer", none,
         [](SelectionTestRig& rig, ReplacementService&) { rig.clipboard.setText("the answer"); }, 1.5,
         "the answer"},
        {"a paste at once, the late answers landing during its hand-back", none,
         [](SelectionTestRig&, ReplacementService& replacement) {
             EXPECT_TRUE(replacement.replaceSelection(
                 SelectionContext{nullptr, "", std::nullopt, SelectionTestRig::editorPid},
                 "the pasted answer"));
         },
         1.5, std::nullopt,
         "INFO Selection clipboard late-copy-restored target=pid=100 bundle=mousepad during=paste"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        SelectionService selection{rig.platform(), rig.classifier, rig.logger};
        ReplacementService replacement{rig.platform(), rig.classifier, rig.logger};
        const Platform::UserPressCounting counting(rig.presses); // as the application counts throughout
        rig.clipboard.setOwnPid(SelectionTestRig::ownPid);       // as the display tells it
        rig.clipboard.writeAsOtherOwner(userClipboard, otherPid);
        int copyKeys = 0;
        rig.keyboard.setHook([&](const KeyChord& chord) {
            if (chord == KeyChord{true, false, false, "c"}) {
                rig.clock.schedule(copyKeys++ == 0 ? c.firstAnswer : 1.5, [&] {
                    rig.clipboard.writeTextAsOtherOwner("selected words", SelectionTestRig::editorPid);
                });
            } else if (chord == KeyChord{true, false, false, "v"}) { // as busy: it pastes after them
                rig.clock.schedule(2, [&] { rig.clipboard.fetchAsOtherProgram("text/plain;charset=utf-8"); });
            }
        });
        c.before(rig);
        selection.selectionViaClipboard(SelectionTestRig::editorPid, SelectionTestRig::ownPid,
                                        std::string("AROUND01"), "test", {});
        c.after(rig, replacement);
        rig.clock.advance(LateCopyGuard::watchLength + 5);
        if (c.stays) {
            EXPECT_EQ(rig.clipboard.text(), c.stays);
        } else {
            EXPECT_EQ(rig.clipboard.snapshot().items,
                      std::vector<Platform::ClipboardSnapshot::Item>{userClipboard})
                << rig.clipboard.text().value_or("");
        }
        if (c.logged) {
            EXPECT_FALSE(rig.linesStartingWith(c.logged).empty()) << rig.logger.lines().back();
        }
        EXPECT_LE(rig.linesStartingWith("INFO Selection clipboard presses-not-counted").size(), 1u);
        EXPECT_TRUE(rig.linesStartingWith("INFO Replacement: clipboard changed after the paste").empty());
    }
}

// The user's Ctrl+C in the target just before Alt+Space, whose answer lands during the reading:
// the user's own copy when made within a second before the press, however late the loaded
// desktop starts the reading after it; counted from the reading's start only where no press
// asked for it (the tray's menu). Times in milliseconds of the server's clock.
TEST(SelectionClipboardOwnerTest, TheLookBackCountsFromTheUsersPress) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        milliseconds copyBeforePress;
        milliseconds readingAfterPress;
        bool pressKnown;
        bool kept; // otherwise the user's clipboard comes back
    };
    const std::vector<Case> cases{
        {"a copy 0.8 s before the press, the reading 0.9 s after it", milliseconds(800), milliseconds(900),
         true, true},
        {"a copy 1.5 s before the press", milliseconds(1500), milliseconds(100), true, false},
        {"no press: a copy 0.3 s before the reading", milliseconds(200), milliseconds(100), false, true},
        {"no press: a copy 1.7 s before the reading", milliseconds(800), milliseconds(900), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelectionTestRig rig;
        SelectionService selection{rig.platform(), rig.classifier, rig.logger};
        const Platform::UserPressCounting counting(rig.presses);
        rig.clipboard.setOwnPid(SelectionTestRig::ownPid);
        rig.clipboard.writeAsOtherOwner(userClipboard, otherPid);
        // Busy with the user's copy, the target answers it as the reading starts, and no more.
        bool answered = false;
        rig.keyboard.setHook([&](const KeyChord& chord) {
            if (chord == KeyChord{true, false, false, "c"} && !std::exchange(answered, true)) {
                rig.clock.schedule(0.05, [&] {
                    rig.clipboard.writeTextAsOtherOwner("selected words", SelectionTestRig::editorPid);
                });
            }
        });
        rig.presses.copy();
        rig.presses.advance(c.copyBeforePress);
        const std::uint32_t press = rig.presses.serverTime();
        rig.presses.advance(c.readingAfterPress);
        selection.setUserPressTime(c.pressKnown ? press : 0);
        selection.selectionViaClipboard(SelectionTestRig::editorPid, SelectionTestRig::ownPid,
                                        std::string("LOOKBACK"), "test", {});
        rig.clock.advance(LateCopyGuard::watchLength + 5);
        if (c.kept) {
            EXPECT_EQ(rig.clipboard.text(), "selected words");
        } else {
            EXPECT_EQ(rig.clipboard.snapshot().items,
                      std::vector<Platform::ClipboardSnapshot::Item>{userClipboard})
                << rig.clipboard.text().value_or("");
        }
    }
}

} // namespace
