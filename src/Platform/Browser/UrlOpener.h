#pragma once

#include <string>

namespace Platform {

// Opens an address in the user's default browser. No Qt here: the inference core holds one.
// Callable from any thread; returns at once, and whether the browser came up is not reported.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual void open(const std::string& url) = 0;
};

} // namespace Platform
