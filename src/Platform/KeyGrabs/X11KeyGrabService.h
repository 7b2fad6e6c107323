#pragma once

#include "Platform/KeyGrabs/KeyGrabService.h"
#include "Platform/KeyGrabs/X11AutoRepeatFilter.h"
#include "Platform/KeyGrabs/X11KeyboardGrab.h"
#include "Platform/KeyGrabs/X11KeyboardMapping.h"

#include <QAbstractNativeEventFilter>
#include <QTimer>
#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

struct xcb_connection_t;

namespace Platform {

// Global key combinations as passive grabs on the X root window, through the Qt application's
// own X connection, one for every state of the lock keys. The server activates a keyboard grab
// on a press; it is let go at once so that the focused application keeps its keyboard.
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
    bool holdsKeyboard() const override { return keyboardGrab_.held(); }

    // Whether auto-repeat can be told apart from presses (XInput 2 raw key events).
    bool detectsAutoRepeat() const { return autoRepeat_.detectsAutoRepeat(); }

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
    // Every grab this client holds on the server, lock bits included.
    std::set<PhysicalKey> serverGrabs() const;
    void setStatus(Entry& entry, KeyGrabStatus status);
    void setStatuses(const std::vector<std::pair<QString, KeyGrabStatus>>& results);
    void flush();
    // Tells the watcher of the user's presses which combinations reach us (GrabbedKeys).
    void publishGrabs() const;
    // Waits until the server has carried out every request sent so far.
    void roundTrip();
    void followKeyboardChange();

    xcb_connection_t* connection_ = nullptr;
    bool connectionTried_ = false;
    std::uint32_t root_ = 0;
    X11KeyboardMapping mapping_;
    X11AutoRepeatFilter autoRepeat_;
    X11KeyboardGrab keyboardGrab_;
    std::uint8_t xkbEventBase_ = 0;
    bool hasXkb_ = false;
    bool suspended_ = false;
    std::vector<Entry> entries_; // in order of first registration
    std::map<PhysicalKey, int> grabShares_;
    QTimer keyboardChangeTimer_;
};

} // namespace Platform
