/*
 * Tests that GlobalShortcutFacility turns shortcuts recorded in an in-memory store into grabs on a
 * fake key-grab service, and delivers the presses it catches to handlers subscribed by name. Each
 * test builds a Fixture and simulates presses through the fake service. A press returns a count
 * that the tests expect to be 1 while some name holds that chord and 0 otherwise. The tests also
 * check the log lines and the status and taken signals the facility emits as records, listeners,
 * owners and outside holders change.
 */
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include "Platform/KeyGrabs/FakeKeyGrabService.h"
#include "Platform/Shortcuts/InMemoryShortcutStore.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/RecordingLogger.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace Vellicor;
using Platform::KeyboardShortcut;
using Platform::KeyGrabStatus;

namespace {

// Chords shared by the tests; each is passed to the fake service through combination().
const KeyboardShortcut altSpace{Qt::Key_Space, Qt::AltModifier};
const KeyboardShortcut ctrlAltE{Qt::Key_E, Qt::ControlModifier | Qt::AltModifier};
const KeyboardShortcut ctrlAltG{Qt::Key_G, Qt::ControlModifier | Qt::AltModifier};

// Members are built in declaration order, so facility, declared last, receives a store, grab
// service and logger that already exist, and it is destroyed before them.
struct Fixture {
    Fixture() { TestSupport::qtApplication(); }

    Platform::InMemoryShortcutStore store;
    Platform::FakeKeyGrabService grabs;
    TestSupport::RecordingLogger logger;
    GlobalShortcutFacility facility{store, grabs, logger};

    // Sends no press time, so a handler reading pressTime() during this press sees 0, as the
    // second press in the first test shows.
    int press(const KeyboardShortcut& shortcut) { return grabs.press(shortcut.combination()); }
};

// A handler learns the server's time of the press it answers, for the reading it starts.
TEST(GlobalShortcutFacilityTest, AHandlerKnowsThePressTime) {
    Fixture f;
    std::vector<std::uint32_t> times;
    auto subscription =
        f.facility.onKeyDown("toggleVellicor", [&] { times.push_back(f.facility.pressTime()); });
    f.facility.setShortcut("toggleVellicor", altSpace);
    EXPECT_EQ(f.grabs.press(altSpace.combination(), 4242), 1);
    EXPECT_EQ(f.grabs.press(altSpace.combination()), 1);
    // The first press carried 4242 and the second carried no time, so the handler recorded 4242
    // and then 0.
    EXPECT_EQ(times, (std::vector<std::uint32_t>{4242, 0}));
    // Once delivery is over, the press time is back to 0.
    EXPECT_EQ(f.facility.pressTime(), 0u);
}

// A name is grabbed only while it has both a listener and a recorded shortcut, and listeners
// follow every change of the record without subscribing again.
TEST(GlobalShortcutFacilityTest, ListenersFollowTheRecordedShortcut) {
    Fixture f;
    int presses = 0;
    auto subscription = f.facility.onKeyDown("toggleVellicor", [&] { ++presses; });
    // A listener alone is not enough; with no recorded shortcut there is no grab and no status.
    EXPECT_TRUE(f.grabs.ids().empty()) << "nothing recorded yet";
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), std::nullopt);

    f.facility.setShortcut("toggleVellicor", altSpace);
    EXPECT_EQ(f.press(altSpace), 1);
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), KeyGrabStatus::active);

    f.facility.setShortcut("toggleVellicor", ctrlAltG);
    // Recording Ctrl+Alt+G released Alt+Space, so the old chord now reaches nobody.
    EXPECT_EQ(f.press(altSpace), 0);
    EXPECT_EQ(f.press(ctrlAltG), 1);
    EXPECT_EQ(presses, 2);

    // Clearing the record drops the grab even though the subscription is still alive.
    f.facility.setShortcut("toggleVellicor", std::nullopt);
    EXPECT_TRUE(f.grabs.ids().empty());
    EXPECT_EQ(f.press(ctrlAltG), 0);

    // A shortcut recorded before anybody listens is grabbed when the first listener comes.
    f.store.setShortcut("userCommandShortcut_A", ctrlAltE);
    // The record exists but nobody listens yet, so no grab is made.
    EXPECT_EQ(f.press(ctrlAltE), 0);
    int commandPresses = 0;
    auto command = f.facility.onKeyDown("userCommandShortcut_A", [&] { ++commandPresses; });
    EXPECT_EQ(f.press(ctrlAltE), 1);
    EXPECT_EQ(commandPresses, 1);
    // One line per activation; releasing the grab after clearing the record adds no line.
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
    // The write happens and finishes on a foreign thread, so the facility learns of it only
    // through the event loop.
    std::thread writer([&] { f.store.setShortcut("toggleVellicor", altSpace); });
    writer.join();
    // Keeps processing events and pressing until one press is caught.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return f.press(altSpace) == 1; }));
    EXPECT_EQ(presses, 1);
}

// A handler cancels another subscription mid-delivery, and a move hands over a subscription
// without ending it.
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
    // The second handler is skipped because the first one cancelled it during the same press.
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    EXPECT_FALSE(second.isActive());
    // The first subscription still listens, so the grab stays.
    EXPECT_EQ(f.grabs.ids().size(), 1u);

    {
        // The moved-to subscription is the only live one; when it is destroyed at the end of the
        // block, the last listener is gone.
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
    // Alt+Space is held by another program before any record or listener exists.
    f.grabs.holdElsewhere(altSpace.combination());
    f.store.setShortcut("toggleVellicor", altSpace);
    f.store.setShortcut("userCommandShortcut_A", ctrlAltE);
    int commandPresses = 0;
    auto toggle = f.facility.onKeyDown("toggleVellicor", [] {});
    auto command = f.facility.onKeyDown("userCommandShortcut_A", [&] { ++commandPresses; });

    // The grab is refused only for the held chord; the command's grab succeeds on its own.
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), KeyGrabStatus::heldByAnotherProgram);
    // Exactly one error line, although the name has both a record and a listener.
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

    // Recording a free chord moves the name from held-elsewhere to active, which is logged and
    // emitted.
    f.facility.setShortcut("toggleVellicor", ctrlAltG);
    EXPECT_EQ(f.facility.grabStatus("toggleVellicor"), KeyGrabStatus::active);
    EXPECT_EQ(f.logger.lines().back(), "INFO Global shortcut Ctrl+Alt+G for \"toggleVellicor\" is active.");
    EXPECT_EQ(reported.back(), std::make_pair(QString("toggleVellicor"), KeyGrabStatus::active));
}

// Settings written before chords were kept apart may hold one chord under several names: it
// is grabbed for the first owner only (Show Vellicor, then the commands in list order), the
// others are taken by it, and nothing stored is deleted. When the holder records another chord,
// the next owner gets it.
TEST(GlobalShortcutFacilityTest, AChordStoredUnderSeveralNamesGoesToTheFirstOwnerOnly) {
    Fixture f;
    // The owner list gives priority: Show Vellicor first, then the commands in this order; a name
    // absent from it, like C, ranks after every owner.
    f.facility.setOwners([] {
        return std::vector<ShortcutOwner>{{"toggleVellicor", "Show Vellicor"},
                                          {"userCommandShortcut_A", "\u201ceng\u201d"},
                                          {"userCommandShortcut_B", "\u201csum\u201d"}};
    });
    std::vector<std::string> runs;
    std::vector<GlobalShortcutFacility::Subscription> listening;
    // Subscribed in another order than the owners', as a list reloaded later would be.
    for (const char* name :
         {"userCommandShortcut_B", "userCommandShortcut_C", "userCommandShortcut_A", "toggleVellicor"}) {
        // Each handler logs the name it was subscribed under, so a press shows which owner the
        // chord went to.
        listening.push_back(f.facility.onKeyDown(name, [&runs, name] { runs.push_back(name); }));
    }
    std::vector<QString> takenChanges;
    QObject::connect(&f.facility, &GlobalShortcutFacility::takenChanged,
                     [&](const QString& name) { takenChanges.push_back(name); });
    f.store.setShortcut("userCommandShortcut_B", ctrlAltE);
    f.store.setShortcut("userCommandShortcut_C", ctrlAltE); // no owner: after every owner
    f.store.setShortcut("userCommandShortcut_A", ctrlAltE);
    f.store.setShortcut("toggleVellicor", altSpace);

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> run; // by one press of Ctrl+Alt+E
        std::optional<std::string> bTakenBy;
    };
    // Trace: at first A, B and C share Ctrl+Alt+E, and A wins as the first owner. Once
    // toggleVellicor records it too, toggleVellicor wins. Moving it back gives the chord to A
    // again. Once A moves to Ctrl+Alt+G, B is the first owner left, and it is active and taken by
    // nobody.
    for (const Step& step : std::vector<Step>{
             {"two commands", [] {}, {"userCommandShortcut_A"}, "userCommandShortcut_A"},
             {"Show Vellicor too",
              [&] { f.store.setShortcut("toggleVellicor", ctrlAltE); },
              {"toggleVellicor"},
              "toggleVellicor"},
             {"Show Vellicor moves on",
              [&] { f.store.setShortcut("toggleVellicor", altSpace); },
              {"userCommandShortcut_A"},
              "userCommandShortcut_A"},
             {"the first command moves on",
              [&] { f.facility.setShortcut("userCommandShortcut_A", ctrlAltG); },
              {"userCommandShortcut_B"},
              std::nullopt},
         }) {
        SCOPED_TRACE(step.what);
        step.change();
        runs.clear();
        EXPECT_EQ(f.press(ctrlAltE), 1);
        EXPECT_EQ(runs, step.run);
        const auto taken = f.facility.takenBy("userCommandShortcut_B");
        EXPECT_EQ(taken ? std::optional(taken->name) : std::nullopt, step.bTakenBy);
        // C has no owner entry, so in every step it stays taken by whoever holds the chord and has
        // no grab status.
        EXPECT_TRUE(f.facility.takenBy("userCommandShortcut_C").has_value());
        EXPECT_EQ(f.facility.grabStatus("userCommandShortcut_C"), std::nullopt);
    }
    // C's record survives every step; being taken never erases it.
    EXPECT_EQ(f.store.shortcut("userCommandShortcut_C"), ctrlAltE) << "nothing stored is deleted";
    EXPECT_EQ(f.facility.takenBy("userCommandShortcut_A"), std::nullopt);
    // Ctrl+Alt+G now belongs to A, so B is told A's owner title.
    EXPECT_EQ(f.facility.otherOwner("userCommandShortcut_B", ctrlAltG)->title, "\u201ceng\u201d");
    // A is not its own rival for the chord it records.
    EXPECT_EQ(f.facility.otherOwner("userCommandShortcut_A", ctrlAltG), std::nullopt) << "its own chord";
    EXPECT_NE(std::find(takenChanges.begin(), takenChanges.end(), "userCommandShortcut_B"),
              takenChanges.end());
    EXPECT_TRUE(f.logger.contains("INFO Global shortcut Ctrl+Alt+E for \"userCommandShortcut_B\" is left to "
                                  "\"userCommandShortcut_A\", which records it too."));
    EXPECT_TRUE(
        f.logger.contains("INFO Global shortcut Ctrl+Alt+E for \"userCommandShortcut_B\" is active."));
}

// Recording suspends every global grab and holds the whole keyboard for the recorder's window
// until recording ends.
TEST(GlobalShortcutFacilityTest, RecordingSuspendsEveryGrabAndHoldsTheKeyboardForTheRecorder) {
    Fixture f;
    f.store.setShortcut("toggleVellicor", altSpace);
    int presses = 0;
    auto subscription = f.facility.onKeyDown("toggleVellicor", [&] { ++presses; });
    // Any window id serves here; the fake service only reports back which one holds the keyboard.
    const WId recorderWindow = 42;
    f.facility.beginRecording(recorderWindow);
    // During recording the grab is suspended, so Alt+Space reaches no handler.
    EXPECT_EQ(f.press(altSpace), 0);
    EXPECT_EQ(f.grabs.keyboardWindow(), recorderWindow);
    f.facility.endRecording();
    EXPECT_EQ(f.press(altSpace), 1);
    // Ending recording restores the grab and gives the keyboard back.
    EXPECT_FALSE(f.grabs.holdsKeyboard());
    EXPECT_EQ(presses, 1);
    // Suspending and restoring for the recorder adds no log line beyond the first activation.
    EXPECT_EQ(f.logger.lines(),
              std::vector<std::string>{"INFO Global shortcut Alt+Space for \"toggleVellicor\" is active."})
        << "a pause for the recorder is no change worth a line";
}

} // namespace
