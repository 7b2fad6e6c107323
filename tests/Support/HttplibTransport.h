#pragma once

#include "Platform/Http/HttpTransport.h"

#include <atomic>

namespace TestSupport {

// A plain-HTTP transport on cpp-httplib, for tests against loopback servers. It checks the stop
// token only before sending; errors map onto HttpError kinds.
class HttplibTransport final : public Platform::HttpTransport {
public:
    void perform(const Platform::HttpRequest& request, Platform::HttpResponseHandler& handler,
                 std::stop_token stopToken) override;
    int performCount() const { return performCount_.load(); }

private:
    std::atomic<int> performCount_{0};
};

} // namespace TestSupport
