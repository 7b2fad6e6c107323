#include "Platform/KeyGrabs/X11KeyGrabService.h"

#include "Platform/KeyGrabs/X11KeySymbols.h"
#include "Platform/Keyboard/GrabbedKeys.h"
#include "Platform/Windows/X11Reply.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstring>
#include <xcb/xcb.h>
// Xlib last: its macros would otherwise reach the Qt headers.
#include <X11/Xlib.h>

namespace Platform {
namespace {

constexpr std::uint16_t keyModifierBits = 0xff; // Shift, Lock, Control, Mod1-Mod5; not the buttons

// Core event codes (the top bit marks events sent by another client).
constexpr std::uint8_t eventCodeMask = 0x7f;
constexpr std::uint8_t xkbNewKeyboardNotify = 0;
constexpr std::uint8_t xkbMapNotify = 1;

struct ExtensionInfo {
    bool present = false;
    std::uint8_t majorOpcode = 0;
    std::uint8_t firstEvent = 0;
};

ExtensionInfo queryExtension(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_query_extension(connection, static_cast<std::uint16_t>(std::strlen(name)), name);
    XcbReply<xcb_query_extension_reply_t> reply(xcb_query_extension_reply(connection, cookie, nullptr));
    if (!reply || !reply->present) {
        return {};
    }
    return {true, reply->major_opcode, reply->first_event};
}

// The root of the screen Qt opened (the display's default screen).
std::uint32_t rootWindow(const QNativeInterface::QX11Application& x11) {
    if (Display* display = x11.display()) {
        return static_cast<std::uint32_t>(DefaultRootWindow(display));
    }
    return xcb_setup_roots_iterator(xcb_get_setup(x11.connection())).data->root;
}

} // namespace

X11KeyGrabService::X11KeyGrabService(QObject* parent) : KeyGrabService(parent) {
    keyboardChangeTimer_.setSingleShot(true);
    keyboardChangeTimer_.setInterval(0);
    connect(&keyboardChangeTimer_, &QTimer::timeout, this, &X11KeyGrabService::followKeyboardChange);
}

void X11KeyGrabService::connectToDisplay() {
    if (connectionTried_) {
        return;
    }
    connectionTried_ = true;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return;
    }
    connection_ = x11->connection();
    root_ = rootWindow(*x11);
    if (ExtensionInfo xkb = queryExtension(connection_, "XKEYBOARD"); xkb.present) {
        hasXkb_ = true;
        xkbEventBase_ = xkb.firstEvent;
    }
    autoRepeat_.start(connection_, root_, queryExtension(connection_, "XInputExtension").majorOpcode);
    mapping_.load(connection_);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11KeyGrabService::~X11KeyGrabService() {
    if (!connection_) {
        return;
    }
    releaseKeyboard();
    for (Entry& entry : entries_) {
        release(entry);
    }
    flush();
}

KeyGrabStatus X11KeyGrabService::setGrab(const QString& id, QKeyCombination combination) {
    Entry* entry = find(id);
    if (!entry) {
        entries_.push_back(Entry{id, combination, KeyGrabStatus::unavailable, {}});
        entry = &entries_.back();
        entry->status = apply(*entry);
        flush();
        emit statusChanged(id, entry->status);
        return entry->status;
    }
    release(*entry);
    entry->combination = combination;
    KeyGrabStatus result = apply(*entry);
    flush();
    setStatus(*entry, result);
    return result;
}

void X11KeyGrabService::removeGrab(const QString& id) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    if (it == entries_.end()) {
        return;
    }
    release(*it);
    entries_.erase(it);
    flush();
}

std::optional<KeyGrabStatus> X11KeyGrabService::status(const QString& id) const {
    const Entry* entry = find(id);
    return entry ? std::optional(entry->status) : std::nullopt;
}

std::optional<QKeyCombination> X11KeyGrabService::combination(const QString& id) const {
    const Entry* entry = find(id);
    return entry ? std::optional(entry->combination) : std::nullopt;
}

void X11KeyGrabService::setSuspended(bool suspended) {
    if (suspended == suspended_) {
        return;
    }
    suspended_ = suspended;
    for (Entry& entry : entries_) {
        release(entry);
    }
    std::vector<std::pair<QString, KeyGrabStatus>> results;
    for (Entry& entry : entries_) {
        results.emplace_back(entry.id, apply(entry));
    }
    if (suspended) {
        // Released before this returns, not only sent: a program asked next to take the
        // combination (the recorder's user pressing it, another client grabbing it) must find
        // it free, and the server may read that client's request before our queued ungrab.
        roundTrip();
    } else {
        flush();
    }
    setStatuses(results);
}

void X11KeyGrabService::retryInactiveGrabs() {
    std::vector<std::pair<QString, KeyGrabStatus>> results;
    for (Entry& entry : entries_) {
        if (entry.status != KeyGrabStatus::active) {
            release(entry);
            results.emplace_back(entry.id, apply(entry));
        }
    }
    flush();
    setStatuses(results);
}

bool X11KeyGrabService::grabKeyboard(WId window) {
    connectToDisplay();
    return keyboardGrab_.take(connection_, static_cast<std::uint32_t>(window));
}

void X11KeyGrabService::releaseKeyboard() {
    keyboardGrab_.release();
}

void X11KeyGrabService::flush() {
    publishGrabs();
    if (connection_) {
        xcb_flush(connection_);
    }
}

void X11KeyGrabService::roundTrip() {
    publishGrabs();
    if (connection_) {
        // Any request with a reply: the server answers it only after every earlier request.
        XcbReply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
}

void X11KeyGrabService::publishGrabs() const {
    // A press through one of these is never the user's act in the focused program.
    std::vector<GrabbedKeys::Combination> combinations;
    for (const auto& [key, shares] : grabShares_) {
        combinations.emplace_back(key.keycode, key.modifiers);
    }
    GrabbedKeys::publish(std::move(combinations), mapping_.lockBits());
}

X11KeyGrabService::Entry* X11KeyGrabService::find(const QString& id) {
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.id == id; });
    return it == entries_.end() ? nullptr : &*it;
}

const X11KeyGrabService::Entry* X11KeyGrabService::find(const QString& id) const {
    return const_cast<X11KeyGrabService*>(this)->find(id);
}

KeyGrabStatus X11KeyGrabService::apply(Entry& entry, const std::set<PhysicalKey>& held) {
    connectToDisplay();
    if (!connection_) {
        return KeyGrabStatus::unavailable;
    }
    const Qt::KeyboardModifiers qtModifiers = entry.combination.keyboardModifiers();
    std::optional<std::uint32_t> keysym = keysymForQtKey(entry.combination.key(), qtModifiers);
    if (!keysym) {
        return KeyGrabStatus::unsupportedKey;
    }
    if (suspended_) {
        return KeyGrabStatus::suspended;
    }
    const std::vector<std::uint8_t> keycodes = mapping_.keycodes(*keysym);
    if (keycodes.empty()) {
        return KeyGrabStatus::keyNotOnKeyboard;
    }
    const std::uint16_t modifiers = mapping_.modifierBits(qtModifiers);
    // A keysym can sit on several keys (a keypad and a main block); each is grabbed, and the
    // combination counts as active when at least one of them could be.
    for (std::uint8_t keycode : keycodes) {
        PhysicalKey key{keycode, modifiers};
        if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end()) {
            continue;
        }
        auto share = grabShares_.find(key);
        if (share != grabShares_.end()) {
            ++share->second;
            entry.keys.push_back(key);
        } else if (grabKey(key, held)) {
            grabShares_.emplace(key, 1);
            entry.keys.push_back(key);
        }
    }
    return entry.keys.empty() ? KeyGrabStatus::heldByAnotherProgram : KeyGrabStatus::active;
}

void X11KeyGrabService::release(Entry& entry) {
    for (PhysicalKey key : entry.keys) {
        auto share = grabShares_.find(key);
        if (share != grabShares_.end() && --share->second == 0) {
            grabShares_.erase(share);
            ungrabKey(key);
        }
    }
    entry.keys.clear();
}

bool X11KeyGrabService::grabKey(PhysicalKey key, const std::set<PhysicalKey>& held) {
    std::vector<xcb_void_cookie_t> cookies;
    const std::vector<std::uint16_t> variants = mapping_.lockVariants();
    for (std::uint16_t lock : variants) {
        // owner_events false: the press reaches the root window even when one of our own
        // windows has the focus, so it is always seen here.
        cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, key.modifiers | lock, key.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool grabbed = true;
    for (xcb_void_cookie_t cookie : cookies) {
        XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie));
        if (error) {
            // BadAccess: another client holds this variant (any other error counts the same).
            grabbed = false;
        }
    }
    if (!grabbed) {
        // Ungrabbing touches only this client's grabs, so the variants another program holds
        // stay its own.
        for (std::uint16_t lock : variants) {
            const PhysicalKey variant{key.keycode, static_cast<std::uint16_t>(key.modifiers | lock)};
            if (!held.contains(variant)) {
                xcb_ungrab_key(connection_, variant.keycode, root_, variant.modifiers);
            }
        }
    }
    return grabbed;
}

void X11KeyGrabService::ungrabKey(PhysicalKey key) {
    for (std::uint16_t lock : mapping_.lockVariants()) {
        xcb_ungrab_key(connection_, key.keycode, root_, key.modifiers | lock);
    }
}

void X11KeyGrabService::setStatus(Entry& entry, KeyGrabStatus status) {
    if (entry.status == status) {
        return;
    }
    entry.status = status;
    emit statusChanged(entry.id, status);
}

void X11KeyGrabService::setStatuses(const std::vector<std::pair<QString, KeyGrabStatus>>& results) {
    for (const auto& [id, result] : results) {
        if (Entry* entry = find(id)) { // a slot of statusChanged may have removed it
            setStatus(*entry, result);
        }
    }
}

std::set<X11KeyGrabService::PhysicalKey> X11KeyGrabService::serverGrabs() const {
    std::set<PhysicalKey> grabs;
    const std::vector<std::uint16_t> variants = mapping_.lockVariants();
    for (const auto& [key, shares] : grabShares_) {
        for (std::uint16_t lock : variants) {
            grabs.insert(PhysicalKey{key.keycode, static_cast<std::uint16_t>(key.modifiers | lock)});
        }
    }
    return grabs;
}

void X11KeyGrabService::followKeyboardChange() {
    // Grabbed anew before the grabs no longer needed are let go: a combination whose key stayed
    // put is only renewed, since a press in a gap would reach nobody.
    const std::set<PhysicalKey> before = serverGrabs(); // old masks
    for (Entry& entry : entries_) {
        entry.keys.clear();
    }
    grabShares_.clear();
    mapping_.load(connection_);
    std::vector<std::pair<QString, KeyGrabStatus>> results;
    for (Entry& entry : entries_) {
        // Left to its holder: a window manager lets go of its bindings to follow the same
        // change, and would find them taken; only a record or a retry asks for it again.
        if (entry.status != KeyGrabStatus::heldByAnotherProgram) {
            results.emplace_back(entry.id, apply(entry, before));
        }
    }
    const std::set<PhysicalKey> after = serverGrabs();
    for (const PhysicalKey& grab : before) {
        if (!after.contains(grab)) {
            xcb_ungrab_key(connection_, grab.keycode, root_, grab.modifiers);
        }
    }
    flush();
    setStatuses(results);
}

bool X11KeyGrabService::handleKeyPress(std::uint8_t keycode, std::uint16_t state, std::uint32_t time) {
    const PhysicalKey key{keycode,
                          static_cast<std::uint16_t>(state & keyModifierBits & ~mapping_.lockBits())};
    if (!grabShares_.contains(key)) {
        return false;
    }
    // The passive grab has just taken the whole keyboard; give it back at once so that the
    // focused application keeps receiving keys, synthetic ones included. A press queued before
    // grabKeyboard() leaves that grab alone.
    if (!keyboardGrab_.held()) {
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    if (autoRepeat_.isRepeat(keycode, time)) {
        return true;
    }
    for (const Entry& entry : entries_) {
        if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end()) {
            // Delivered from the event loop, not from inside Qt's X event processing.
            QMetaObject::invokeMethod(
                this, [this, id = entry.id, time] { emit pressed(id, time); }, Qt::QueuedConnection);
        }
    }
    return true;
}

bool X11KeyGrabService::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t code = event->response_type & eventCodeMask;
    switch (code) {
    case XCB_KEY_PRESS: {
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        return press->event == root_ && handleKeyPress(press->detail, press->state, press->time);
    }
    case XCB_KEY_RELEASE: {
        // Reaches us only through a still active grab: a real release, or the synthetic one
        // between two auto-repeat presses, which the next press tells apart.
        const auto* release = static_cast<const xcb_key_release_event_t*>(message);
        if (release->event != root_) {
            return false;
        }
        autoRepeat_.noteGrabbedRelease(release->detail, release->time);
        return true;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto* mapping = static_cast<const xcb_mapping_notify_event_t*>(message);
        if (mapping->request != XCB_MAPPING_POINTER) {
            keyboardChangeTimer_.start();
        }
        return false;
    }
    case XCB_GE_GENERIC:
        return autoRepeat_.handleGenericEvent(static_cast<const xcb_ge_generic_event_t*>(message));
    default:
        if (hasXkb_ && code == xkbEventBase_) {
            const std::uint8_t xkbType = reinterpret_cast<const std::uint8_t*>(message)[1];
            if (xkbType == xkbNewKeyboardNotify || xkbType == xkbMapNotify) {
                keyboardChangeTimer_.start();
            }
        }
        return false;
    }
}

} // namespace Platform
