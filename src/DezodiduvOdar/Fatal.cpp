/*
 * Keeps one process-wide fatal-error handler behind a mutex; fatalError runs it, then prints and
 * aborts.
 */
#include "DezodiduvOdar/Fatal.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace DezodiduvOdar {

namespace {

std::mutex handlerMutex;
FatalErrorHandler currentHandler;

} // namespace

void fatalError(const std::string& message) {
    FatalErrorHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        // The handler is called after the lock is released, so it may itself call
        // setFatalErrorHandler.
        handler = currentHandler;
    }
    if (handler) {
        handler(message);
    }
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

FatalErrorHandler setFatalErrorHandler(FatalErrorHandler handler) {
    std::lock_guard lock(handlerMutex);
    return std::exchange(currentHandler, std::move(handler));
}

} // namespace DezodiduvOdar
