#pragma once

#include <string>

namespace Platform {

// A key with modifiers, pressed and released as one chord. key is an X keysym name ("c", "v",
// "Insert").
struct KeyChord {
    bool control = false;
    bool shift = false;
    bool alt = false;
    std::string key;

    friend bool operator==(const KeyChord&, const KeyChord&) = default;
    std::string description() const; // "ctrl+shift+c"
};

// Synthetic key events. They go to whichever window has the keyboard focus, so callers make sure
// the intended application is frontmost first.
class SyntheticKeyboard {
public:
    virtual ~SyntheticKeyboard() = default;
    // Lifts every modifier still held down for the next chord (the user's Alt of Alt+Space would
    // otherwise turn Ctrl+C into Ctrl+Alt+C); post() presses them again right after the chord.
    virtual void releaseHeldModifiers() = 0;
    // Presses and releases the chord, then presses again the modifiers lifted for it; false when
    // it could not be sent.
    virtual bool post(const KeyChord& chord) = 0;
};

} // namespace Platform
