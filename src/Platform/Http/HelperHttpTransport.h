#pragma once

#include "Platform/Http/HttpTransport.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Platform {

// The name of the helper program that makes the requests; one of the application's helper
// programs (Processes/HelperProgram.h).
inline constexpr const char* httpsHelperExecutableName = "vellicor-https";

// Makes each request in a helper process (vellicor-https), so libcurl and its TLS libraries never
// load into this one. A request takes a waiting helper, or starts one, for itself alone. Before
// the first request, agent and helper check they are of one build (HttpFrames::version()). A
// helper that answered waits for the next request with its connection kept alive, for as long as
// libcurl would reuse that connection (idleLifetime), then ends; so a next opening soon after
// pays no new connection, and a while later nothing of libcurl is left. Cancelling asks the
// helper to stop the transfer and keeps it when it ends the answer in time (a handler that throws
// is treated the same way); a helper that misbehaves ends at once (killed and reaped). The helper
// measures the idle time-out; this side only gives up on a helper silent for much longer. Any
// number of threads may call perform() at once.
class HelperHttpTransport final : public HttpTransport {
public:
    // How long libcurl reuses an idle connection: CURLOPT_MAXAGE_CONN's default (118 s, also in
    // Debian 12's libcurl 7.88). A helper idle longer holds nothing worth keeping.
    static constexpr std::chrono::milliseconds connectionReuseLimit{118'000};

    HelperHttpTransport(); // the helper installed with this program, kept up to connectionReuseLimit
    explicit HelperHttpTransport(std::filesystem::path program,
                                 std::chrono::milliseconds idleLifetime = connectionReuseLimit);
    ~HelperHttpTransport() override;
    HelperHttpTransport(const HelperHttpTransport&) = delete;
    HelperHttpTransport& operator=(const HelperHttpTransport&) = delete;

    // The process-wide instance the application's requests share; never destroyed before exit.
    static HelperHttpTransport& shared();

    void perform(const HttpRequest& request, HttpResponseHandler& handler,
                 std::stop_token stopToken) override;

    // Starts a helper now unless one is waiting or serving a request, so the next request finds
    // libcurl loaded and one opening has one helper. Quiet when it cannot start one: that request
    // then reports why.
    void prepare();

    // Ends the waiting helpers that never made a request: they hold no connection to keep.
    void endUnusedHelpers();

    // Ends every waiting helper now, and with it its connections and everything libcurl holds.
    void closeIdleConnections();

private:
    class Helper;
    std::unique_ptr<Helper> take();
    void giveBack(std::unique_ptr<Helper> helper);
    void release(); // a taken helper ended
    void sweep();   // the idle rule: ends each waiting helper once its time is up

    static constexpr std::size_t maximumIdle = 4;
    const std::filesystem::path program_;
    const std::chrono::milliseconds idleLifetime_;
    std::mutex mutex_;
    std::condition_variable stopSweeping_;
    std::vector<std::unique_ptr<Helper>> idle_;
    std::size_t taken_ = 0; // serving a request or being started
    bool sweeping_ = false; // sweeper_ runs sweep(), until no helper waits
    bool stopping_ = false;
    std::thread sweeper_;
};

} // namespace Platform
