#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <mutex>

namespace Platform {

// XTest over a private Xlib connection.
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
};

} // namespace Platform
