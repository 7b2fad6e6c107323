#pragma once

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace TestSupport {

// A second X client beside the application under test: it types through XTest, holds key
// grabs of its own and changes the keyboard mapping, as another program on the desktop would.
// Every call waits until the server has processed it.
class X11TestClient {
public:
    X11TestClient();
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    bool connected() const { return connection_ != nullptr; }
    std::uint8_t keycodeFor(std::uint32_t keysym);
    void press(std::uint8_t keycode);
    void release(std::uint8_t keycode);
    // Presses the modifiers, taps the key, releases in reverse order.
    void tap(std::uint8_t keycode, const std::vector<std::uint8_t>& modifiers = {});

    // A passive grab on the root window; false when another client holds it.
    bool grabKey(std::uint8_t keycode, std::uint16_t modifiers);
    void ungrabKey(std::uint8_t keycode, std::uint16_t modifiers);
    // How many key presses reached this client (through its grabs) since the last call.
    int takeKeyPresses();
    // How many keyboard mapping changes the server announced to this client since the last call.
    int takeKeyboardChanges();

    std::vector<std::uint32_t> keysyms(std::uint8_t keycode);
    void setKeysyms(std::uint8_t keycode, const std::vector<std::uint32_t>& keysyms);
    // A key code without any keysym, for moving a key there.
    std::uint8_t unusedKeycode();

private:
    void sync();
    // Counts the events queued so far, after a round trip so that all the server sent is here.
    void readEvents();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    int keyPresses_ = 0;
    int keyboardChanges_ = 0;
};

// The client's passive grab of one combination, let go when the object ends, so that a failed
// assertion cannot leave it held for the tests that follow.
class ScopedKeyGrab {
public:
    // Tries to take the grab at once; held() tells whether it could.
    ScopedKeyGrab(X11TestClient& client, std::uint8_t keycode, std::uint16_t modifiers);
    ~ScopedKeyGrab() { release(); }
    ScopedKeyGrab(const ScopedKeyGrab&) = delete;
    ScopedKeyGrab& operator=(const ScopedKeyGrab&) = delete;

    bool held() const { return held_; }
    // Takes the grab (again); false when another client holds it.
    bool take();
    void release();

private:
    X11TestClient& client_;
    std::uint8_t keycode_;
    std::uint16_t modifiers_;
    bool held_ = false;
};

// The keysyms of one key, changed by the test and put back when the object ends.
class ScopedKeysyms {
public:
    ScopedKeysyms(X11TestClient& client, std::uint8_t keycode);
    ~ScopedKeysyms() { client_.setKeysyms(keycode_, saved_); }
    ScopedKeysyms(const ScopedKeysyms&) = delete;
    ScopedKeysyms& operator=(const ScopedKeysyms&) = delete;

    // The key's first keysym becomes keysym (none: XCB_NO_SYMBOL), the others none.
    void set(std::uint32_t keysym);
    void set(const std::vector<std::uint32_t>& keysyms) { client_.setKeysyms(keycode_, keysyms); }
    const std::vector<std::uint32_t>& saved() const { return saved_; }

private:
    X11TestClient& client_;
    std::uint8_t keycode_;
    std::vector<std::uint32_t> saved_;
};

} // namespace TestSupport
