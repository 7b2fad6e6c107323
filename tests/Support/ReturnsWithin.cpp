/*
 * Reports a hung call as a failure at the caller's source location and ends the process at once.
 */
#include "Support/ReturnsWithin.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace TestSupport {

void stopHungTest(std::chrono::milliseconds bound, const std::source_location& where) {
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "the call did not return within " << bound.count() << " ms";
    // _Exit skips stdio's flushing at exit, so both streams are flushed first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

} // namespace TestSupport
