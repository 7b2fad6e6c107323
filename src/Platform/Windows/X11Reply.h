#pragma once

#include <cstdlib>
#include <memory>

namespace Platform {

// A reply, error or list that xcb allocated for the caller to free.
struct XcbFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

} // namespace Platform
