#pragma once

#include "Platform/Http/HttpTransport.h"

#include <memory>

namespace Platform {

// The libcurl backend. Each perform() drives its own transfer with the multi interface on the
// calling thread, so a stop request wakes the wait at once (also while a stream is idle). The
// idle time-out is measured as the time since the last byte moved in either direction, so a
// stream that keeps sending is never cut. Only http and https; redirects are not followed; no
// "Expect: 100-continue" round trip; never verbose (headers carry keys).
//
// Finished multi handles are kept for the next request (a few at most), so their connection and
// DNS caches let sequential requests to one provider reuse a kept-alive connection, until
// closeIdleConnections(). Any number of threads may call perform() at once.
class CurlHttpTransport final : public HttpTransport {
public:
    CurlHttpTransport();
    ~CurlHttpTransport() override;
    CurlHttpTransport(const CurlHttpTransport&) = delete;
    CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

    // The process-wide instance the application's requests share; never destroyed before exit.
    static CurlHttpTransport& shared();

    // Loads and initialises libcurl now rather than at the first request; throws HttpError when
    // it cannot.
    static void load();

    void perform(const HttpRequest& request, HttpResponseHandler& handler,
                 std::stop_token stopToken) override;

    // Closes the connections kept for the next request and frees what they hold (over TLS, the
    // session and the parsed certificate bundle: most of a MiB). Running transfers keep theirs.
    void closeIdleConnections();

private:
    class MultiPool;
    std::unique_ptr<MultiPool> pool_;
};

} // namespace Platform
