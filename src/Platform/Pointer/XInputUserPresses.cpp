#include "Platform/Pointer/XInputUserPresses.h"

#include "Platform/Keyboard/GrabbedKeys.h"
#include "Platform/Keyboard/SentKeys.h"
#include "Platform/Windows/X11ErrorHandling.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace Platform {

namespace {

// Buttons 4 to 7 are the scroll wheel: scrolling is not acting on the clipboard.
constexpr int firstScrollButton = 4;
constexpr int lastScrollButton = 7;
// Reads of the active window in one count when it keeps changing meanwhile.
constexpr int activeWindowReads = 3;
// How far below a top-level window its client window is looked for: a window manager's frame
// holds the client, sometimes inside one more window of its own.
constexpr int clientWindowDepth = 2;
// Copy chords remembered, for recentCopies().
constexpr std::size_t copiesKept = 16;

} // namespace

struct XInputUserPresses::Connection {
    Display* display = nullptr;
    Window root = 0;
    int opcode = 0;
    Atom activeWindow = 0;
    Atom wmPid = 0;
    int wake = -1; // wakes the reader to end it
    // The connection broke: Xlib keeps the display locked for the thread that met the error, and
    // any other thread's call would wait for ever. Only its socket is closed then.
    bool broken = false;

    ~Connection() {
        if (wake >= 0) {
            close(wake);
        }
        forgetNonFatalIOErrors(display);
        if (broken) {
            close(ConnectionNumber(display));
        } else {
            XCloseDisplay(display);
        }
    }

    void select(bool counting) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (counting) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
            XISetMask(bits, XI_RawButtonPress);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
        XISelectEvents(display, root, &mask, 1);
        XSelectInput(display, root, counting ? PropertyChangeMask : NoEventMask);
    }

    unsigned long cardinal(Window window, Atom property, Atom type) {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        unsigned long value = 0;
        if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &items,
                               &after, &data) == Success &&
            data != nullptr && format == 32 && items == 1) {
            value = *reinterpret_cast<unsigned long*>(data);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return value;
    }
};

XInputUserPresses::XInputUserPresses() {
    installNonFatalXErrorHandler();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        fault_ = "no X display";
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    makeIOErrorsNonFatal(display, onBroken, this);
    connection->root = DefaultRootWindow(display);
    int event = 0, error = 0;
    int major = 2, minor = 1; // raw events of the master devices, grabs or not
    if (!XQueryExtension(display, "XInputExtension", &connection->opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
        fault_ = "the display has no XInput 2.1";
        return; // the connection closes with the object
    }
    connection->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    connection->wmPid = XInternAtom(display, "_NET_WM_PID", False);
    connection->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wake < 0) {
        fault_ = "no event descriptor for the reader";
        return;
    }
    for (const KeySym symbol : {XK_c, XK_x, XK_Insert}) {
        copyKey_[XKeysymToKeycode(display, symbol)] = true;
    }
    cutKeyWithShift_[XKeysymToKeycode(display, XK_Delete)] = true;
    copyKey_[0] = cutKeyWithShift_[0] = false; // a key the keymap lacks
    connection_ = std::move(connection);
    reader_ = std::jthread([this](const std::stop_token& stop) { follow(stop); });
}

XInputUserPresses::~XInputUserPresses() {
    // Never joined from itself: a thread cannot wait for its own end.
    if (reader_.joinable() && reader_.get_id() == std::this_thread::get_id()) {
        reader_.request_stop();
        reader_.detach();
    }
    if (connection_) {
        connection_->broken = broken_;
    }
}

void XInputUserPresses::onBroken(_XDisplay*, void* self) {
    static_cast<XInputUserPresses*>(self)->broken_ = true;
}

XInputUserPresses& XInputUserPresses::shared() {
    // Never destroyed: its reader thread is not joined at exit, where the thread calling exit may
    // be one it waits for. The connection goes with the process.
    static auto& presses = *new XInputUserPresses();
    return presses;
}

void XInputUserPresses::start() {
    std::lock_guard lock(mutex_);
    if (!usable() || listeners_++ > 0) {
        return;
    }
    Display* display = connection_->display;
    connection_->select(true);
    // Which keys are down and what they modify, as of the selection: the raw events keep it from
    // there. An event queued before the keymap was read only replays what the keymap shows.
    held_ = {};
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (unsigned keycode = 0; keycode < held_.size(); ++keycode) {
        held_[keycode] = (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }
    modifierOf_ = {};
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int slot = 0; slot < map->max_keypermod; ++slot) {
                const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + slot];
                if (keycode != 0) {
                    modifierOf_[keycode] |= static_cast<std::uint16_t>(1U << modifier);
                }
            }
        }
        XFreeModifiermap(map);
    }
    focus_ = Focus::unknown;
    activePid_ = 0;
    events_.clear();
    judgeEvents(); // the active window of the moment
}

void XInputUserPresses::stop() {
    std::lock_guard lock(mutex_);
    if (!usable() || --listeners_ > 0) {
        return;
    }
    listeners_ = 0;
    connection_->select(false);
    // Drop what arrived before the server saw the deselection.
    XSync(connection_->display, True);
    events_.clear();
}

std::int64_t XInputUserPresses::count() {
    std::lock_guard lock(mutex_);
    catchUp();
    return count_;
}

std::int64_t XInputUserPresses::recentCopies(std::chrono::milliseconds moment, std::uint32_t pressTime,
                                             std::int32_t pid) {
    std::lock_guard lock(mutex_);
    catchUp();
    // Without a press, now is read on our own clock: the server's needs a round trip to learn.
    const auto since = std::chrono::steady_clock::now() - moment;
    return std::count_if(copiesAt_.begin(), copiesAt_.end(), [&](const Copy& copy) {
        const bool recent = pressTime != 0 ? withinLookBack(copy.time, pressTime, moment) : copy.at >= since;
        return recent && (pid == 0 || copy.pid == 0 || copy.pid == pid);
    });
}

std::string XInputUserPresses::fault() {
    std::lock_guard lock(mutex_);
    if (fault_.empty() && broken_) {
        fault_ = "the connection to the display broke";
    }
    return fault_;
}

// Every press the server handled before the call, judged.
void XInputUserPresses::catchUp() {
    if (usable() && listeners_ > 0) {
        XSync(connection_->display, False);
        readEvents();
        judgeEvents();
    }
}

// Judges the presses as they come, so that the active window is read right after each change:
// the callers ask for the count only now and then, and two changes between their calls would
// leave the presses in between without a window.
void XInputUserPresses::follow(const std::stop_token& stop) {
    Display* display = connection_->display;
    const int wake = connection_->wake;
    const std::stop_callback onStop(stop, [wake] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake, &one, sizeof one);
    });
    while (!stop.stop_requested() && !broken_) {
        pollfd sources[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(sources, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if (stop.stop_requested()) {
            return;
        }
        std::lock_guard lock(mutex_);
        readEvents(); // meets a broken connection, which ends the loop
        if (listeners_ > 0) {
            judgeEvents();
        } else {
            events_.clear(); // selected no longer
        }
    }
}

void XInputUserPresses::readEvents() {
    Display* display = connection_->display;
    while (!broken_ && XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == PropertyNotify) {
            if (event.xproperty.window == connection_->root &&
                event.xproperty.atom == connection_->activeWindow) {
                events_.push_back({Event::Kind::activeWindowChanged});
            }
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != connection_->opcode ||
            !XGetEventData(display, cookie)) {
            continue;
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const auto detail = static_cast<unsigned>(raw->detail);
        if (cookie->evtype == XI_RawKeyPress) {
            events_.push_back({Event::Kind::keyPress, detail, (raw->flags & XIKeyRepeat) != 0, Focus::unknown,
                               static_cast<std::uint32_t>(raw->time)});
        } else if (cookie->evtype == XI_RawKeyRelease) {
            events_.push_back({Event::Kind::keyRelease, detail});
        } else if (cookie->evtype == XI_RawButtonPress &&
                   (detail < firstScrollButton || detail > lastScrollButton)) {
            // Asked now, a moment after the click: the pointer is still where it clicked.
            events_.push_back({Event::Kind::buttonPress, detail, false, Focus::unknown});
            XFreeEventData(display, cookie);
            events_.back().pointed = pointedFocus();
            continue;
        }
        XFreeEventData(display, cookie);
    }
}

// A change of the active window says only that it changed; its value is read afterwards. That
// read is the window active since the last change in the queue, unless the window changed again
// before the server answered: that change's notice is in the queue by the next round trip, and
// the presses before it are then judged as made in another program (the user's act wins).
void XInputUserPresses::judgeEvents() {
    auto isChange = [](const Event& event) { return event.kind == Event::Kind::activeWindowChanged; };
    for (int reads = 0;; ++reads) {
        const auto first = std::find_if(events_.begin(), events_.end(), isChange);
        if (first == events_.end() && focus_ != Focus::unknown) {
            break;
        }
        if (first != events_.end()) {
            const auto last = std::find_if(events_.rbegin(), events_.rend(), isChange).base();
            std::for_each(events_.begin(), first,
                          [&](const Event& event) { judge(event, focus_, activePid_); });
            std::for_each(first, last, [&](const Event& event) { judge(event, Focus::unknown, 0); });
            events_.erase(events_.begin(), last);
            focus_ = Focus::unknown;
            activePid_ = 0;
        }
        if (reads == activeWindowReads || broken_) {
            break;
        }
        std::int32_t nowPid = 0;
        const Focus now = activeFocus(nowPid);
        XSync(connection_->display, False);
        readEvents();
        if (std::none_of(events_.begin(), events_.end(), isChange)) {
            focus_ = now;
            activePid_ = nowPid;
        }
    }
    for (const Event& event : events_) {
        judge(event, focus_, activePid_);
    }
    events_.clear();
}

void XInputUserPresses::judge(const Event& event, Focus focus, std::int32_t pid) {
    const bool otherProgram = focus != Focus::own;
    switch (event.kind) {
    case Event::Kind::keyPress: {
        const std::uint16_t modifiers = heldModifiers();
        // The same press, held: the server's repeat flag, or a key already known to be down.
        if (event.repeat || std::exchange(held_[event.detail & 0xff], true)) {
            return;
        }
        // Claimed first, so that our own modifiers are let go of too.
        const bool sent = SentKeys::claim(event.detail);
        // A modifier on its own acts nowhere; with the key that follows, it is judged with it.
        if (sent || modifierOf_[event.detail & 0xff] != 0 ||
            GrabbedKeys::held(static_cast<std::uint8_t>(event.detail), modifiers)) {
            return;
        }
        if (!otherProgram) {
            return;
        }
        ++count_;
        const auto key = event.detail & 0xff;
        if (((modifiers & ControlMask) != 0 && copyKey_[key]) ||
            ((modifiers & ShiftMask) != 0 && cutKeyWithShift_[key])) {
            copiesAt_.push_back({std::chrono::steady_clock::now(), event.time, pid});
            if (copiesAt_.size() > copiesKept) {
                copiesAt_.pop_front();
            }
        }
        return;
    }
    case Event::Kind::keyRelease:
        held_[event.detail & 0xff] = false;
        return;
    case Event::Kind::buttonPress:
        // Where it landed decides, not which window is active: the panel shows without the
        // keyboard over the target, and a click into it acts in the panel.
        count_ += event.pointed != Focus::own ? 1 : 0;
        return;
    case Event::Kind::activeWindowChanged:
        return;
    }
}

XInputUserPresses::Focus XInputUserPresses::activeFocus(std::int32_t& pid) {
    const auto window =
        static_cast<Window>(connection_->cardinal(connection_->root, connection_->activeWindow, XA_WINDOW));
    pid = window != 0
              ? static_cast<std::int32_t>(connection_->cardinal(window, connection_->wmPid, XA_CARDINAL))
              : 0;
    return pid != 0 && pid == getpid() ? Focus::own : Focus::other;
}

XInputUserPresses::Focus XInputUserPresses::pointedFocus() {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(connection_->display, connection_->root, &root, &child, &rootX, &rootY, &x, &y,
                       &mask) ||
        broken_) {
        return Focus::unknown;
    }
    return child != 0 && ownWindow(child, 0) ? Focus::own : Focus::other;
}

// Whether the top-level window, or the client window a window manager's frame holds, is ours.
bool XInputUserPresses::ownWindow(unsigned long window, int depth) {
    const unsigned long pid = connection_->cardinal(window, connection_->wmPid, XA_CARDINAL);
    if (pid != 0 || depth == clientWindowDepth || broken_) {
        return pid == static_cast<unsigned long>(getpid());
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(connection_->display, window, &root, &parent, &children, &count)) {
        return false;
    }
    const std::unique_ptr<Window, int (*)(void*)> owned(children, XFree);
    for (unsigned index = 0; index < count; ++index) {
        if (ownWindow(children[index], depth + 1)) {
            return true;
        }
    }
    return false;
}

std::uint16_t XInputUserPresses::heldModifiers() const {
    std::uint16_t modifiers = 0;
    for (unsigned keycode = 0; keycode < held_.size(); ++keycode) {
        if (held_[keycode]) {
            modifiers |= modifierOf_[keycode];
        }
    }
    return modifiers;
}

} // namespace Platform
