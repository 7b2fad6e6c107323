#pragma once

#include "Platform/KeyGrabs/KeyGrabService.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols; // xcb_key_symbols_t

namespace Platform {

// Global key combinations as passive key grabs on the X root window, through the Qt
// application's own X connection. Each combination is grabbed once for every state of the
// lock keys (Caps Lock, Num Lock, Scroll Lock) so that it works whatever the lights show. A
// grab that another client holds (BadAccess) makes that id heldByAnotherProgram; nothing stops.
//
// The server activates a keyboard grab when the combination is pressed; it is released at once
// so that the focused application keeps its keyboard (and synthetic keys reach it). Auto-repeat
// is told apart from a new press by the key's physical release: XInput 2 raw events report it
// from the root window whoever has the focus, and while our grab is still active the core
// release comes to us instead (an auto-repeat's synthetic release shares the time of the press
// that follows it). Keyboard changes (a layout switch, a remapped key, another device typing)
// move every combination to its new key without ever letting go of one whose key stayed put.
//
// Needs the "xcb" Qt platform; elsewhere every registration answers unavailable.
class X11KeyGrabService final : public KeyGrabService, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit X11KeyGrabService(QObject* parent = nullptr);
    ~X11KeyGrabService() override;

    KeyGrabStatus setGrab(const QString& id, QKeyCombination combination) override;
    void removeGrab(const QString& id) override;
    std::optional<KeyGrabStatus> status(const QString& id) const override;
    std::optional<QKeyCombination> combination(const QString& id) const override;
    void setSuspended(bool suspended) override;
    bool isSuspended() const override { return suspended_; }
    void retryInactiveGrabs() override;
    bool grabKeyboard(WId window) override;
    void releaseKeyboard() override;
    bool holdsKeyboard() const override { return holdsKeyboard_; }

    // Whether auto-repeat can be told apart from presses (XInput 2 raw key events).
    bool detectsAutoRepeat() const { return xinputOpcode_ != 0; }

private:
    struct PhysicalKey {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        auto operator<=>(const PhysicalKey&) const = default;
    };
    struct Entry {
        QString id;
        QKeyCombination combination;
        KeyGrabStatus status = KeyGrabStatus::unavailable;
        std::vector<PhysicalKey> keys; // the grabs this id holds a share of
    };
    struct ModifierMasks {
        std::uint16_t alt = 0;
        std::uint16_t super = 0;
        std::uint16_t numLock = 0;
        std::uint16_t scrollLock = 0;
        bool operator==(const ModifierMasks&) const = default;
    };
    struct KeySymbolsDeleter {
        void operator()(_XCBKeySymbols* symbols) const;
    };

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool handleKeyPress(std::uint8_t keycode, std::uint16_t state, std::uint32_t time);

    // The extension queries and the keyboard mapping, made by the first grab rather than at
    // start-up, where they would hold back the tray icon.
    void connectToDisplay();
    Entry* find(const QString& id);
    const Entry* find(const QString& id) const;
    KeyGrabStatus apply(Entry& entry, const std::set<PhysicalKey>& held = {});
    void release(Entry& entry);
    // Grabs every lock variant of key; on a refusal lets go of those it took, not of those
    // in held (grabs taken before a keyboard change, which the change itself settles).
    bool grabKey(PhysicalKey key, const std::set<PhysicalKey>& held = {});
    void ungrabKey(PhysicalKey key);
    std::vector<std::uint16_t> lockVariants() const;
    // Every grab this client holds on the server, lock bits included.
    std::set<PhysicalKey> serverGrabs() const;
    void setStatus(Entry& entry, KeyGrabStatus status);
    void flush();
    // Waits until the server has carried out every request sent so far.
    void roundTrip();
    void loadKeyboardMapping();
    void followKeyboardChange();
    bool isAutoRepeat(std::uint8_t keycode, std::uint32_t time);

    xcb_connection_t* connection_ = nullptr;
    bool connectionTried_ = false;
    std::uint32_t root_ = 0;
    std::unique_ptr<_XCBKeySymbols, KeySymbolsDeleter> keySymbols_;
    ModifierMasks masks_;
    std::uint8_t xinputOpcode_ = 0;
    std::uint8_t xkbEventBase_ = 0;
    bool hasXkb_ = false;
    bool suspended_ = false;
    bool holdsKeyboard_ = false;
    std::vector<Entry> entries_; // in order of first registration
    std::map<PhysicalKey, int> grabShares_;
    // Keys whose press was delivered and whose physical release has not been seen yet, with
    // the server time of their last press or repeat.
    std::map<std::uint8_t, std::uint32_t> heldKeys_;
    // Server times of key releases that reached us through a still active grab.
    std::map<std::uint8_t, std::uint32_t> releaseTimes_;
    QTimer keyboardChangeTimer_;
};

} // namespace Platform
