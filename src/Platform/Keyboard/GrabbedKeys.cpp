/*
 * Holds one process-wide list of grabbed combinations and lock bits. publish() replaces the list
 * wholesale, and held() matches a press against it after stripping the lock keys.
 */
#include "Platform/Keyboard/GrabbedKeys.h"

#include <algorithm>
#include <mutex>

namespace Platform::GrabbedKeys {

namespace {

// Keeps only the eight core modifier bits, so any higher state bits never spoil a match.
constexpr std::uint16_t keyModifierBits = 0xff; // Shift, Lock, Control, Mod1-Mod5

struct Record {
    std::mutex mutex;
    std::vector<Combination> combinations;
    std::uint16_t lockBits = 0;
};

Record& record() {
    // Function-local static, so it is created once, on first use, even with concurrent callers.
    static Record shared;
    return shared;
}

} // namespace

void publish(std::vector<Combination> combinations, std::uint16_t lockBits) {
    Record& grabs = record();
    std::lock_guard lock(grabs.mutex);
    grabs.combinations = std::move(combinations);
    grabs.lockBits = lockBits;
}

bool held(std::uint8_t keycode, std::uint16_t modifiers) {
    Record& grabs = record();
    std::lock_guard lock(grabs.mutex);
    const Combination pressed{keycode,
                              static_cast<std::uint16_t>(modifiers & keyModifierBits & ~grabs.lockBits)};
    return std::find(grabs.combinations.begin(), grabs.combinations.end(), pressed) !=
           grabs.combinations.end();
}

} // namespace Platform::GrabbedKeys
