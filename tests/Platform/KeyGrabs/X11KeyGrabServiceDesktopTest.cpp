#include "Platform/KeyGrabs/X11KeyGrabService.h"
#include "Support/GuiApplication.h"
#include "Support/X11TestClient.h"

#include <QAbstractNativeEventFilter>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <xcb/xcb.h>

using namespace Platform;
using namespace std::chrono_literals;
using TestSupport::processEventsUntil;

namespace {

const QKeyCombination altSpace(Qt::AltModifier, Qt::Key_Space);
const QKeyCombination ctrlAltE(Qt::ControlModifier | Qt::AltModifier, Qt::Key_E);
const QKeyCombination ctrlAltG(Qt::ControlModifier | Qt::AltModifier, Qt::Key_G);

constexpr std::uint32_t keysymSpace = 0x20;
constexpr std::uint32_t keysymE = 0x65;
constexpr std::uint32_t keysymG = 0x67;
constexpr std::uint32_t keysymAltL = 0xffe9;
constexpr std::uint32_t keysymControlL = 0xffe3;
constexpr std::uint32_t keysymF24 = 0xffd5;

// Counts the key presses the server sends to the root window (our grabs), before the service
// sees them: this shows that auto-repeat really happened while a key was held.
class RootKeyPressCounter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType == "xcb_generic_event_t") {
            auto* event = static_cast<xcb_generic_event_t*>(message);
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                ++presses;
            }
        }
        return false;
    }
    int presses = 0;
};

// Types with xdotool. With the event loop turning the service ungrabs the keyboard right after
// each press, as in the running application; with the main thread blocked meanwhile every key
// event reaches the still active grab, as when the application is busy.
bool mainThreadBlockedWhileTyping = false;

void runXdotool(const QStringList& arguments) {
    QProcess process;
    process.start("xdotool", arguments);
    if (mainThreadBlockedWhileTyping) {
        ASSERT_TRUE(process.waitForFinished(10000)) << arguments.join(' ').toStdString();
    } else {
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return process.state() == QProcess::NotRunning; },
                                                    std::chrono::seconds(10)))
            << arguments.join(' ').toStdString();
    }
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

class X11KeyGrabServiceDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        TestSupport::guiApplication();
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(other.connected());
        service = std::make_unique<X11KeyGrabService>();
        QObject::connect(service.get(), &KeyGrabService::pressed,
                         [this](const QString& id) { pressed.push_back(id); });
        QObject::connect(
            service.get(), &KeyGrabService::statusChanged,
            [this](const QString& id, KeyGrabStatus status) { statuses.emplace_back(id, status); });
    }

    int pressesOf(const QString& id) const {
        return static_cast<int>(std::count(pressed.begin(), pressed.end(), id));
    }

    // Every earlier press has been delivered once the sentinel's has: the server keeps order.
    void pressSentinelAndWait(const QString& sentinelId) {
        const int before = pressesOf(sentinelId);
        runXdotool({"key", "ctrl+alt+e"});
        ASSERT_TRUE(processEventsUntil([&] { return pressesOf(sentinelId) == before + 1; }));
    }

    TestSupport::X11TestClient other;
    std::unique_ptr<X11KeyGrabService> service;
    std::vector<QString> pressed;
    std::vector<std::pair<QString, KeyGrabStatus>> statuses;
};

class X11KeyGrabServiceTypingTest : public X11KeyGrabServiceDesktopTest,
                                    public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        mainThreadBlockedWhileTyping = GetParam();
        X11KeyGrabServiceDesktopTest::SetUp();
    }
    void TearDown() override { mainThreadBlockedWhileTyping = false; }
};

TEST_P(X11KeyGrabServiceTypingTest, OneEventPerPressAlsoWhileHeldAndWithLockKeysOn) {
    ASSERT_EQ(service->setGrab("toggleVellicor", altSpace), KeyGrabStatus::active);
    ASSERT_EQ(service->setGrab("userCommandShortcut_E", ctrlAltE), KeyGrabStatus::active);
    ASSERT_TRUE(service->detectsAutoRepeat());

    runXdotool({"key", "alt+space", "alt+space", "alt+space"});
    pressSentinelAndWait("userCommandShortcut_E");
    EXPECT_EQ(pressesOf("toggleVellicor"), 3);
    EXPECT_EQ(pressesOf("userCommandShortcut_E"), 1);

    // Held for longer than the repeat delay: the server repeats the press, we report one.
    RootKeyPressCounter counter;
    QCoreApplication::instance()->installNativeEventFilter(&counter);
    runXdotool({"keydown", "alt+space", "sleep", "1.2", "keyup", "space", "alt"});
    pressSentinelAndWait("userCommandShortcut_E");
    QCoreApplication::instance()->removeNativeEventFilter(&counter);
    EXPECT_GT(counter.presses, 3) << "the held key did not auto-repeat";
    EXPECT_EQ(pressesOf("toggleVellicor"), 4);

    // Caps Lock and Num Lock on (each state is its own grab on the server).
    runXdotool({"key", "Caps_Lock", "Num_Lock"});
    runXdotool({"key", "alt+space"});
    pressSentinelAndWait("userCommandShortcut_E");
    runXdotool({"key", "Caps_Lock", "Num_Lock"});
    EXPECT_EQ(pressesOf("toggleVellicor"), 5);
    EXPECT_EQ(pressesOf("userCommandShortcut_E"), 3);
}

INSTANTIATE_TEST_SUITE_P(MainThread, X11KeyGrabServiceTypingTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Busy" : "Idle";
                         });

TEST_F(X11KeyGrabServiceDesktopTest, CombinationHeldByAnotherClientIsReportedAndRetried) {
    TestSupport::ScopedKeyGrab binding(other, other.keycodeFor(keysymG),
                                       XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    ASSERT_TRUE(binding.held());

    EXPECT_EQ(service->setGrab("userCommandShortcut_G", ctrlAltG), KeyGrabStatus::heldByAnotherProgram);
    EXPECT_EQ(service->status("userCommandShortcut_G"), KeyGrabStatus::heldByAnotherProgram);
    using Status = std::pair<QString, KeyGrabStatus>;
    EXPECT_EQ(statuses,
              (std::vector<Status>{{"userCommandShortcut_G", KeyGrabStatus::heldByAnotherProgram}}));

    // The window manager's own binding (openbox: Ctrl+Alt+Left switches desktops).
    EXPECT_EQ(service->setGrab("userCommandShortcut_L",
                               QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Left)),
              KeyGrabStatus::heldByAnotherProgram);

    // The other grabs keep working, and the combination is ours once the other client lets go.
    ASSERT_EQ(service->setGrab("userCommandShortcut_E", ctrlAltE), KeyGrabStatus::active);
    binding.release();
    service->retryInactiveGrabs();
    EXPECT_EQ(service->status("userCommandShortcut_G"), KeyGrabStatus::active);
    runXdotool({"key", "ctrl+alt+g"});
    pressSentinelAndWait("userCommandShortcut_E");
    EXPECT_EQ(pressesOf("userCommandShortcut_G"), 1);
    EXPECT_EQ(service->status("userCommandShortcut_L"), KeyGrabStatus::heldByAnotherProgram);
}

// Another client follows keyboard changes as a window manager does: on the server's notice it
// lets go of its bindings, and takes them back once it has read the new mapping. The service
// follows the same notice in between, and must leave a combination it found held where it was.
TEST_F(X11KeyGrabServiceDesktopTest, ACombinationHeldElsewhereStaysWithItsHolderThroughAKeyboardChange) {
    TestSupport::ScopedKeysyms spare(other, other.unusedKeycode());
    TestSupport::ScopedKeyGrab binding(other, other.keycodeFor(keysymG),
                                       XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    ASSERT_TRUE(binding.held());
    ASSERT_EQ(service->setGrab("userCommandShortcut_G", ctrlAltG), KeyGrabStatus::heldByAnotherProgram);
    ASSERT_EQ(service->setGrab("userCommandShortcut_E", ctrlAltE), KeyGrabStatus::active);
    // Its key comes with the change, so its status tells when the service has followed it.
    const QKeyCombination ctrlAltF24(Qt::ControlModifier | Qt::AltModifier, Qt::Key_F24);
    ASSERT_EQ(service->setGrab("userCommandShortcut_F24", ctrlAltF24), KeyGrabStatus::keyNotOnKeyboard);
    other.takeKeyboardChanges();

    spare.set(keysymF24);
    ASSERT_GT(other.takeKeyboardChanges(), 0);
    binding.release();
    ASSERT_TRUE(processEventsUntil(
        [&] { return service->status("userCommandShortcut_F24") == KeyGrabStatus::active; }));
    EXPECT_TRUE(binding.take()) << "the service took the combination while its holder followed the change";
    EXPECT_EQ(service->status("userCommandShortcut_G"), KeyGrabStatus::heldByAnotherProgram);

    runXdotool({"key", "ctrl+alt+g"});
    pressSentinelAndWait("userCommandShortcut_E");
    EXPECT_EQ(pressesOf("userCommandShortcut_G"), 0);
    EXPECT_GT(other.takeKeyPresses(), 0);

    // Asked to try again after the holder let go, the service takes it.
    binding.release();
    service->retryInactiveGrabs();
    EXPECT_EQ(service->status("userCommandShortcut_G"), KeyGrabStatus::active);
}

TEST_F(X11KeyGrabServiceDesktopTest, SuspendReleasesEveryGrabAndResumeTakesThemBack) {
    const std::uint8_t space = other.keycodeFor(keysymSpace);
    ASSERT_EQ(service->setGrab("toggleVellicor", altSpace), KeyGrabStatus::active);
    EXPECT_FALSE(other.grabKey(space, XCB_MOD_MASK_1));

    service->setSuspended(true);
    EXPECT_EQ(service->status("toggleVellicor"), KeyGrabStatus::suspended);
    EXPECT_EQ(service->setGrab("userCommandShortcut_E", ctrlAltE), KeyGrabStatus::suspended);
    ASSERT_TRUE(other.grabKey(space, XCB_MOD_MASK_1)) << "still grabbed while suspended";
    other.ungrabKey(space, XCB_MOD_MASK_1);

    service->setSuspended(false);
    EXPECT_EQ(service->status("toggleVellicor"), KeyGrabStatus::active);
    EXPECT_EQ(service->status("userCommandShortcut_E"), KeyGrabStatus::active);
    runXdotool({"key", "alt+space"});
    pressSentinelAndWait("userCommandShortcut_E");
    EXPECT_EQ(pressesOf("toggleVellicor"), 1);
}

TEST_F(X11KeyGrabServiceDesktopTest, SharedAndReplacedCombinations) {
    ASSERT_EQ(service->setGrab("first", ctrlAltG), KeyGrabStatus::active);
    ASSERT_EQ(service->setGrab("second", ctrlAltG), KeyGrabStatus::active);
    ASSERT_EQ(service->setGrab("userCommandShortcut_E", ctrlAltE), KeyGrabStatus::active);
    runXdotool({"key", "ctrl+alt+g"});
    pressSentinelAndWait("userCommandShortcut_E");
    EXPECT_EQ(pressesOf("first"), 1);
    EXPECT_EQ(pressesOf("second"), 1);

    // Moving one id away leaves the shared grab to the other.
    ASSERT_EQ(service->setGrab("first", QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_T)),
              KeyGrabStatus::active);
    runXdotool({"key", "ctrl+alt+g", "ctrl+alt+t"});
    pressSentinelAndWait("userCommandShortcut_E");
    EXPECT_EQ(pressesOf("first"), 2);
    EXPECT_EQ(pressesOf("second"), 2);

    service->removeGrab("second");
    const std::uint8_t g = other.keycodeFor(keysymG);
    EXPECT_TRUE(other.grabKey(g, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1)) << "removed grab still held";
    other.ungrabKey(g, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1);
    EXPECT_EQ(service->setGrab("bare", QKeyCombination(Qt::Key_Alt)), KeyGrabStatus::unsupportedKey);
}

// Counts the keyboard mapping notices that reach the application.
class MappingNoticeCounter final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType == "xcb_generic_event_t" &&
            (static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
            ++notices;
        }
        return false;
    }
    int notices = 0;
};

// The service follows every keyboard change: a mapping change, and the server's new-keyboard
// notice whenever another device starts typing (the first synthetic key of a session does). A
// combination whose key stayed where it was keeps its grab all the while: were it let go for a
// moment, a press then would reach nobody. Another client tries to take the combination again
// and again while the mapping changes under it; it never gets it, and a press arrives.
TEST_F(X11KeyGrabServiceDesktopTest, ACombinationStaysGrabbedWhileTheServiceFollowsAKeyboardChange) {
    TestSupport::ScopedKeysyms spare(other, other.unusedKeycode());
    ASSERT_EQ(service->setGrab("userCommandShortcut_G", ctrlAltG), KeyGrabStatus::active);
    ASSERT_EQ(service->setGrab("userCommandShortcut_E", ctrlAltE), KeyGrabStatus::active);
    const std::uint8_t g = other.keycodeFor(keysymG);
    const std::uint16_t controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

    std::atomic<int> taken = 0;
    std::atomic<int> attempts = 0;
    std::jthread rival([&](std::stop_token stop) {
        TestSupport::X11TestClient client;
        while (!stop.stop_requested()) {
            ++attempts;
            if (client.grabKey(g, controlAlt)) {
                ++taken;
                client.ungrabKey(g, controlAlt);
            }
        }
    });
    ASSERT_TRUE(processEventsUntil([&] { return attempts.load() > 0; }));

    // Each change is followed before the next one (the service coalesces a burst); few of them,
    // since the window manager grabs all its keys anew on each.
    MappingNoticeCounter counter;
    QCoreApplication::instance()->installNativeEventFilter(&counter);
    for (int change = 1; change <= 10; ++change) {
        spare.set(change % 2 == 1 ? keysymF24 : XCB_NO_SYMBOL);
        ASSERT_TRUE(processEventsUntil([&] { return counter.notices >= change; }));
        bool followed = false; // the service's own zero timer was started first
        QTimer::singleShot(0, [&] { followed = true; });
        ASSERT_TRUE(processEventsUntil([&] { return followed; }));
    }
    QCoreApplication::instance()->removeNativeEventFilter(&counter);
    rival.request_stop();
    rival.join();
    EXPECT_EQ(taken.load(), 0) << "the combination was let go while the keyboard changed";
    EXPECT_EQ(service->status("userCommandShortcut_G"), KeyGrabStatus::active);
    runXdotool({"key", "ctrl+alt+g"});
    pressSentinelAndWait("userCommandShortcut_E");
    EXPECT_EQ(pressesOf("userCommandShortcut_G"), 1);
}

// A key moved to another key code (a layout change) is grabbed on its new key.
TEST_F(X11KeyGrabServiceDesktopTest, FollowsKeyboardMappingChanges) {
    TestSupport::ScopedKeysyms oldE(other, other.keycodeFor(keysymE));
    const std::uint8_t spareKeycode = other.unusedKeycode();
    TestSupport::ScopedKeysyms spare(other, spareKeycode); // put back first, before the old key

    ASSERT_EQ(service->setGrab("userCommandShortcut_E", ctrlAltE), KeyGrabStatus::active);
    std::vector<std::uint32_t> moved(oldE.saved().size(), XCB_NO_SYMBOL);
    moved[0] = keysymE;
    moved[1] = 0x45; // E
    spare.set(moved);
    oldE.set(XCB_NO_SYMBOL);

    const std::uint8_t control = other.keycodeFor(keysymControlL);
    const std::uint8_t alt = other.keycodeFor(keysymAltL);
    // The service re-grabs when the mapping notification reaches it; until then the press
    // goes elsewhere, so press again until one arrives.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            if (pressesOf("userCommandShortcut_E") == 0) {
                other.tap(spareKeycode, {control, alt});
                processEventsUntil([&] { return pressesOf("userCommandShortcut_E") > 0; }, 100ms);
            }
            return pressesOf("userCommandShortcut_E") > 0;
        },
        5s));
    EXPECT_EQ(service->status("userCommandShortcut_E"), KeyGrabStatus::active);
}

} // namespace
