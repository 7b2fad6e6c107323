/*
 * Performs a request by splitting its URL into origin and path. Each call builds a fresh httplib
 * client and applies the request's idle timeout to connect, read and write, then sends a GET, or a
 * POST for any other method. The whole body has arrived before the handler sees anything: it gets
 * onHead and then, when the body is not empty, one onBody. Failures are thrown as HttpError, with
 * the kind chosen by kindOf.
 */
#include "Support/HttplibTransport.h"

#include <httplib.h>
#include <strings.h>

namespace TestSupport {

using Platform::HttpError;

namespace {

// A connect timeout maps to timedOut and a read or write failure to connectionLost. Every unlisted
// httplib error maps to other.
HttpError::Kind kindOf(httplib::Error error) {
    switch (error) {
    case httplib::Error::Connection:
        return HttpError::Kind::cannotConnect;
    case httplib::Error::ConnectionTimeout:
        return HttpError::Kind::timedOut;
    case httplib::Error::Read:
    case httplib::Error::Write:
        return HttpError::Kind::connectionLost;
    case httplib::Error::Canceled:
        return HttpError::Kind::cancelled;
    default:
        return HttpError::Kind::other;
    }
}

} // namespace

void HttplibTransport::perform(const Platform::HttpRequest& request, Platform::HttpResponseHandler& handler,
                               std::stop_token stopToken) {
    // The counter also rises for calls that are cancelled or rejected just below.
    ++performCount_;
    if (stopToken.stop_requested()) {
        throw HttpError(HttpError::Kind::cancelled, 0, "cancelled");
    }
    const std::string prefix = "http://";
    if (request.url.rfind(prefix, 0) != 0) {
        throw HttpError(HttpError::Kind::unsupportedURL, 0, "only http here");
    }
    std::size_t pathStart = request.url.find('/', prefix.size());
    std::string origin = request.url.substr(0, pathStart);
    std::string path = pathStart == std::string::npos ? "/" : request.url.substr(pathStart);

    httplib::Client client(origin);
    // httplib takes seconds and microseconds separately, so 2500 ms becomes 2 s and 500000 µs.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.idleTimeout);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(request.idleTimeout - seconds);
    client.set_connection_timeout(seconds.count(), micros.count());
    client.set_read_timeout(seconds.count(), micros.count());
    client.set_write_timeout(seconds.count(), micros.count());

    httplib::Headers headers;
    std::string contentType = "application/octet-stream";
    for (const auto& [name, value] : request.headers) {
        // The header name is compared without regard to case. Content-Type goes to Post as its
        // content type argument rather than as a header; if it appears more than once, the last
        // one wins.
        if (strcasecmp(name.c_str(), "Content-Type") == 0) {
            contentType = value;
        } else {
            headers.emplace(name, value);
        }
    }
    // Every method other than "GET", including PUT or DELETE, is sent as POST with the body.
    httplib::Result result = request.method == "GET" ? client.Get(path, headers)
                                                     : client.Post(path, headers, request.body, contentType);
    if (!result) {
        // The numeric code is httplib's error enum value, and the message is its text.
        throw HttpError(kindOf(result.error()), static_cast<int>(result.error()),
                        httplib::to_string(result.error()));
    }
    Platform::HttpResponseHead head{result->status, {}};
    for (const auto& [name, value] : result->headers) {
        head.headers.emplace_back(name, value);
    }
    handler.onHead(head);
    if (!result->body.empty()) {
        handler.onBody(result->body);
    }
}

} // namespace TestSupport
