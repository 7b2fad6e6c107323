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

    // Emits pressed() synchronously for every active id holding the combination, in order of
    // registration, and answers how many there were.
    int press(QKeyCombination combination);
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
};

} // namespace Platform
