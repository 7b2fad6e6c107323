// A clipboard owner that fails its requestor halfway, or answers slowly, for the desktop tests:
//   FalteringClipboardOwner dies|stalls|hands-over
//   FalteringClipboardOwner late MILLISECONDS [MEGABYTES]
// "late" answers every request that long afterwards, and owns what a toolkit offers for copied
// text and an image: UTF8_STRING (line feeds), text/plain (carriage return and line feed, as GTK
// writes it), STRING (Latin-1), text/html and image/png (MEGABYTES of bytes, 3 by default, sent
// in parts through INCR); it prints "ready" and serves until another program takes the clipboard.
// Owns CLIPBOARD with plain text, HTML and a large binary format (sent through INCR), and prints
// "ready". Text and HTML are served at once. On a request for the binary format it prints
// "asked" and then, by the mode: "dies" starts the INCR transfer and exits before the first
// chunk; "stalls" never answers and keeps the clipboard; "hands-over" starts the transfer, has a
// child process of its own take the clipboard with "the newer copy" (served until another program
// takes it) and exits.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_connection_t* connection = nullptr;

xcb_atom_t atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The next request for a selection this program owns; none once the connection broke or, with
// endOnClear, another program took the selection.
std::optional<xcb_selection_request_event_t> nextRequest(xcb_connection_t* on, bool endOnClear) {
    while (Reply<xcb_generic_event_t> event{xcb_wait_for_event(on)}) {
        const int type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_CLEAR && endOnClear) {
            return std::nullopt;
        }
        if (type == XCB_SELECTION_REQUEST) {
            return *reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
        }
    }
    return std::nullopt;
}

// Where the answer to a request goes: an old requestor names no property, and the target's name
// stands for it.
xcb_atom_t answerProperty(const xcb_selection_request_event_t& request) {
    return request.property == XCB_ATOM_NONE ? request.target : request.property;
}

// Tells the requestor its answer is in property; XCB_ATOM_NONE refuses the request.
void notifyRequestor(xcb_connection_t* on, const xcb_selection_request_event_t& request,
                     xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_send_event(on, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(on);
}

xcb_window_t clipboardOwner(xcb_atom_t clipboard) {
    Reply<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, clipboard), nullptr));
    return reply ? reply->owner : XCB_NONE;
}

// A child process on a connection of its own takes the clipboard with "the newer copy" and
// serves it (TARGETS and UTF8_STRING) until another program takes it.
void handOver(xcb_atom_t clipboard, xcb_atom_t utf8, xcb_atom_t targets) {
    if (fork() != 0) {
        return;
    }
    close(xcb_get_file_descriptor(connection)); // the parent's connection goes with the parent
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO); // and so does the test's pipe
    xcb_connection_t* own = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(own) != 0) {
        _exit(1);
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(own)).data;
    const xcb_window_t window = xcb_generate_id(own);
    xcb_create_window(own, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(own, window, clipboard, XCB_CURRENT_TIME);
    xcb_flush(own);
    const std::string text = "the newer copy";
    while (const auto request = nextRequest(own, true)) {
        xcb_atom_t property = answerProperty(*request);
        if (request->target == targets) {
            const xcb_atom_t list[] = {targets, utf8};
            xcb_change_property(own, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM, 32,
                                2, list);
        } else if (request->target == utf8) {
            xcb_change_property(own, XCB_PROP_MODE_REPLACE, request->requestor, property, utf8, 8,
                                static_cast<std::uint32_t>(text.size()), text.data());
        } else {
            property = XCB_ATOM_NONE; // refused
        }
        notifyRequestor(own, *request, property);
    }
    _exit(0);
}

// The formats of the "late" mode, by target name.
std::vector<std::pair<std::string, std::string>> lateFormats(std::size_t megabytes) {
    const std::string lines = "caf\xC3\xA9 line one\nline two\n";
    std::string crlf;
    for (const char c : lines) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    std::string image(megabytes << 20, '\0');
    std::uint32_t state = 2463534242u; // every byte value, in no pattern a conversion would keep
    for (char& byte : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return {{"UTF8_STRING", lines},
            {"text/plain", crlf},
            {"STRING", "caf\xE9 line one\nline two\n"},
            {"text/html", "<b>caf\xC3\xA9</b> line one"},
            {"image/png", image}};
}

// Sends bytes in parts: each part once the requestor deleted the last one, an empty part last.
void sendIncrementally(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                       const std::string& bytes) {
    constexpr std::size_t part = 256 * 1024;
    std::size_t sent = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
        Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection)};
        if (!event) {
            return;
        }
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
            continue;
        }
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (notify->window != requestor || notify->atom != property || notify->state != XCB_PROPERTY_DELETE) {
            continue;
        }
        const std::size_t length = std::min(part, bytes.size() - sent);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                            static_cast<std::uint32_t>(length), bytes.data() + sent);
        xcb_flush(connection);
        sent += length;
        if (length == 0) {
            return;
        }
    }
}

// Serves the "late" mode's formats, each answer that long after the request.
int serveLate(xcb_atom_t targets, int delayMs, std::size_t megabytes) {
    const auto formats = lateFormats(megabytes);
    std::vector<xcb_atom_t> offered{targets};
    for (const auto& [name, bytes] : formats) {
        offered.push_back(atom(name.c_str()));
    }
    const xcb_atom_t incr = atom("INCR");
    say("ready");
    while (const auto request = nextRequest(connection, true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        xcb_atom_t property = answerProperty(*request);
        const std::string* bytes = nullptr;
        for (std::size_t index = 1; index < offered.size(); ++index) {
            if (offered[index] == request->target) {
                bytes = &formats[index - 1].second;
            }
        }
        if (request->target == targets) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(offered.size()),
                                offered.data());
        } else if (bytes != nullptr && bytes->size() > 256 * 1024) {
            const auto size = static_cast<std::uint32_t>(bytes->size());
            // Selected before the transfer is announced, or the requestor's first deletion may
            // come unseen.
            const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(connection, request->requestor, XCB_CW_EVENT_MASK, &events);
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, incr, 32, 1,
                                &size);
            notifyRequestor(connection, *request, property);
            sendIncrementally(request->requestor, property, request->target, *bytes);
            continue;
        } else if (bytes != nullptr) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                request->target, 8, static_cast<std::uint32_t>(bytes->size()), bytes->data());
        } else {
            property = XCB_ATOM_NONE; // refused
        }
        notifyRequestor(connection, *request, property);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "dies" && mode != "stalls" && mode != "hands-over" && !(mode == "late" && argc > 2)) {
        std::fprintf(stderr, "usage: FalteringClipboardOwner dies|stalls|hands-over\n"
                             "       FalteringClipboardOwner late MILLISECONDS [MEGABYTES]\n");
        return 2;
    }
    connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    const xcb_atom_t clipboard = atom("CLIPBOARD");
    const xcb_atom_t targets = atom("TARGETS");
    const xcb_atom_t utf8 = atom("UTF8_STRING");
    const xcb_atom_t html = atom("text/html");
    const xcb_atom_t big = atom("application/x-vellicor-big");
    const xcb_atom_t incr = atom("INCR");
    const std::string text = "the faltering owner's text \xE2\x9C\x93";
    const std::string markup = "<i>the faltering owner's</i> text";

    // The current server time, from a property change on our own window.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, atom("FALTERING_TIME"), XCB_ATOM_INTEGER,
                        32, 0, nullptr);
    xcb_flush(connection);
    xcb_timestamp_t now = XCB_CURRENT_TIME;
    while (Reply<xcb_generic_event_t> event{xcb_wait_for_event(connection)}) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            now = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
            break;
        }
    }
    xcb_set_selection_owner(connection, window, clipboard, now);
    if (clipboardOwner(clipboard) != window) {
        std::fprintf(stderr, "did not get the clipboard\n");
        return 1;
    }
    if (mode == "late") {
        return serveLate(targets, std::atoi(argv[2]),
                         argc > 3 ? static_cast<std::size_t>(std::atoi(argv[3])) : 3);
    }
    say("ready");

    // Serves on when another program takes the clipboard: "stalls" keeps a requestor waiting.
    while (const auto request = nextRequest(connection, false)) {
        xcb_atom_t property = answerProperty(*request);
        if (request->target == targets) {
            const xcb_atom_t list[] = {targets, utf8, big, html};
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                XCB_ATOM_ATOM, 32, 4, list);
        } else if (request->target == utf8) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, utf8, 8,
                                static_cast<std::uint32_t>(text.size()), text.data());
        } else if (request->target == html) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, html, 8,
                                static_cast<std::uint32_t>(markup.size()), markup.data());
        } else if (request->target == big) {
            say("asked");
            if (mode == "stalls") {
                continue; // never answered; the clipboard stays ours
            }
            // Four megabytes announced; not one chunk will follow.
            const std::uint32_t size = 4u << 20;
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request->requestor, property, incr, 32, 1,
                                &size);
            notifyRequestor(connection, *request, property);
            if (mode == "hands-over") {
                handOver(clipboard, utf8, targets);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (clipboardOwner(clipboard) == window && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            say("gone");
            _exit(0);
        } else {
            property = XCB_ATOM_NONE; // refused
        }
        notifyRequestor(connection, *request, property);
    }
    return 0;
}
