#pragma once

#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/AILogger.h"
#include "DezodiduvOdar/AIRequestTypes.h"
#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Http/HttpTransport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace DezodiduvOdar {

// The one HTTP client of the inference core. The wire adapters build their requests with it and
// send them through it; it knows nothing of any provider. It holds no mutable state: one
// instance serves any number of concurrent requests, each running entirely on its caller's
// thread and cancelled through the caller's stop token (CancellationError).
class AIClient {
public:
    using AIClientError = DezodiduvOdar::AIClientError;

    // The idle time-out of every provider request: the time allowed without any progress.
    static constexpr std::chrono::milliseconds requestTimeout{60'000};
    static constexpr std::size_t responseSummaryLimit = 2000;
    // A plain body is held whole; one beyond this is not an answer (invalidResponse).
    static constexpr std::size_t maximumPlainBodySize = 64 * 1024 * 1024;

    struct Prompts {
        std::string systemPrompt;
        std::string userPrompt;
        friend bool operator==(const Prompts&, const Prompts&) = default;
    };

    template <class Value> struct DecodedRequest {
        Value value;
        AIRequestTiming timing;
        std::optional<std::string> responseSummary;
    };

    // What an adapter's decoder makes of one streamed payload.
    struct StreamingEvent {
        enum class Kind {
            update,    // new answer text (possibly empty) and optionally a usage report
            completed, // reading ends: the answer is finished (with incomplete, cut short;
                       // without endsAnswer, the stream only closes)
            failure,   // the server reports an error inside the stream
            ignore,    // nothing of interest: keep-alives, other event types
        };
        Kind kind = Kind::ignore;
        std::string textDelta;                 // update
        std::optional<AIUsage> usage;          // update, completed
        std::optional<std::string> stopReason; // completed
        // completed: the server ended the answer before it was finished (a length or content
        // limit); the text so far is returned as interrupted, never as a whole answer.
        // update: the server says the answer is cut off here, but more (a usage report, the end
        // event) may follow: reading goes on and the stream ends as interrupted.
        bool incomplete = false;
        // The format's own end of the answer is in this payload. Every format marks a whole
        // answer, so a stream whose reading stops without one was cut: it ends as interrupted.
        // update: more (a usage report, the closing event) may follow; reading goes on.
        // completed: false only for a closing event that is not the answer's end by itself.
        bool endsAnswer = false;
        std::string message; // failure

        static StreamingEvent update(std::string textDelta, std::optional<AIUsage> usage = std::nullopt);
        // An update carrying the format's end of a whole answer.
        static StreamingEvent endingUpdate(std::string textDelta,
                                           std::optional<AIUsage> usage = std::nullopt);
        static StreamingEvent incompleteUpdate(std::string textDelta,
                                               std::optional<AIUsage> usage = std::nullopt);
        static StreamingEvent completed(std::optional<std::string> stopReason = std::nullopt,
                                        std::optional<AIUsage> usage = std::nullopt);
        static StreamingEvent incompleteEnd(std::optional<std::string> stopReason = std::nullopt,
                                            std::optional<AIUsage> usage = std::nullopt);
        // Ends reading without being the answer's end: whole only when an end came before.
        static StreamingEvent closing(std::optional<AIUsage> usage = std::nullopt);
        static StreamingEvent failure(std::string message);
        static StreamingEvent ignore();
    };

    // Identifies a streamed request in the phase log lines.
    struct StreamingRequestDiagnostics {
        std::string providerID;
        std::string model;
        Uuid requestID;
    };

    struct StreamingTextResult {
        std::string outputText; // trimmed of white space and line breaks
        AIRequestTiming timing;
        AIUsage usage;
        std::optional<std::string> stopReason;
        // The stream broke off after some text (a transport error, a server error event or an
        // incomplete end): outputText is partial and must not be taken for a whole answer.
        bool interrupted = false;
    };

    // What a "[DONE]" payload means in a format. It always ends reading; it is the answer's end
    // only where the format says so (Chat Completions), elsewhere the format's own event is.
    enum class DoneMarker { endsAnswer, endsReadingOnly };

    // Turns the bytes of one "data:" payload (valid UTF-8, never empty, never "[DONE]") into an
    // event; a payload it throws for is skipped.
    using StreamingEventDecoder = std::function<StreamingEvent(std::string_view payload)>;
    // Monotonic time in nanoseconds; injectable so tests can control request timing.
    using MonotonicClock = std::function<std::uint64_t()>;

    // The application's client: every request goes through the process-wide libcurl transport.
    explicit AIClient(AILogger& logger);
    AIClient(Platform::HttpTransport& transport, AILogger& logger, MonotonicClock clock = steadyClock());

    static MonotonicClock steadyClock();

    // The request entry: the one door through which the application asks for an answer.
    // Looks providerID up in the shared registry (an unknown id fails with unknownProvider
    // before any log line or catalog query); for a model with thinking levels takes the
    // parameters of the resolved level from the shared catalog and logs "LLM request
    // [provider=<id> model=<model>] thinking=<level>"; defuses the published refusal-test string
    // in the selection; then sends through the provider on the calling thread. A given
    // onPartialResponse streams. Failures of the provider pass through unchanged
    // (CancellationError once stopToken fires). sendRequest gives the answer text,
    // sendDetailedRequest the whole result (check its interrupted flag).
    std::string sendRequest(const std::string& providerID, const Uuid& requestID, const std::string& model,
                            const std::string& apiKey, const std::string& instruction,
                            const std::optional<std::string>& selectedText,
                            const std::optional<Bytes>& imageData, std::optional<ThinkingLevel> thinkingLevel,
                            const PartialResponseHandler& onPartialResponse = {},
                            std::stop_token stopToken = {});
    AIRequestResult
    sendDetailedRequest(const std::string& providerID, const Uuid& requestID, const std::string& model,
                        const std::string& apiKey, const std::string& instruction,
                        const std::optional<std::string>& selectedText, const std::optional<Bytes>& imageData,
                        std::optional<ThinkingLevel> thinkingLevel,
                        const PartialResponseHandler& onPartialResponse = {}, std::stop_token stopToken = {});

    // A published test string that makes one provider refuse on purpose; selections carry it
    // only by accident, so it is sent with its last digits changed.
    static constexpr std::string_view refusalTestString =
        "ANTHROPIC_MAGIC_STRING_TRIGGER_REFUSAL_"
        "1FAEFB6177B4672DEE07F9D3AFC62588CCD2631EDCF22E8CCC1FB35B501C9C86";
    static constexpr std::string_view defusedRefusalTestString =
        "ANTHROPIC_MAGIC_STRING_TRIGGER_REFUSAL_"
        "1FAEFB6177B4672DEE07F9D3AFC62588CCD2631EDCF22E8CCC1FB35B501C9C89";
    static std::string defusingRefusalTestString(std::string text);

    // Request building.
    static Prompts buildPrompts(std::string_view instruction, const std::optional<std::string>& selectedText);
    // The body's JSON bytes with the parameters deep-merged over it (parameters win, nested objects
    // merge key by key); exactly the body's own bytes when there are none. Throws
    // JSONEncodingError for a number JSON cannot hold.
    static std::string encodeRequestBody(const JSONValue& body, const RequestParameters& parameters);
    // A POST of body to url with the given header fields in order and the 60-second idle time-out.
    static Platform::HttpRequest makeRequest(std::string url, std::string body,
                                             Platform::HttpHeaders headers = {});
    // Sets a header field: an existing field of that name (in any letter case) gets the value in
    // its place, otherwise the field is appended.
    static void setHeaderField(Platform::HttpHeaders& headers, std::string_view name, std::string value);

    // Runs a plain request and decodes a 2xx body with decode (a callable taking the body as
    // std::string_view). Throws AIClientError::requestFailed for any other status,
    // decodingFailed when decode throws, CancellationError once stopToken fires, and
    // Platform::HttpError for other transport failures. Writes no log line.
    template <class Decode>
    auto performRequest(const Platform::HttpRequest& request, Decode&& decode,
                        std::stop_token stopToken) const
        -> DecodedRequest<std::decay_t<std::invoke_result_t<Decode&, std::string_view>>>;

    // Runs a server-sent-event stream: decodes each "data:" payload with decodeEvent, hands the
    // whole text received so far to onPartialResponse (in order, on this thread; reading waits
    // for it), merges usage and writes phase lines when diagnostics are given. Ends with:
    // - a result at the end of the body, "[DONE]" or a completed event;
    // - a result marked interrupted when, after some text, a transport error, a failure event or
    //   an incomplete end broke the stream off, an update said the answer was cut off, or reading
    //   stopped before the format's end of the answer came (adapters carry the flag into
    //   AIRequestResult); a transport error after the end of a whole answer leaves it whole;
    // - CancellationError once stopToken fires;
    // - AIClientError: requestFailed (a non-2xx status, body unread; or a failure event before
    //   any text, with the server's message), emptyResponse, invalidResponse (an overlong line);
    // - Platform::HttpError for a transport failure before any text.
    StreamingTextResult performStreamingRequest(const Platform::HttpRequest& request,
                                                const std::optional<StreamingRequestDiagnostics>& diagnostics,
                                                const StreamingEventDecoder& decodeEvent,
                                                const PartialResponseHandler& onPartialResponse,
                                                std::stop_token stopToken,
                                                DoneMarker done = DoneMarker::endsAnswer) const;

    // The server's error text in a body: error.message, message, error (a string),
    // error.error.message, or else the whole body trimmed; nothing for an empty or non-UTF-8 body.
    static std::optional<std::string> parseErrorMessage(std::string_view body);
    // The body as text, trimmed, cut to limit characters (grapheme clusters) with a note of the
    // full count; nothing when the body is blank.
    static std::optional<std::string> summarizeResponseBody(std::string_view body,
                                                            std::size_t limit = responseSummaryLimit);
    // True for CancellationError and a transport error of kind cancelled.
    static bool isCancellation(const std::exception_ptr& error);

    // Logs why a plain answer is kept as interrupted (its end cut it short, or it has no end):
    // "LLM request [provider=... model=... requestID=...] Answer interrupted: " + why + ".".
    void logInterruptedAnswer(const StreamingRequestDiagnostics& diagnostics, std::string_view why) const;

    // One phase line: "LLM stream [provider=... model=... requestID=<lower-case id> elapsed=Nms] "
    // + message, the milliseconds rounded to nearest (halves up).
    static std::string streamingPhaseLine(const std::string& message,
                                          const StreamingRequestDiagnostics& diagnostics,
                                          std::uint64_t elapsedNanoseconds);

private:
    class StreamingSession;

    struct PlainResponse {
        std::string body;
        AIRequestTiming timing;
    };

    // Sends the request, reads the whole body and checks the status (2xx or requestFailed).
    PlainResponse performPlainRequest(const Platform::HttpRequest& request, std::stop_token stopToken) const;
    static AIClientError decodingFailure(std::string_view body);
    // A transport error whose text names no part of the request's URL: a URL may carry a key
    // (Gemini), and error texts reach log and status lines.
    static Platform::HttpError withoutURL(const Platform::HttpError& error, const std::string& url);

    Platform::HttpTransport& transport_;
    AILogger& logger_;
    MonotonicClock clock_;
};

template <class Decode>
auto AIClient::performRequest(const Platform::HttpRequest& request, Decode&& decode,
                              std::stop_token stopToken) const
    -> DecodedRequest<std::decay_t<std::invoke_result_t<Decode&, std::string_view>>> {
    using Value = std::decay_t<std::invoke_result_t<Decode&, std::string_view>>;
    PlainResponse response = performPlainRequest(request, std::move(stopToken));
    std::optional<Value> value;
    try {
        value.emplace(std::invoke(decode, std::string_view(response.body)));
    } catch (const std::exception&) {
        // The decoder's own error is dropped: the body's text says more.
        throw decodingFailure(response.body);
    }
    return DecodedRequest<Value>{std::move(*value), response.timing, summarizeResponseBody(response.body)};
}

} // namespace DezodiduvOdar
