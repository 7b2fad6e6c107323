#pragma once

#include "Platform/Clock/Clock.h"

namespace Platform {

class SystemClock final : public Clock {
public:
    static SystemClock& shared();
    TimePoint now() const override;
    void pause(double seconds) override;
    void schedule(double seconds, std::function<void()> work) override;
};

// Whether the caller runs on the thread of the Qt application object.
bool isGuiThread();

} // namespace Platform
