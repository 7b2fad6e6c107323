#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <mutex>
#include <vector>

namespace Platform {

// XTest over a private Xlib connection. Modifiers the user holds are lifted only for the next
// chord: post() presses them again at once after it.
class XTestKeyboard final : public SyntheticKeyboard {
public:
    XTestKeyboard();
    ~XTestKeyboard() override;
    static XTestKeyboard& shared();

    void releaseHeldModifiers() override;
    bool post(const KeyChord& chord) override;

private:
    std::mutex mutex_;
    void* display_ = nullptr; // Display*
    // The user's modifiers let go of for the next chord, pressed again right after it.
    std::vector<unsigned char> lifted_;
};

} // namespace Platform
