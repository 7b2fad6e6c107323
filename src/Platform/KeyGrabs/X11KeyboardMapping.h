#pragma once

#include <QKeyCombination>
#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;
struct _XCBKeySymbols; // xcb_key_symbols_t

namespace Platform {

// The server's keyboard mapping as far as key grabs need it: the keys that carry a keysym, the
// modifier bits of Alt and Super, and the lock bits each grab is repeated for.
class X11KeyboardMapping {
public:
    X11KeyboardMapping();
    ~X11KeyboardMapping();
    X11KeyboardMapping(const X11KeyboardMapping&) = delete;
    X11KeyboardMapping& operator=(const X11KeyboardMapping&) = delete;

    // Reads the mapping (again, after the server announced a change).
    void load(xcb_connection_t* connection);

    // Empty when the layout has no key for keysym.
    std::vector<std::uint8_t> keycodes(std::uint32_t keysym) const;
    // The core modifier bits of Shift, Control, Alt and Meta (Super).
    std::uint16_t modifierBits(Qt::KeyboardModifiers modifiers) const;
    // Caps Lock, Num Lock and Scroll Lock: a press matches whatever the lights show.
    std::uint16_t lockBits() const;
    // Every combination of the lock bits, none first.
    std::vector<std::uint16_t> lockVariants() const;

private:
    struct KeySymbolsDeleter {
        void operator()(_XCBKeySymbols* symbols) const;
    };
    struct Masks {
        std::uint16_t alt = 0;
        std::uint16_t super = 0;
        std::uint16_t numLock = 0;
        std::uint16_t scrollLock = 0;
    };

    std::unique_ptr<_XCBKeySymbols, KeySymbolsDeleter> symbols_;
    Masks masks_;
};

} // namespace Platform
