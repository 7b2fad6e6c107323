#include "Platform/Pointer/XInputPointerPressMonitor.h"

#include "Platform/Windows/X11ErrorHandling.h"

#include <QCursor>
#include <QPointer>
#include <QSocketNotifier>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace Platform {

namespace {

constexpr int primaryButton = 1;
constexpr int secondaryButton = 3;

} // namespace

struct XInputPointerPressMonitor::Connection {
    Display* display = nullptr;
    Window root = 0;
    int opcode = 0;
    // 2.1 and later deliver raw events of the master pointer even while another client grabs
    // it; 2.0 only has them per physical device.
    int deviceID = XIAllMasterDevices;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Connection() {
        notifier.reset();
        if (display) {
            XCloseDisplay(display);
        }
    }

    void select(bool rawPresses) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (rawPresses) {
            XISetMask(bits, XI_RawButtonPress);
        }
        XIEventMask mask{deviceID, static_cast<int>(sizeof(bits)), bits};
        XISelectEvents(display, root, &mask, 1);
        XFlush(display);
    }
};

XInputPointerPressMonitor::XInputPointerPressMonitor() {
    installNonFatalXErrorHandler();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        return;
    }
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    connection->root = DefaultRootWindow(display);
    int event = 0, error = 0;
    if (!XQueryExtension(display, "XInputExtension", &connection->opcode, &event, &error)) {
        return; // the connection closes with the object
    }
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        return;
    }
    if (major == 2 && minor == 0) {
        connection->deviceID = XIAllDevices;
    }
    connection->notifier =
        std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
    connection->notifier->setEnabled(false);
    QObject::connect(connection->notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    connection_ = std::move(connection);
}

XInputPointerPressMonitor::~XInputPointerPressMonitor() = default;

bool XInputPointerPressMonitor::isAvailable() const {
    return connection_ != nullptr;
}

bool XInputPointerPressMonitor::start(Handler handler) {
    if (!connection_) {
        return false;
    }
    handler_ = std::move(handler);
    if (!running_) {
        running_ = true;
        connection_->select(true);
        connection_->notifier->setEnabled(true);
        readEvents(); // anything Xlib already holds would not wake the notifier
    }
    return true;
}

void XInputPointerPressMonitor::stop() {
    if (!running_) {
        return;
    }
    running_ = false;
    connection_->notifier->setEnabled(false);
    connection_->select(false);
    // Drop what arrived before the server saw the deselection.
    XSync(connection_->display, False);
    while (XPending(connection_->display)) {
        XEvent event;
        XNextEvent(connection_->display, &event);
    }
}

bool XInputPointerPressMonitor::isRunning() const {
    return running_;
}

void XInputPointerPressMonitor::readEvents() {
    Display* display = connection_->display;
    int presses = 0;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != connection_->opcode ||
            !XGetEventData(display, cookie)) {
            continue;
        }
        if (cookie->evtype == XI_RawButtonPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            if (raw->detail == primaryButton || raw->detail == secondaryButton) {
                ++presses;
            }
        }
        XFreeEventData(display, cookie);
    }
    // Presses read in one go are one click as far as the handler cares; it may stop the monitor.
    if (presses > 0 && running_ && handler_) {
        Handler handler = handler_;
        handler(QCursor::pos());
    }
}

} // namespace Platform
