#include "Platform/KeyGrabs/X11KeyGrabService.h"

#include "Platform/KeyGrabs/X11KeySymbols.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xcbext.h>
// Xlib last: its macros would otherwise reach the Qt headers.
#include <X11/Xlib.h>

namespace Platform {
namespace {

constexpr std::uint16_t shiftMask = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t lockMask = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t controlMask = XCB_MOD_MASK_CONTROL;
constexpr std::uint16_t keyModifierBits = 0xff; // Shift, Lock, Control, Mod1-Mod5; not the buttons

// Core event codes (the top bit marks events sent by another client).
constexpr std::uint8_t eventCodeMask = 0x7f;
constexpr std::uint8_t xkbNewKeyboardNotify = 0;
constexpr std::uint8_t xkbMapNotify = 1;

// XInput 2: XISelectEvents and the raw key release event.
constexpr std::uint8_t xiSelectEventsOpcode = 46;
constexpr std::uint16_t xiAllMasterDevices = 1;
constexpr std::uint16_t xiRawKeyRelease = 14;

// A press of a key we believe held, arriving this long after its previous press or repeat,
// is a new press whose release we missed. Auto-repeat sends far more often than this.
constexpr std::uint32_t staleHoldMilliseconds = 3000;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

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

// Raw key events go to root-window listeners whichever window has the focus and whoever holds
// a grab. Sent as a checked request so that a server without XInput 2 answers with an error
// instead of reaching the process-wide error handler. Qt's own root selection uses another
// device id (all devices), which this one does not replace.
bool selectRawKeyReleases(xcb_connection_t* connection, std::uint32_t root) {
    static xcb_extension_t xinput{"XInputExtension", 0};
    struct Request {
        std::uint8_t majorOpcode;
        std::uint8_t minorOpcode;
        std::uint16_t length;
        std::uint32_t window;
        std::uint16_t maskCount;
        std::uint8_t pad[2];
        std::uint16_t deviceId;
        std::uint16_t maskLength; // in 4-byte units
        std::uint32_t mask;
    } request{};
    static_assert(sizeof(Request) == 20);
    request.window = root;
    request.maskCount = 1;
    request.deviceId = xiAllMasterDevices;
    request.maskLength = 1;
    request.mask = 1u << xiRawKeyRelease;
    xcb_protocol_request_t protocol{};
    protocol.count = 2;
    protocol.ext = &xinput;
    protocol.opcode = xiSelectEventsOpcode;
    protocol.isvoid = 1;
    iovec parts[4]{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    const unsigned int sequence = xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, {sequence}));
    return !error;
}

// The root of the screen Qt opened (the display's default screen).
std::uint32_t rootWindow(const QNativeInterface::QX11Application& x11) {
    if (Display* display = x11.display()) {
        return static_cast<std::uint32_t>(DefaultRootWindow(display));
    }
    return xcb_setup_roots_iterator(xcb_get_setup(x11.connection())).data->root;
}

} // namespace

void X11KeyGrabService::KeySymbolsDeleter::operator()(xcb_key_symbols_t* symbols) const {
    xcb_key_symbols_free(symbols);
}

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
    if (ExtensionInfo xinput = queryExtension(connection_, "XInputExtension");
        xinput.present && selectRawKeyReleases(connection_, root_)) {
        xinputOpcode_ = xinput.majorOpcode;
    }
    loadKeyboardMapping();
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
    for (const auto& [id, result] : results) {
        if (Entry* entry = find(id)) {
            setStatus(*entry, result);
        }
    }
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
    for (const auto& [id, result] : results) {
        if (Entry* entry = find(id)) {
            setStatus(*entry, result);
        }
    }
}

bool X11KeyGrabService::grabKeyboard(WId window) {
    connectToDisplay();
    if (!connection_ || window == 0) {
        return false;
    }
    // owner_events false: every key is reported to this window, whichever of our windows has
    // the focus. Asked for with a reply, so the grab holds before the caller goes on.
    auto cookie = xcb_grab_keyboard(connection_, 0, static_cast<xcb_window_t>(window), XCB_CURRENT_TIME,
                                    XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    XcbReply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(connection_, cookie, nullptr));
    holdsKeyboard_ = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    return holdsKeyboard_;
}

void X11KeyGrabService::releaseKeyboard() {
    if (!holdsKeyboard_) {
        return;
    }
    holdsKeyboard_ = false;
    xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
    flush();
}

void X11KeyGrabService::flush() {
    if (connection_) {
        xcb_flush(connection_);
    }
}

void X11KeyGrabService::roundTrip() {
    if (connection_) {
        // Any request with a reply: the server answers it only after every earlier request.
        XcbReply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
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
    std::uint16_t modifiers = 0;
    if (qtModifiers.testFlag(Qt::ShiftModifier)) {
        modifiers |= shiftMask;
    }
    if (qtModifiers.testFlag(Qt::ControlModifier)) {
        modifiers |= controlMask;
    }
    if (qtModifiers.testFlag(Qt::AltModifier)) {
        modifiers |= masks_.alt;
    }
    if (qtModifiers.testFlag(Qt::MetaModifier)) {
        modifiers |= masks_.super;
    }
    std::unique_ptr<xcb_keycode_t, FreeDeleter> keycodes(
        xcb_key_symbols_get_keycode(keySymbols_.get(), *keysym));
    if (!keycodes || keycodes.get()[0] == XCB_NO_SYMBOL) {
        return KeyGrabStatus::keyNotOnKeyboard;
    }
    // A keysym can sit on several keys (a keypad and a main block); each is grabbed, and the
    // combination counts as active when at least one of them could be.
    for (const xcb_keycode_t* keycode = keycodes.get(); *keycode != XCB_NO_SYMBOL; ++keycode) {
        PhysicalKey key{*keycode, modifiers};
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

std::vector<std::uint16_t> X11KeyGrabService::lockVariants() const {
    std::vector<std::uint16_t> variants{0};
    for (std::uint16_t lock : {lockMask, masks_.numLock, masks_.scrollLock}) {
        if (lock == 0) {
            continue;
        }
        const std::size_t count = variants.size();
        for (std::size_t index = 0; index < count; ++index) {
            std::uint16_t variant = variants[index] | lock;
            if (std::find(variants.begin(), variants.end(), variant) == variants.end()) {
                variants.push_back(variant);
            }
        }
    }
    return variants;
}

bool X11KeyGrabService::grabKey(PhysicalKey key, const std::set<PhysicalKey>& held) {
    std::vector<xcb_void_cookie_t> cookies;
    const std::vector<std::uint16_t> variants = lockVariants();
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
    for (std::uint16_t lock : lockVariants()) {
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

void X11KeyGrabService::loadKeyboardMapping() {
    keySymbols_.reset(xcb_key_symbols_alloc(connection_));
    ModifierMasks masks;
    std::uint16_t meta = 0;
    auto cookie = xcb_get_modifier_mapping(connection_);
    XcbReply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection_, cookie, nullptr));
    if (reply) {
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        // Mod1..Mod5 are modifier indices 3..7.
        for (int modifier = 3; modifier < 8; ++modifier) {
            const auto bit = static_cast<std::uint16_t>(1u << modifier);
            for (int slot = 0; slot < perModifier; ++slot) {
                xcb_keycode_t keycode = keycodes[modifier * perModifier + slot];
                if (keycode == XCB_NO_SYMBOL) {
                    continue;
                }
                for (int column = 0; column < 4; ++column) {
                    switch (xcb_key_symbols_get_keysym(keySymbols_.get(), keycode, column)) {
                    case 0xffe9: // Alt_L
                    case 0xffea: // Alt_R
                        masks.alt = masks.alt != 0 ? masks.alt : bit;
                        break;
                    case 0xffe7: // Meta_L
                    case 0xffe8: // Meta_R
                        meta = meta != 0 ? meta : bit;
                        break;
                    case 0xffeb: // Super_L
                    case 0xffec: // Super_R
                        masks.super = masks.super != 0 ? masks.super : bit;
                        break;
                    case 0xff7f: // Num_Lock
                        masks.numLock = masks.numLock != 0 ? masks.numLock : bit;
                        break;
                    case 0xff14: // Scroll_Lock
                        masks.scrollLock = masks.scrollLock != 0 ? masks.scrollLock : bit;
                        break;
                    default:
                        break;
                    }
                }
            }
        }
    }
    if (masks.alt == 0) {
        masks.alt = meta != 0 ? meta : std::uint16_t{XCB_MOD_MASK_1};
    }
    if (masks.super == 0) {
        masks.super = XCB_MOD_MASK_4;
    }
    masks_ = masks;
}

std::set<X11KeyGrabService::PhysicalKey> X11KeyGrabService::serverGrabs() const {
    std::set<PhysicalKey> grabs;
    const std::vector<std::uint16_t> variants = lockVariants();
    for (const auto& [key, shares] : grabShares_) {
        for (std::uint16_t lock : variants) {
            grabs.insert(PhysicalKey{key.keycode, static_cast<std::uint16_t>(key.modifiers | lock)});
        }
    }
    return grabs;
}

void X11KeyGrabService::followKeyboardChange() {
    // Keys and lock masks may have moved: each combination is grabbed on the keys the new
    // mapping gives it first, and only then are the grabs no longer needed dropped. A grab this
    // client holds already is only renewed, so a combination whose key stayed put stays grabbed
    // throughout; the server reports a new keyboard whenever another device starts typing, and
    // a press in a gap between ungrabbing and grabbing again would reach nobody.
    const std::set<PhysicalKey> before = serverGrabs(); // old masks
    for (Entry& entry : entries_) {
        entry.keys.clear();
    }
    grabShares_.clear();
    loadKeyboardMapping();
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
    for (const auto& [id, result] : results) {
        if (Entry* entry = find(id)) {
            setStatus(*entry, result);
        }
    }
}

bool X11KeyGrabService::isAutoRepeat(std::uint8_t keycode, std::uint32_t time) {
    if (!detectsAutoRepeat()) {
        return false;
    }
    // An auto-repeat release comes with the same server time as the press that follows it
    // (clients without detectable auto-repeat get these pairs); any other release was real.
    if (auto release = releaseTimes_.find(keycode); release != releaseTimes_.end()) {
        if (release->second != time) {
            heldKeys_.erase(keycode);
        }
        releaseTimes_.erase(release);
    }
    auto held = heldKeys_.find(keycode);
    if (held != heldKeys_.end() && time - held->second < staleHoldMilliseconds) {
        held->second = time;
        return true;
    }
    heldKeys_[keycode] = time;
    return false;
}

bool X11KeyGrabService::handleKeyPress(std::uint8_t keycode, std::uint16_t state, std::uint32_t time) {
    const auto ignored = static_cast<std::uint16_t>(lockMask | masks_.numLock | masks_.scrollLock);
    const PhysicalKey key{keycode, static_cast<std::uint16_t>(state & keyModifierBits & ~ignored)};
    if (!grabShares_.contains(key)) {
        return false;
    }
    // The passive grab has just taken the whole keyboard; give it back at once so that the
    // focused application keeps receiving keys, synthetic ones included. A press queued before
    // grabKeyboard() leaves that grab alone.
    if (!holdsKeyboard_) {
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_flush(connection_);
    }
    if (isAutoRepeat(keycode, time)) {
        return true;
    }
    for (const Entry& entry : entries_) {
        if (std::find(entry.keys.begin(), entry.keys.end(), key) != entry.keys.end()) {
            // Delivered from the event loop, not from inside Qt's X event processing.
            QMetaObject::invokeMethod(
                this, [this, id = entry.id] { emit pressed(id); }, Qt::QueuedConnection);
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
        // Seen while the grab is still active, when the raw release goes to the grab instead
        // of to us: the key came up before our ungrab reached the server, or this is the
        // synthetic release the server puts between two auto-repeat presses. The next press
        // tells them apart.
        const auto* release = static_cast<const xcb_key_release_event_t*>(message);
        if (release->event != root_) {
            return false;
        }
        releaseTimes_[release->detail] = release->time;
        return true;
    }
    case XCB_MAPPING_NOTIFY: {
        const auto* mapping = static_cast<const xcb_mapping_notify_event_t*>(message);
        if (mapping->request != XCB_MAPPING_POINTER) {
            keyboardChangeTimer_.start();
        }
        return false;
    }
    case XCB_GE_GENERIC: {
        const auto* generic = static_cast<const xcb_ge_generic_event_t*>(message);
        if (xinputOpcode_ != 0 && generic->extension == xinputOpcode_ &&
            generic->event_type == xiRawKeyRelease) {
            // Raw event layout: the key code is the 32-bit "detail" at byte 16.
            std::uint32_t detail = 0;
            std::memcpy(&detail, reinterpret_cast<const char*>(message) + 16, sizeof(detail));
            heldKeys_.erase(static_cast<std::uint8_t>(detail));
            return true;
        }
        return false;
    }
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
