/*
 * A test double: the active-window frame it reports is whatever the public frame field holds.
 */
#pragma once

#include "Platform/Screens/ActiveWindowLocator.h"

namespace Platform {

class FakeActiveWindowLocator final : public ActiveWindowLocator {
public:
    std::optional<QRect> activeWindowFrame() override { return frame; }
    std::optional<QRect> frame;
};

} // namespace Platform
