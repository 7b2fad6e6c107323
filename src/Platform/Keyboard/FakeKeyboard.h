#pragma once

#include "Platform/Keyboard/SyntheticKeyboard.h"

#include <functional>
#include <mutex>
#include <vector>

namespace Platform {

// Records every chord; a hook plays the application that receives it.
class FakeKeyboard final : public SyntheticKeyboard {
public:
    void releaseHeldModifiers() override;
    bool post(const KeyChord& chord) override;

    void setHook(std::function<void(const KeyChord&)> hook);
    std::vector<KeyChord> posted() const;
    int modifierReleases() const;
    // Events in order: "release-modifiers" or the chord's description.
    std::vector<std::string> events() const;

private:
    mutable std::mutex mutex_;
    std::function<void(const KeyChord&)> hook_;
    std::vector<KeyChord> posted_;
    std::vector<std::string> events_;
    int releases_ = 0;
};

} // namespace Platform
