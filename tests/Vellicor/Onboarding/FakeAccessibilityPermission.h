#pragma once

#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"

#include <atomic>
#include <optional>

namespace TestSupport {

// An accessibility permission the test grants or withdraws; counts what the monitor asks.
// Safe to read and set from the test while the monitor's worker asks.
class FakeAccessibilityPermission final : public Vellicor::AccessibilityPermission {
public:
    std::optional<bool> isGranted() override {
        ++checks;
        if (!answers) {
            return std::nullopt;
        }
        return granted.load();
    }
    void request() override {
        ++requests;
        if (grantOnRequest) {
            granted = true;
        }
    }

    std::atomic<bool> granted{false};
    // False: every check runs out of time, as on a bus too busy to answer.
    std::atomic<bool> answers{true};
    std::atomic<bool> grantOnRequest{false};
    std::atomic<int> checks{0};
    std::atomic<int> requests{0};
};

} // namespace TestSupport
