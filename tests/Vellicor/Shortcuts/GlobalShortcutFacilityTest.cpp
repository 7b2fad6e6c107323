#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include "Platform/KeyGrabs/FakeKeyGrabService.h"
#include "Platform/Shortcuts/InMemoryShortcutStore.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/RecordingLogger.h"

#include <gtest/gtest.h>
#include <thread>

using namespace Vellicor;
using Platform::KeyboardShortcut;
using Platform::KeyGrabStatus;

namespace {

const KeyboardShortcut altSpace{Qt::Key_Space, Qt::AltModifier};
const KeyboardShortcut ctrlAltE{Qt::Key_E, Qt::ControlModifier | Qt::AltModifier};
const KeyboardShortcut ctrlAltG{Qt::Key_G, Qt::ControlModifier | Qt::AltModifier};

struct Fixture {
    Fixture() { TestSupport::qtApplication(); }

    Platform::InMemoryShortcutStore store;
    Platform::FakeKeyGrabService grabs;
    TestSupport::RecordingLogger logger;
    GlobalShortcutFacility facility{store, grabs, logger};

    int press(const KeyboardShortcut& shortcut) { return grabs.press(shortcut.combination()); }
};

// A name is grabbed only while it has both a listener and a recorded shortcut, and listeners
// follow every change of the record without subscribing again.
TEST(GlobalShortcutFacilityTest, ListenersFollowTheRecordedShortcut) {
    Fixture f;
    int presses = 0;
    auto subscription = f.facility.onKeyDown("toggleVellicor", [&] { ++presses; });
    EXPECT_TRUE(f.grabs.ids().empty()) << "nothing recorded yet";
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), std::nullopt);

    f.facility.setShortcut("toggleVellicor", altSpace);
    EXPECT_EQ(f.press(altSpace), 1);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), KeyGrabStatus::active);

    f.facility.setShortcut("toggleVellicor", ctrlAltG);
    EXPECT_EQ(f.press(altSpace), 0);
    EXPECT_EQ(f.press(ctrlAltG), 1);
    EXPECT_EQ(presses, 2);

    f.facility.setShortcut("toggleVellicor", std::nullopt);
    EXPECT_TRUE(f.grabs.ids().empty());
    EXPECT_EQ(f.press(ctrlAltG), 0);

    // A shortcut recorded before anybody listens is grabbed when the first listener comes.
    f.store.setShortcut("userCommandShortcut_A", ctrlAltE);
    EXPECT_EQ(f.press(ctrlAltE), 0);
    int commandPresses = 0;
    auto command = f.facility.onKeyDown("userCommandShortcut_A", [&] { ++commandPresses; });
    EXPECT_EQ(f.press(ctrlAltE), 1);
    EXPECT_EQ(commandPresses, 1);
    EXPECT_EQ(f.logger.lines(),
              (std::vector<std::string>{
                  "INFO Global shortcut Alt+Space for \"toggleVellicor\" is active.",
                  "INFO Global shortcut Ctrl+Alt+G for \"toggleVellicor\" is active.",
                  "INFO Global shortcut Ctrl+Alt+E for \"userCommandShortcut_A\" is active.",
              }));
}

// The record may be changed on another thread (the settings store is shared); the grab follows
// once the event loop runs.
TEST(GlobalShortcutFacilityTest, RecordChangedOnAnotherThreadIsFollowed) {
    Fixture f;
    int presses = 0;
    auto subscription = f.facility.onKeyDown("toggleVellicor", [&] { ++presses; });
    std::thread writer([&] { f.store.setShortcut("toggleVellicor", altSpace); });
    writer.join();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return f.press(altSpace) == 1; }));
    EXPECT_EQ(presses, 1);
}

TEST(GlobalShortcutFacilityTest, EndingTheLastSubscriptionReleasesTheGrab) {
    Fixture f;
    f.store.setShortcut("toggleVellicor", altSpace);
    std::vector<std::string> calls;
    GlobalShortcutFacility::Subscription second;
    auto first = f.facility.onKeyDown("toggleVellicor", [&] {
        calls.push_back("first");
        second.cancel(); // a handler may end another subscription while a press is delivered
    });
    second = f.facility.onKeyDown("toggleVellicor", [&] { calls.push_back("second"); });
    EXPECT_TRUE(second.isActive());

    f.press(altSpace);
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    EXPECT_FALSE(second.isActive());
    EXPECT_EQ(f.grabs.ids().size(), 1u);

    {
        GlobalShortcutFacility::Subscription moved = std::move(first);
        EXPECT_FALSE(first.isActive());
        EXPECT_TRUE(moved.isActive());
    }
    EXPECT_TRUE(f.grabs.ids().empty());
    EXPECT_FALSE(f.facility.hasListeners("toggleVellicor"));
}

// Another program holding the combination (the window manager's Alt+Space) is logged once and
// reported; the other shortcuts keep working, and recording another combination recovers.
TEST(GlobalShortcutFacilityTest, CombinationHeldElsewhereIsLoggedAndReported) {
    Fixture f;
    std::vector<std::pair<QString, KeyGrabStatus>> reported;
    QObject::connect(&f.facility, &GlobalShortcutFacility::grabStatusChanged,
                     [&](const QString& name, KeyGrabStatus status) { reported.emplace_back(name, status); });
    f.grabs.holdElsewhere(altSpace.combination());
    f.store.setShortcut("toggleVellicor", altSpace);
    f.store.setShortcut("userCommandShortcut_A", ctrlAltE);
    int commandPresses = 0;
    auto toggle = f.facility.onKeyDown("toggleVellicor", [] {});
    auto command = f.facility.onKeyDown("userCommandShortcut_A", [&] { ++commandPresses; });

    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), KeyGrabStatus::heldByAnotherProgram);
    EXPECT_EQ(f.logger.lines(),
              (std::vector<std::string>{
                  "ERROR Global shortcut Alt+Space for \"toggleVellicor\" is not available: "
                  "Another program already uses this shortcut.",
                  "INFO Global shortcut Ctrl+Alt+E for \"userCommandShortcut_A\" is active."}));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.front(),
              std::make_pair(QString("toggleVellicor"), KeyGrabStatus::heldByAnotherProgram));
    f.press(ctrlAltE);
    EXPECT_EQ(commandPresses, 1);

    f.facility.setShortcut("toggleVellicor", ctrlAltG);
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), KeyGrabStatus::active);
    EXPECT_EQ(f.logger.lines().back(), "INFO Global shortcut Ctrl+Alt+G for \"toggleVellicor\" is active.");
    EXPECT_EQ(reported.back(), std::make_pair(QString("toggleVellicor"), KeyGrabStatus::active));
}

TEST(GlobalShortcutFacilityTest, RecordingSuspendsEveryGrabAndHoldsTheKeyboardForTheRecorder) {
    Fixture f;
    f.store.setShortcut("toggleVellicor", altSpace);
    int presses = 0;
    auto subscription = f.facility.onKeyDown("toggleVellicor", [&] { ++presses; });
    const WId recorderWindow = 42;
    f.facility.beginRecording(recorderWindow);
    EXPECT_EQ(f.press(altSpace), 0);
    EXPECT_EQ(f.grabs.keyboardWindow(), recorderWindow);
    f.facility.endRecording();
    EXPECT_EQ(f.press(altSpace), 1);
    EXPECT_FALSE(f.grabs.holdsKeyboard());
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(f.logger.lines(),
              std::vector<std::string>{"INFO Global shortcut Alt+Space for \"toggleVellicor\" is active."})
        << "a pause for the recorder is no change worth a line";
}

} // namespace
