#pragma once

#include <functional>
#include <string>

namespace DezodiduvOdar {

// Packaging and programming faults (a missing catalog, a query for an unknown provider) stop
// the process with a message. Tests install a handler that throws instead, to observe them.
using FatalErrorHandler = std::function<void(const std::string& message)>;

[[noreturn]] void fatalError(const std::string& message);

// Installs a handler and returns the previous one; an empty handler restores the default
// (print to standard error and abort). A handler that returns still ends in abort.
FatalErrorHandler setFatalErrorHandler(FatalErrorHandler handler);

} // namespace DezodiduvOdar
