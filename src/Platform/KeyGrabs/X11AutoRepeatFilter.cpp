#include "Platform/KeyGrabs/X11AutoRepeatFilter.h"

#include "Platform/Windows/X11Reply.h"

#include <cstring>
#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace Platform {
namespace {

// XInput 2: XISelectEvents and the raw key release event.
constexpr std::uint8_t xiSelectEventsOpcode = 46;
constexpr std::uint16_t xiAllMasterDevices = 1;
constexpr std::uint16_t xiRawKeyRelease = 14;

// A press of a key we believe held, arriving this long after its previous press or repeat,
// is a new press whose release we missed. Auto-repeat sends far more often than this.
constexpr std::uint32_t staleHoldMilliseconds = 3000;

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

} // namespace

void X11AutoRepeatFilter::start(xcb_connection_t* connection, std::uint32_t root, std::uint8_t xinputOpcode) {
    if (xinputOpcode != 0 && selectRawKeyReleases(connection, root)) {
        xinputOpcode_ = xinputOpcode;
    }
}

bool X11AutoRepeatFilter::isRepeat(std::uint8_t keycode, std::uint32_t time) {
    if (!detectsAutoRepeat()) {
        return false;
    }
    // An auto-repeat release comes with the same server time as the press that follows it
    // (clients without detectable auto-repeat get these pairs); any other release was real.
    if (auto release = grabbedReleaseTimes_.find(keycode); release != grabbedReleaseTimes_.end()) {
        if (release->second != time) {
            heldKeys_.erase(keycode);
        }
        grabbedReleaseTimes_.erase(release);
    }
    auto held = heldKeys_.find(keycode);
    if (held != heldKeys_.end() && time - held->second < staleHoldMilliseconds) {
        held->second = time;
        return true;
    }
    heldKeys_[keycode] = time;
    return false;
}

void X11AutoRepeatFilter::noteGrabbedRelease(std::uint8_t keycode, std::uint32_t time) {
    grabbedReleaseTimes_[keycode] = time;
}

bool X11AutoRepeatFilter::handleGenericEvent(const xcb_ge_generic_event_t* event) {
    if (!detectsAutoRepeat() || event->extension != xinputOpcode_ || event->event_type != xiRawKeyRelease) {
        return false;
    }
    // Raw event layout: the key code is the 32-bit "detail" at byte 16.
    std::uint32_t detail = 0;
    std::memcpy(&detail, reinterpret_cast<const char*>(event) + 16, sizeof(detail));
    heldKeys_.erase(static_cast<std::uint8_t>(detail));
    return true;
}

} // namespace Platform
