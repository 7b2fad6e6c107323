#pragma once

#include <chrono>
#include <future>
#include <source_location>
#include <thread>
#include <type_traits>
#include <utility>

namespace TestSupport {

// Fails the running test at where, then ends the process: a call that never returned still
// holds the test's objects, so the test can neither wait for it nor go on.
[[noreturn]] void stopHungTest(std::chrono::milliseconds bound, const std::source_location& where);

// Runs work on a thread of its own and answers what it returns: a call that should come back
// soon, and would hang the suite if it never did, fails the test after the bound instead.
template <typename Work>
std::invoke_result_t<Work&> returnsWithin(std::chrono::milliseconds bound, Work work,
                                          std::source_location where = std::source_location::current()) {
    std::packaged_task<std::invoke_result_t<Work&>()> task(std::move(work));
    auto result = task.get_future();
    std::thread runner(std::move(task));
    if (result.wait_for(bound) != std::future_status::ready) {
        runner.detach();
        stopHungTest(bound, where);
    }
    runner.join();
    return result.get();
}

} // namespace TestSupport
