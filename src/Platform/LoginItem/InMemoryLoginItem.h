#pragma once

#include "Platform/LoginItem/LoginItemService.h"

#include <optional>
#include <string>

namespace Platform {

// A login item held in memory, for tests: its status can be set and its changes made to fail.
class InMemoryLoginItem final : public LoginItemService {
public:
    LoginItemStatus status() const override { return status_; }
    bool isUpToDate() const override { return upToDate_; }
    void registerItem() override;
    void unregisterItem() override;

    void setStatus(LoginItemStatus status) { status_ = status; }
    // An item an older build wrote; a successful registration makes it current.
    void setUpToDate(bool upToDate) { upToDate_ = upToDate; }
    // Every later register/unregister throws a LoginItemError with this description until cleared.
    void setFailure(std::optional<std::string> description) { failure_ = std::move(description); }
    int registerCalls() const { return registerCalls_; }
    int unregisterCalls() const { return unregisterCalls_; }

private:
    LoginItemStatus status_ = LoginItemStatus::notRegistered;
    bool upToDate_ = true;
    std::optional<std::string> failure_;
    int registerCalls_ = 0;
    int unregisterCalls_ = 0;
};

} // namespace Platform
