#include "Platform/LoginItem/InMemoryLoginItem.h"

namespace Platform {

void InMemoryLoginItem::registerItem() {
    ++registerCalls_;
    if (failure_) {
        throw LoginItemError(*failure_);
    }
    status_ = LoginItemStatus::enabled;
    upToDate_ = true;
}

void InMemoryLoginItem::unregisterItem() {
    ++unregisterCalls_;
    if (failure_) {
        throw LoginItemError(*failure_);
    }
    status_ = LoginItemStatus::notRegistered;
}

} // namespace Platform
