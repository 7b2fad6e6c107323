#pragma once

#include "Vellicor/Onboarding/AccessibilityPermissionMonitor.h"

#include <atomic>

namespace TestSupport {

// An accessibility permission the test grants or withdraws; counts what the monitor asks.
// Safe to read and set from the test while the monitor's worker asks.
class FakeAccessibilityPermission final : public Vellicor::AccessibilityPermission {
public:
    bool isGranted() override {
        ++checks;
        return granted.load();
    }
    void request() override {
        ++requests;
        if (grantOnRequest) {
            granted = true;
        }
    }

    std::atomic<bool> granted{false};
    std::atomic<bool> grantOnRequest{false};
    std::atomic<int> checks{0};
    std::atomic<int> requests{0};
};

} // namespace TestSupport
