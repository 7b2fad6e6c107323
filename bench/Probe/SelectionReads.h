// What the read benchmarks share: Vellicor's reader called as the agent's worker calls it, the
// running agent's own figure from Alt+Space to the selection, and the wait for a program's window.
#pragma once

#include "Probe/DesktopProbe.h"
#include "Vellicor/Selection/SelectionInterfaces.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Bench {

// SelectionService over the agent's desktop services, from the target's pid to the text, `reads`
// times after one uncounted read (it connects to the bus). None once a read finds no selection
// that `expected` accepts; with `report`, what the reader logged then goes to standard error.
std::optional<std::vector<double>> readerTimes(std::int32_t target, int reads,
                                               const std::function<bool(const std::string&)>& expected,
                                               bool report = true);
// The same with the whole result judged, for a read that is to find no selection.
std::optional<std::vector<double>>
readerTimes(std::int32_t target, int reads,
            const std::function<bool(const Vellicor::SelectionResult&)>& expected, bool report = true);

// Starts the installed agent, taps Alt+Space `reads` + 1 times over the frontmost program and
// closes the panel with Escape each time; the agent's logged first-pass times, the first one
// dropped. Each read is waited for at most `wait`. None when the agent did not start or logged no
// read; the log goes to standard error.
std::optional<std::vector<double>> agentReadTimes(XProbe& probe, int reads,
                                                  std::chrono::milliseconds wait = std::chrono::seconds(10));

// Waits until the program with this pid has the active window; false when it did not within
// timeout.
bool waitUntilFrontmost(std::int64_t pid, std::chrono::milliseconds timeout);

} // namespace Bench
