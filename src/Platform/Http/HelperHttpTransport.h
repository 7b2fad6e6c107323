#pragma once

#include "Platform/Http/HttpTransport.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace Platform {

// The name of the helper program that makes the requests; installed beside the application.
inline constexpr const char* httpsHelperExecutableName = "vellicor-https";

// Makes each request in a helper process (vellicor-https), so libcurl and its TLS libraries never
// load into this one. A request takes an idle helper, or starts one, for itself alone; a helper
// that answered whole waits for the next request with its connection kept alive, until
// closeIdleConnections() ends it. Cancelling or a helper that misbehaves ends that helper at once
// (killed and reaped); a failing handler has the helper stop the request, and keeps it when it
// ends its answer in time. The helper measures the idle time-out; this side only gives up on a
// helper silent for much longer. Any number of threads may call perform() at once.
class HelperHttpTransport final : public HttpTransport {
public:
    HelperHttpTransport(); // the helper installed beside this program
    explicit HelperHttpTransport(std::filesystem::path program);
    ~HelperHttpTransport() override;
    HelperHttpTransport(const HelperHttpTransport&) = delete;
    HelperHttpTransport& operator=(const HelperHttpTransport&) = delete;

    // The process-wide instance the application's requests share; never destroyed before exit.
    static HelperHttpTransport& shared();

    void perform(const HttpRequest& request, HttpResponseHandler& handler,
                 std::stop_token stopToken) override;

    // Starts a helper now when none is waiting, so the next request finds libcurl loaded, and
    // keeps helpers that answered for the next request again. Quiet when it cannot start one:
    // that request then reports why.
    void prepare();

    // Ends the idle helpers, and with them their connections and everything libcurl holds. Until
    // the next prepare(), a helper ends with its request (those serving one now included), so
    // requests made while the panel is hidden leave nothing behind.
    void closeIdleConnections();

private:
    class Helper;
    std::unique_ptr<Helper> take();
    void giveBack(std::unique_ptr<Helper> helper);

    static constexpr std::size_t maximumIdle = 4;
    std::filesystem::path program_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Helper>> idle_;
    bool keepingIdle_ = true; // off from closeIdleConnections() to the next prepare()
};

} // namespace Platform
