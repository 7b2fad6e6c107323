/*
 * Acts on the X server as a separate XCB client. It fakes key events through XTest, takes passive
 * key grabs on the root window, reads and rewrites the keyboard mapping, and counts the key
 * presses and mapping notices that reach it. Requests that have no reply of their own are followed
 * by sync, so the server has handled them before the call returns. ScopedKeyGrab and ScopedKeysyms
 * hold a grab or a key's saved keysyms and undo them in their destructors. A failed connection
 * leaves connection_ null and connected() false; the other methods use the connection without
 * checking it.
 */
#include "Support/X11TestClient.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace TestSupport {
namespace {

// Replies, errors and keycode lists from XCB are malloc'd and the caller frees them.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

} // namespace

X11TestClient::X11TestClient() {
    int screen = 0;
    // A null display name makes XCB use DISPLAY; screen receives the default screen's number.
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(connection)) {
        // The connection object is freed even on error, so connection_ is set only for a working
        // connection.
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    auto iterator = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // Steps the root iterator to the default screen's entry; screen 1 takes one step.
    for (int index = 0; index < screen && iterator.rem > 0; ++index) {
        xcb_screen_next(&iterator);
    }
    root_ = iterator.data->root;
}

X11TestClient::~X11TestClient() {
    if (connection_) {
        xcb_disconnect(connection_);
    }
}

void X11TestClient::sync() {
    // The server answers GetInputFocus only after every earlier request, so waiting for its reply
    // is a round trip; the reply itself is discarded.
    std::unique_ptr<xcb_get_input_focus_reply_t, FreeDeleter> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

std::uint8_t X11TestClient::keycodeFor(std::uint32_t keysym) {
    std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(connection_), &xcb_key_symbols_free);
    std::unique_ptr<xcb_keycode_t, FreeDeleter> codes(xcb_key_symbols_get_keycode(symbols.get(), keysym));
    // The keycode list ends with XCB_NO_SYMBOL, so a null list or an empty first entry means no
    // key gives the keysym; otherwise the first key found is used.
    if (!codes || codes.get()[0] == XCB_NO_SYMBOL) {
        throw std::runtime_error("no key code for keysym " + std::to_string(keysym));
    }
    return codes.get()[0];
}

void X11TestClient::press(std::uint8_t keycode) {
    xcb_test_fake_input(connection_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void X11TestClient::release(std::uint8_t keycode) {
    xcb_test_fake_input(connection_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void X11TestClient::tap(std::uint8_t keycode, const std::vector<std::uint8_t>& modifiers) {
    // With modifiers {a, b}: press a, press b, press and release the key, release b, release a.
    for (std::uint8_t modifier : modifiers) {
        press(modifier);
    }
    press(keycode);
    release(keycode);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        release(*it);
    }
}

bool X11TestClient::grabKey(std::uint8_t keycode, std::uint16_t modifiers) {
    // Owner events on and both modes asynchronous: the grabbed key comes to this client without
    // freezing the keyboard or pointer.
    auto cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode, XCB_GRAB_MODE_ASYNC,
                                       XCB_GRAB_MODE_ASYNC);
    // The checked request waits for the server's answer; any error gives false, as when another
    // client holds the same combination.
    std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(connection_, cookie));
    return !error;
}

void X11TestClient::ungrabKey(std::uint8_t keycode, std::uint16_t modifiers) {
    xcb_ungrab_key(connection_, keycode, root_, modifiers);
    sync();
}

void X11TestClient::readEvents() {
    sync(); // every event the server sent before answering is queued now
    while (std::unique_ptr<xcb_generic_event_t, FreeDeleter> event{xcb_poll_for_event(connection_)}) {
        // The top bit marks events sent by SendEvent; masking it counts those as well.
        switch (event->response_type & 0x7f) {
        case XCB_KEY_PRESS:
            ++keyPresses_;
            break;
        case XCB_MAPPING_NOTIFY:
            // Only keyboard and modifier mapping notices count; pointer mapping changes are left
            // out.
            if (reinterpret_cast<const xcb_mapping_notify_event_t*>(event.get())->request !=
                XCB_MAPPING_POINTER) {
                ++keyboardChanges_;
            }
            break;
        default:
            break;
        }
    }
}

int X11TestClient::takeKeyPresses() {
    readEvents();
    // exchange returns the count and resets it to zero, so each press is reported once.
    return std::exchange(keyPresses_, 0);
}

int X11TestClient::takeKeyboardChanges() {
    readEvents();
    return std::exchange(keyboardChanges_, 0);
}

std::vector<std::uint32_t> X11TestClient::keysyms(std::uint8_t keycode) {
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeDeleter> reply(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, keycode, 1), nullptr));
    if (!reply) {
        // No reply gives an empty list, which unusedKeycode treats as a key without keysyms.
        return {};
    }
    const xcb_keysym_t* begin = xcb_get_keyboard_mapping_keysyms(reply.get());
    return std::vector<std::uint32_t>(begin, begin + reply->keysyms_per_keycode);
}

void X11TestClient::setKeysyms(std::uint8_t keycode, const std::vector<std::uint32_t>& keysyms) {
    // One key changed, with as many keysyms per code as the vector holds.
    xcb_change_keyboard_mapping(connection_, 1, keycode, static_cast<std::uint8_t>(keysyms.size()),
                                keysyms.data());
    sync();
}

std::uint8_t X11TestClient::unusedKeycode() {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    // Searches from the highest key code down and returns the first whose keysyms are all
    // XCB_NO_SYMBOL.
    for (int keycode = setup->max_keycode; keycode >= setup->min_keycode; --keycode) {
        bool empty = true;
        for (std::uint32_t keysym : keysyms(static_cast<std::uint8_t>(keycode))) {
            empty = empty && keysym == XCB_NO_SYMBOL;
        }
        if (empty) {
            return static_cast<std::uint8_t>(keycode);
        }
    }
    throw std::runtime_error("no unused key code");
}

ScopedKeyGrab::ScopedKeyGrab(X11TestClient& client, std::uint8_t keycode, std::uint16_t modifiers)
    : client_(client), keycode_(keycode), modifiers_(modifiers) {
    take();
}

bool ScopedKeyGrab::take() {
    // A grab already held is not asked for again, so take keeps returning true after a success.
    held_ = held_ || client_.grabKey(keycode_, modifiers_);
    return held_;
}

void ScopedKeyGrab::release() {
    // Ungrabs only what this object took, so a grab that another client holds is left alone.
    if (held_) {
        client_.ungrabKey(keycode_, modifiers_);
        held_ = false;
    }
}

ScopedKeysyms::ScopedKeysyms(X11TestClient& client, std::uint8_t keycode)
    : client_(client), keycode_(keycode), saved_(client.keysyms(keycode)) {}

void ScopedKeysyms::set(std::uint32_t keysym) {
    // As wide as the saved mapping: four saved keysyms give {keysym, none, none, none}; at throws
    // when none were saved.
    std::vector<std::uint32_t> keysyms(saved_.size(), XCB_NO_SYMBOL);
    keysyms.at(0) = keysym;
    client_.setKeysyms(keycode_, keysyms);
}

} // namespace TestSupport
