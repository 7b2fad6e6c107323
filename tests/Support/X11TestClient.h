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

    std::vector<std::uint32_t> keysyms(std::uint8_t keycode);
    void setKeysyms(std::uint8_t keycode, const std::vector<std::uint32_t>& keysyms);
    // A key code without any keysym, for moving a key there.
    std::uint8_t unusedKeycode();

private:
    void sync();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
};

} // namespace TestSupport
