#include "Platform/Keyboard/SentKeys.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <utility>

namespace Platform::SentKeys {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A press the display never reports (nobody watched then) is forgotten after this long, so it
// cannot hide a press of the same key by the user.
constexpr auto remembered = std::chrono::seconds(1);

struct Record {
    std::mutex mutex;
    std::deque<std::pair<unsigned, SteadyClock::time_point>> presses;

    void forgetOld(SteadyClock::time_point now) {
        while (!presses.empty() && now - presses.front().second > remembered) {
            presses.pop_front();
        }
    }
};

Record& record() {
    static Record shared;
    return shared;
}

} // namespace

void note(unsigned keycode) {
    Record& sent = record();
    std::lock_guard lock(sent.mutex);
    const auto now = SteadyClock::now();
    sent.forgetOld(now);
    sent.presses.emplace_back(keycode, now);
}

bool claim(unsigned keycode) {
    Record& sent = record();
    std::lock_guard lock(sent.mutex);
    sent.forgetOld(SteadyClock::now());
    const auto found = std::find_if(sent.presses.begin(), sent.presses.end(),
                                    [&](const auto& press) { return press.first == keycode; });
    if (found == sent.presses.end()) {
        return false;
    }
    sent.presses.erase(found);
    return true;
}

} // namespace Platform::SentKeys
