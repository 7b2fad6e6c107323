#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

struct ChildProcess {
    std::int64_t pid;
    std::string name; // as /proc shows it: the first 15 characters
    char state;       // 'Z' for one that ended and was not reaped
};

// The children of `parent` as /proc shows them now, those not yet reaped included.
std::vector<ChildProcess> childProcesses(std::int64_t parent);

} // namespace TestSupport
