#pragma once

#include "Platform/KeyGrabs/KeyGrabService.h"

#include <vector>

namespace Platform {

// Key grabs held in memory, for tests: press() stands for the user pressing a combination,
// holdElsewhere() for another program owning one.
class FakeKeyGrabService final : public KeyGrabService {
    Q_OBJECT

public:
    using KeyGrabService::KeyGrabService;

    KeyGrabStatus setGrab(const QString& id, QKeyCombination combination) override;
    void removeGrab(const QString& id) override;
    std::optional<KeyGrabStatus> status(const QString& id) const override;
    std::optional<QKeyCombination> combination(const QString& id) const override;
    void setSuspended(bool suspended) override;
    bool isSuspended() const override { return suspended_; }
    void retryInactiveGrabs() override;
    bool grabKeyboard(WId window) override;
    void releaseKeyboard() override;
    bool holdsKeyboard() const override { return keyboardWindow_ != 0; }

    // The window the keyboard is held for; 0 while it is not held.
    WId keyboardWindow() const { return keyboardWindow_; }
    // Another program holds the whole keyboard: grabKeyboard() is refused.
    void setKeyboardHeldElsewhere(bool held) { keyboardHeldElsewhere_ = held; }

    // Emits pressed() synchronously for every active id holding the combination, in order of
    // registration, and answers how many there were.
    int press(QKeyCombination combination, std::uint32_t serverTime = 0);
    // Later grabs of the combination answer heldByAnotherProgram until released.
    void holdElsewhere(QKeyCombination combination);
    void releaseElsewhere(QKeyCombination combination);
    std::vector<QString> ids() const;

private:
    struct Entry {
        QString id;
        QKeyCombination combination;
        KeyGrabStatus status = KeyGrabStatus::active;
    };

    KeyGrabStatus evaluate(QKeyCombination combination) const;
    void update(Entry& entry);

    std::vector<Entry> entries_;
    std::vector<QKeyCombination> heldElsewhere_;
    bool suspended_ = false;
    WId keyboardWindow_ = 0;
    bool keyboardHeldElsewhere_ = false;
};

} // namespace Platform
