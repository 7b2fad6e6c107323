#include "Platform/Keyboard/XTestKeyboard.h"

#include "Platform/Keyboard/SentKeys.h"
#include "Platform/Windows/X11ErrorHandling.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <vector>

namespace Platform {

namespace {
Display* asDisplay(void* display) {
    return static_cast<Display*>(display);
}
} // namespace

XTestKeyboard::XTestKeyboard() {
    installNonFatalXErrorHandler();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        XCloseDisplay(display);
        return;
    }
    display_ = display;
}

XTestKeyboard::~XTestKeyboard() {
    if (display_) {
        XCloseDisplay(asDisplay(display_));
    }
}

XTestKeyboard& XTestKeyboard::shared() {
    static XTestKeyboard keyboard;
    return keyboard;
}

void XTestKeyboard::releaseHeldModifiers() {
    std::lock_guard lock(mutex_);
    Display* display = asDisplay(display_);
    if (display == nullptr) {
        return;
    }
    char keys[32] = {};
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return;
    }
    for (int index = 0; index < 8 * map->max_keypermod; ++index) {
        KeyCode code = map->modifiermap[index];
        if (code != 0 && (keys[code / 8] & (1 << (code % 8))) &&
            std::find(lifted_.begin(), lifted_.end(), code) == lifted_.end()) {
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            lifted_.push_back(code);
        }
    }
    XFreeModifiermap(map);
    XSync(display, False);
}

bool XTestKeyboard::post(const KeyChord& chord) {
    std::lock_guard lock(mutex_);
    Display* display = asDisplay(display_);
    if (display == nullptr) {
        return false;
    }
    KeySym symbol = XStringToKeysym(chord.key.c_str());
    KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    // The user's own modifiers go down again in the same breath, while the user still holds them:
    // the chord they are pressing (Alt+Space) stays whole and goes where the user meant it.
    auto pressLiftedAgain = [&] {
        for (const unsigned char modifier : lifted_) {
            SentKeys::note(modifier);
            XTestFakeKeyEvent(display, modifier, True, CurrentTime);
        }
        lifted_.clear();
        XSync(display, False);
    };
    if (code == 0) {
        pressLiftedAgain();
        return false;
    }
    std::vector<KeyCode> modifiers;
    auto addModifier = [&](bool wanted, KeySym modifier) {
        if (wanted) {
            if (KeyCode modifierCode = XKeysymToKeycode(display, modifier)) {
                modifiers.push_back(modifierCode);
            }
        }
    };
    addModifier(chord.control, XK_Control_L);
    addModifier(chord.shift, XK_Shift_L);
    addModifier(chord.alt, XK_Alt_L);
    for (KeyCode modifier : modifiers) {
        SentKeys::note(modifier);
        XTestFakeKeyEvent(display, modifier, True, CurrentTime);
    }
    SentKeys::note(code);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    }
    pressLiftedAgain();
    return true;
}

} // namespace Platform
