#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include "Platform/KeyGrabs/FakeKeyGrabService.h"
#include "Platform/Shortcuts/InMemoryShortcutStore.h"
#include "Support/QtTestApplication.h"
#include "Support/RecordingLogger.h"
#include "Vellicor/Settings/SettingsWindowTestRig.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <gtest/gtest.h>

using namespace Vellicor;
using Platform::KeyboardShortcut;

namespace {

struct Fixture {
    Fixture() { TestSupport::qtApplication(); }

    Platform::InMemoryShortcutStore store;
    Platform::FakeKeyGrabService grabs;
    TestSupport::RecordingLogger logger;
    GlobalShortcutFacility facility{store, grabs, logger};
};

TEST(ShortcutRecorderTest, OnlyAChordWithACommandModifierOrAFunctionKeyIsRecorded) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<QString> recorded;
    };
    for (const Case& test : std::vector<Case>{
             {Qt::Key_Space, Qt::AltModifier, "Alt+Space"},
             {Qt::Key_E, Qt::ControlModifier | Qt::AltModifier, "Ctrl+Alt+E"},
             {Qt::Key_F5, Qt::NoModifier, "F5"},
             {Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "Ctrl+Shift+K"},
             {Qt::Key_A, Qt::NoModifier, std::nullopt},
             {Qt::Key_A, Qt::ShiftModifier, std::nullopt},
             {Qt::Key_Control, Qt::ControlModifier, std::nullopt},
             {Qt::Key_Alt, Qt::AltModifier, std::nullopt},
         }) {
        auto chord = ShortcutRecorderField::chordFromKeyPress(test.key, test.modifiers);
        EXPECT_EQ(chord ? std::optional(chord->portableText()) : std::nullopt, test.recorded)
            << QKeySequence(test.key).toString().toStdString();
    }
}

// Grabs are released while the field records; the first chord ends recording, later keys go to
// nobody; the facility grabs the new chord at once.
TEST(ShortcutRecorderTest, RecordingReleasesTheGrabsAndKeepsTheFirstChordOnly) {
    Fixture f;
    auto listening = f.facility.onKeyDown("toggleVellicor", [] {});
    f.store.setShortcut("toggleVellicor", KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});
    ShortcutRecorder recorder("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    recorder.show();
    EXPECT_EQ(recorder.field()->text(), "Alt+Space");

    recorder.field()->setFocus();
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Return);
    EXPECT_TRUE(recorder.field()->isRecording());
    EXPECT_TRUE(f.grabs.isSuspended());
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Q); // not a chord: still recording
    EXPECT_TRUE(recorder.field()->isRecording());
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(recorder.field()->isRecording());
    EXPECT_FALSE(f.grabs.isSuspended());
    EXPECT_EQ(f.store.shortcut("toggleVellicor"),
              (KeyboardShortcut{Qt::Key_J, Qt::ControlModifier | Qt::AltModifier}));
    EXPECT_EQ(recorder.field()->text(), "Ctrl+Alt+J");
    EXPECT_EQ(f.grabs.combination("toggleVellicor"),
              QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_J));

    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Return);
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Escape);
    EXPECT_FALSE(recorder.field()->isRecording());
    EXPECT_TRUE(f.store.shortcut("toggleVellicor")) << "Escape changes nothing";
    SettingsTestRig::pressKey(recorder.field(), Qt::Key_Backspace);
    EXPECT_FALSE(f.store.shortcut("toggleVellicor"));
    EXPECT_EQ(recorder.field()->text(), "");
}

TEST(ShortcutRecorderTest, AShortcutHeldElsewhereIsShownInWordsUntilAnotherOneIsRecorded) {
    Fixture f;
    auto listening = f.facility.onKeyDown("toggleVellicor", [] {});
    f.grabs.holdElsewhere(QKeyCombination(Qt::AltModifier, Qt::Key_Space));
    f.store.setShortcut("toggleVellicor", KeyboardShortcut{Qt::Key_Space, Qt::AltModifier});
    ShortcutRecorder recorder("toggleVellicor", f.store, &f.facility, "Show Vellicor shortcut");
    EXPECT_EQ(recorder.problemText(), "Alt+Space: Another program already uses this shortcut.");
    EXPECT_EQ(recorder.problemLabel()->accessibleName(), recorder.problemText());

    recorder.record({Qt::Key_Space, Qt::ControlModifier | Qt::AltModifier});
    EXPECT_EQ(recorder.problemText(), "");
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), Platform::KeyGrabStatus::active);

    // Recording the held one again after its holder let go works at once.
    f.grabs.releaseElsewhere(QKeyCombination(Qt::AltModifier, Qt::Key_Space));
    recorder.record({Qt::Key_Space, Qt::AltModifier});
    EXPECT_EQ(recorder.problemText(), "");
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), Platform::KeyGrabStatus::active);
}

} // namespace
