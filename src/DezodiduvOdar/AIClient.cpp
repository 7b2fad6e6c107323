/*
 * Sends requests to AI providers over an injected HTTP transport and turns replies into a body
 * with timings or into typed errors. performPlainRequest drives a PlainResponseCollector through
 * the transport, which records the status, the clock reading when the head arrived and a body
 * capped at maximumPlainBodySize. It then maps cancellation, an impossible status and a non-2xx
 * status to their errors. Transport messages pass through withoutURL, and error bodies through
 * parseErrorMessage and summarizeResponseBody.
 */
#include "DezodiduvOdar/AIClient.h"

#include "DezodiduvOdar/GraphemeClusters.h"
#include "DezodiduvOdar/TextUtilities.h"
#include "DezodiduvOdar/URL.h"
#include "Platform/Http/HelperHttpTransport.h"

#include <algorithm>
#include <charconv>

namespace DezodiduvOdar {

namespace {

// Collects a plain response whole, with the time its head arrived.
class PlainResponseCollector final : public Platform::HttpResponseHandler {
public:
    explicit PlainResponseCollector(const AIClient::MonotonicClock& clock) : clock_(clock) {}

    void onHead(const Platform::HttpResponseHead& head) override {
        headNanoseconds = clock_();
        statusCode = head.statusCode;
        for (const auto& [name, value] : head.headers) {
            std::size_t length = 0;
            if (Platform::equalsIgnoringCase(name, "Content-Length") &&
                std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc()) {
                // A Content-Length that parses as an unsigned number presizes the body, capped at
                // the body limit; a value such as -1 or abc fails from_chars and is ignored.
                body.reserve(std::min(length, AIClient::maximumPlainBodySize));
            }
        }
    }

    void onBody(std::string_view chunk) override {
        // The check runs before appending, so the body never grows past maximumPlainBodySize; the
        // throw happens inside the transport's body callback.
        if (body.size() + chunk.size() > AIClient::maximumPlainBodySize) {
            throw AIClientError::invalidResponse();
        }
        body.append(chunk);
    }

    int statusCode = 0;
    std::uint64_t headNanoseconds = 0;
    std::string body;

private:
    const AIClient::MonotonicClock& clock_;
};

// The collector starts at status 0, so a reply whose head never arrived fails here, which also
// ensures headNanoseconds was set before the timings are computed.
bool isHttpStatus(int statusCode) {
    return statusCode >= 100 && statusCode <= 999;
}

// Yields the string only when the value exists, is a string and is not empty; anything else gives
// null.
const std::string* nonEmptyString(const JSONValue* value) {
    const std::string* text = value ? value->stringValue() : nullptr;
    return (text && !text->empty()) ? text : nullptr;
}

} // namespace

AIClient::AIClient(AILogger& logger) : AIClient(Platform::HelperHttpTransport::shared(), logger) {}

AIClient::AIClient(Platform::HttpTransport& transport, AILogger& logger, MonotonicClock clock)
    : transport_(transport), logger_(logger), clock_(std::move(clock)) {}

AIClient::MonotonicClock AIClient::steadyClock() {
    return [] {
        auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    };
}

Platform::HttpRequest AIClient::makeRequest(std::string url, std::string body,
                                            Platform::HttpHeaders headers) {
    Platform::HttpRequest request;
    request.url = std::move(url);
    request.method = "POST";
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.idleTimeout = requestTimeout;
    return request;
}

// Replaces the value of the first field whose name matches ignoring case; later duplicates stay,
// and a missing field is appended at the end.
void AIClient::setHeaderField(Platform::HttpHeaders& headers, std::string_view name, std::string value) {
    for (auto& field : headers) {
        if (Platform::equalsIgnoringCase(field.first, name)) {
            field.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

AIClient::PlainResponse AIClient::performPlainRequest(const Platform::HttpRequest& request,
                                                      std::stop_token stopToken) const {
    std::uint64_t start = clock_();
    PlainResponseCollector collector(clock_);
    try {
        transport_.perform(request, collector, stopToken);
    } catch (const Platform::HttpError& error) {
        // A transport cancellation becomes CancellationError; any other transport error is
        // rethrown with its URL masked.
        if (error.kind() == Platform::HttpError::Kind::cancelled) {
            throw CancellationError();
        }
        throw withoutURL(error, request.url);
    }
    std::uint64_t end = clock_();
    // A stop requested while the reply was completing still discards the reply as cancelled.
    if (stopToken.stop_requested()) {
        throw CancellationError();
    }
    if (!isHttpStatus(collector.statusCode)) {
        throw AIClientError::invalidResponse();
    }
    if (collector.statusCode < 200 || collector.statusCode > 299) {
        throw AIClientError::requestFailed(collector.statusCode, parseErrorMessage(collector.body),
                                           summarizeResponseBody(collector.body));
    }
    // Worked example: start at 1.0 s, head at 1.3 s and end at 1.8 s give ttfbSeconds 0.3 and
    // transferSeconds 0.5.
    std::uint64_t firstByte = collector.headNanoseconds - start;
    AIRequestTiming timing{.ttfbSeconds = static_cast<double>(firstByte) / 1e9,
                           .transferSeconds = static_cast<double>(end - start - firstByte) / 1e9};
    return PlainResponse{std::move(collector.body), timing};
}

Platform::HttpError AIClient::withoutURL(const Platform::HttpError& error, const std::string& url) {
    std::string message = error.what();
    auto replaceAll = [&message](std::string_view secret, std::string_view replacement) {
        // An empty secret, as with a URL ending in a bare ?, would match at every position, so it
        // is skipped.
        if (secret.empty()) {
            return;
        }
        for (std::size_t at = message.find(secret); at != std::string::npos;
             at = message.find(secret, at + replacement.size())) {
            message.replace(at, secret.size(), replacement);
        }
    };
    std::string_view withoutFragment = std::string_view(url).substr(0, url.find('#'));
    std::size_t question = withoutFragment.find('?');
    if (question == std::string_view::npos) {
        return error; // nothing secret in a URL without a query
    }
    std::string_view query = withoutFragment.substr(question + 1);
    // This runs before the query is masked, since afterwards the full URL would no longer match
    // and would stay as its path followed by ?... and any fragment.
    replaceAll(url, withoutFragment.substr(0, question));
    replaceAll(query, "...");
    // Keys and tokens are long; short values ("sse") would only garble the message.
    constexpr std::size_t shortestSecret = 8;
    while (!query.empty()) {
        std::size_t end = query.find('&');
        std::string_view item = query.substr(0, end);
        if (std::size_t equals = item.find('='); equals != std::string_view::npos) {
            std::string_view value = item.substr(equals + 1);
            std::string decoded = percentDecoded(value);
            if (value.size() >= shortestSecret) {
                replaceAll(value, "...");
            }
            if (decoded.size() >= shortestSecret) {
                replaceAll(decoded, "...");
            }
        }
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    }
    return Platform::HttpError(error.kind(), error.code(), message);
}

AIClientError AIClient::decodingFailure(std::string_view body) {
    return AIClientError::decodingFailed(parseErrorMessage(body), summarizeResponseBody(body));
}

// Looks for a message in this order: error.message, a top-level message, error itself as a string,
// then error.error.message, skipping empty strings; {"error":{"message":""},"message":"m"} gives
// m. JSON with none of these, such as {"a":1}, falls through to the trimmed body text, as does a
// body that is not JSON.
std::optional<std::string> AIClient::parseErrorMessage(std::string_view body) {
    try {
        JSONValue json = JSONValue::parse(body);
        if (json.objectValue()) {
            const JSONValue* error = json.member("error");
            const std::string* found = nullptr;
            if (error && error->objectValue()) {
                found = nonEmptyString(error->member("message"));
            }
            if (!found) {
                found = nonEmptyString(json.member("message"));
            }
            if (!found) {
                found = nonEmptyString(error);
            }
            if (!found && error && error->objectValue()) {
                const JSONValue* inner = error->member("error");
                if (inner && inner->objectValue()) {
                    found = nonEmptyString(inner->member("message"));
                }
            }
            if (found) {
                return *found;
            }
        }
    } catch (const JSONDecodingError&) {
        // not JSON: the body's own text follows
    }
    if (!isValidUtf8(body)) {
        return std::nullopt;
    }
    std::string_view text = trimmedWhitespace(body);
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<std::string> AIClient::summarizeResponseBody(std::string_view body, std::size_t limit) {
    std::string decoded = sanitizedUtf8(body);
    std::string_view text = trimmedWhitespace(decoded);
    if (text.empty()) {
        return std::nullopt;
    }
    if (text.size() <= limit) { // no more characters than bytes
        return std::string(text);
    }
    // Counting happens only when the byte length exceeds the limit, since only then can the
    // clusters exceed it.
    std::size_t count = graphemeClusterCount(text);
    if (count <= limit) {
        return std::string(text);
    }
    // With limit 40 and a text of 100 clusters, the result is the first 40 clusters followed by a
    // line reading ... (truncated, 100 chars total).
    return std::string(graphemeClusterPrefix(text, limit)) + "\n... (truncated, " + std::to_string(count) +
           " chars total)";
}

// Rethrows the stored exception to test its type: a null pointer and any type other than the two
// cancellation forms give false.
bool AIClient::isCancellation(const std::exception_ptr& error) {
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const Platform::HttpError& transportError) {
        return transportError.kind() == Platform::HttpError::Kind::cancelled;
    } catch (...) {
        return false;
    }
}

void AIClient::logInterruptedAnswer(const StreamingRequestDiagnostics& diagnostics,
                                    std::string_view why) const {
    logger_.info("LLM request [provider=" + diagnostics.providerID + " model=" + diagnostics.model +
                 " requestID=" + diagnostics.requestID.lowercaseString() + "] Answer interrupted: " +
                 sanitizedUtf8(why.substr(0, 120)) + "."); // a server's reason is kept short
}

} // namespace DezodiduvOdar
