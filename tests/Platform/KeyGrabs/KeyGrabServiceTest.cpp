/*
 * Tests the translation of Qt keys to X11 keysyms, the X11 grab service when no X display is
 * present, and how the fake grab service reports presses and status changes through its signals.
 * The mapping test is a table of cases, each checked with its Qt key printed in hex. The service
 * tests drive setGrab, setSuspended, removeGrab and press, then compare the statuses returned and
 * the signals received.
 */
#include "Platform/KeyGrabs/FakeKeyGrabService.h"
#include "Platform/KeyGrabs/X11KeyGrabService.h"
#include "Platform/KeyGrabs/X11KeySymbols.h"
#include "Support/GuiApplication.h"

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// The table requires a letter to give its unshifted keysym whether or not Shift is held, the
// keypad modifier to select keypad keysyms, Enter to give the same keysym with or without it, and
// modifier keys alone or an unknown key to give no keysym.
TEST(KeyGrabServiceTest, QtKeysMapToTheKeysymsOfTheirKeys) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::optional<std::uint32_t> keysym;
    };
    const Case cases[] = {
        {Qt::Key_Space, {}, 0x20},
        {Qt::Key_E, {}, 0x65}, // the key's unshifted keysym, not "E"
        {Qt::Key_G, Qt::ShiftModifier, 0x67},
        {Qt::Key_0, {}, 0x30},
        {Qt::Key_9, {}, 0x39},
        {Qt::Key_Comma, {}, 0x2c},
        {Qt::Key_Slash, {}, 0x2f},
        {Qt::Key_BracketLeft, {}, 0x5b},
        {Qt::Key_QuoteLeft, {}, 0x60},
        {Qt::Key_Exclam, {}, 0x21},
        {Qt::Key_Adiaeresis, {}, 0xe4},
        {Qt::Key_multiply, {}, 0xd7},
        {Qt::Key_Return, {}, 0xff0d},
        {Qt::Key_Enter, {}, 0xff8d},
        {Qt::Key_Escape, {}, 0xff1b},
        {Qt::Key_Tab, {}, 0xff09},
        {Qt::Key_Backspace, {}, 0xff08},
        {Qt::Key_Delete, {}, 0xffff},
        {Qt::Key_Left, {}, 0xff51},
        {Qt::Key_PageDown, {}, 0xff56},
        {Qt::Key_Print, {}, 0xff61},
        {Qt::Key_F1, {}, 0xffbe},
        {Qt::Key_F12, {}, 0xffc9},
        {Qt::Key_F35, {}, 0xffe0},
        {Qt::Key_5, Qt::KeypadModifier, 0xffb5},
        {Qt::Key_Plus, Qt::KeypadModifier, 0xffab},
        {Qt::Key_Enter, Qt::KeypadModifier, 0xff8d},
        {Qt::Key_VolumeUp, {}, 0x1008ff13},
        {Qt::Key_MediaPlay, {}, 0x1008ff14},
        {static_cast<Qt::Key>(0x416), {}, 0x01000436}, // Cyrillic Zhe, lower-cased
        {Qt::Key_Alt, {}, std::nullopt},
        {Qt::Key_Control, {}, std::nullopt},
        {Qt::Key_Meta, {}, std::nullopt},
        {Qt::Key_Shift, {}, std::nullopt},
        {Qt::Key_CapsLock, {}, std::nullopt},
        {Qt::Key_unknown, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The key is printed in hex so that a failing case can be found in the table.
        EXPECT_EQ(keysymForQtKey(c.key, c.modifiers), c.keysym) << std::hex << "Qt key 0x" << int(c.key);
    }
}

// Without an X display (a Wayland session, a headless run) nothing is grabbed and nothing fails.
TEST(KeyGrabServiceTest, WithoutX11EveryGrabIsUnavailable) {
    // The shared GUI application is set up before the service is constructed.
    TestSupport::guiApplication();
    X11KeyGrabService service;
    EXPECT_EQ(service.setGrab("toggleVellicor", QKeyCombination(Qt::AltModifier, Qt::Key_Space)),
              KeyGrabStatus::unavailable);
    EXPECT_EQ(service.status("toggleVellicor"), KeyGrabStatus::unavailable);
    // An id that was set reports unavailable, while an id never set has no status at all.
    EXPECT_EQ(service.status("other"), std::nullopt);
    // Suspending, resuming and removing must not fail without a display; after removal the id
    // keeps no combination.
    service.setSuspended(true);
    service.setSuspended(false);
    service.removeGrab("toggleVellicor");
    EXPECT_EQ(service.combination("toggleVellicor"), std::nullopt);
}

TEST(KeyGrabServiceTest, FakeDeliversPressesAndReportsHeldAndSuspendedGrabs) {
    FakeKeyGrabService service;
    std::vector<QString> pressed;
    std::vector<std::pair<QString, KeyGrabStatus>> statuses;
    QObject::connect(&service, &KeyGrabService::pressed, [&](const QString& id) { pressed.push_back(id); });
    QObject::connect(&service, &KeyGrabService::statusChanged,
                     [&](const QString& id, KeyGrabStatus status) { statuses.emplace_back(id, status); });
    const QKeyCombination altSpace(Qt::AltModifier, Qt::Key_Space);
    const QKeyCombination ctrlAltE(Qt::ControlModifier | Qt::AltModifier, Qt::Key_E);

    // The combination is marked as taken by another program before it is grabbed, so the command
    // grab reports heldByAnotherProgram and a press of it reaches no one, returning 0.
    service.holdElsewhere(ctrlAltE);
    EXPECT_EQ(service.setGrab("toggleVellicor", altSpace), KeyGrabStatus::active);
    EXPECT_EQ(service.setGrab("command", ctrlAltE), KeyGrabStatus::heldByAnotherProgram);
    EXPECT_EQ(service.press(altSpace), 1);
    EXPECT_EQ(service.press(ctrlAltE), 0);
    // Releasing the combination does not change the grab by itself; retryInactiveGrabs makes it
    // active, after which its press is delivered.
    service.releaseElsewhere(ctrlAltE);
    service.retryInactiveGrabs();
    EXPECT_EQ(service.press(ctrlAltE), 1);

    // Suspension turns every held grab to suspended and drops presses; resuming turns both grabs
    // back to active.
    service.setSuspended(true);
    EXPECT_EQ(service.press(altSpace), 0);
    EXPECT_EQ(service.status("toggleVellicor"), KeyGrabStatus::suspended);
    service.setSuspended(false);
    EXPECT_EQ(service.press(altSpace), 1);

    // Pressed ids arrive in press order, and each status change is signalled once, with suspending
    // and resuming visiting the grabs in the order they were set.
    EXPECT_EQ(pressed, (std::vector<QString>{"toggleVellicor", "command", "toggleVellicor"}));
    using Status = std::pair<QString, KeyGrabStatus>;
    EXPECT_EQ(statuses, (std::vector<Status>{{"toggleVellicor", KeyGrabStatus::active},
                                             {"command", KeyGrabStatus::heldByAnotherProgram},
                                             {"command", KeyGrabStatus::active},
                                             {"toggleVellicor", KeyGrabStatus::suspended},
                                             {"command", KeyGrabStatus::suspended},
                                             {"toggleVellicor", KeyGrabStatus::active},
                                             {"command", KeyGrabStatus::active}}));
}

} // namespace
