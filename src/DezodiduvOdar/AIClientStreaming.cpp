/*
 * Runs a server-sent-event request. performStreamingRequest builds a StreamingSession on its stack
 * and passes it to the transport as the response handler. The session checks the head and feeds
 * body chunks to a line reader, whose callback decodes each data payload into a StreamingEvent.
 * Updates add text and usage and call the partial-response handler. A completed event or "[DONE]"
 * stops reading by throwing StreamingCompleted out through the transport. Once reading stops,
 * finish weighs the session's flags and any caught failure and returns a whole or interrupted
 * result, or throws.
 */
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/ServerSentEventLineReader.h"
#include "DezodiduvOdar/TextUtilities.h"

namespace DezodiduvOdar {

namespace {

// Raised by the line handler to stop reading at "[DONE]" or a completed event. Not an error:
// performStreamingRequest always catches it.
struct StreamingCompleted {
    // Taken from a completed event; left empty for "[DONE]".
    std::optional<std::string> stopReason;
    // Taken from a completed event's incomplete flag; it makes finish mark the result interrupted.
    bool incomplete = false;
};

// Trims only spaces and tabs, and an all-blank string gives an empty view. Example: "  {x} \t"
// gives "{x}".
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Rethrows the failure to get its text: describe for a standard exception, a fixed sentence for
// anything else.
std::string describeFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describe(error);
    } catch (...) {
        return "Unknown error.";
    }
}

// True only for Platform::HttpError. It lets finish tell a broken connection apart from a server
// failure event.
bool isTransportFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::HttpError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

AIClient::StreamingEvent AIClient::StreamingEvent::update(std::string textDelta,
                                                          std::optional<AIUsage> usage) {
    StreamingEvent event;
    event.kind = Kind::update;
    event.textDelta = std::move(textDelta);
    event.usage = std::move(usage);
    return event;
}

AIClient::StreamingEvent AIClient::StreamingEvent::endingUpdate(std::string textDelta,
                                                                std::optional<AIUsage> usage) {
    // Same as update, but this event carries the format's end of the answer.
    StreamingEvent event = update(std::move(textDelta), std::move(usage));
    event.endsAnswer = true;
    return event;
}

AIClient::StreamingEvent AIClient::StreamingEvent::incompleteUpdate(std::string textDelta,
                                                                    std::optional<AIUsage> usage) {
    // Built on endingUpdate, so an incomplete update also ends the answer. Its interrupted state
    // comes from cutOff_, not from a missing end.
    StreamingEvent event = endingUpdate(std::move(textDelta), std::move(usage));
    event.incomplete = true;
    return event;
}

AIClient::StreamingEvent AIClient::StreamingEvent::completed(std::optional<std::string> stopReason,
                                                             std::optional<AIUsage> usage) {
    StreamingEvent event;
    event.kind = Kind::completed;
    event.stopReason = std::move(stopReason);
    event.usage = std::move(usage);
    event.endsAnswer = true;
    return event;
}

AIClient::StreamingEvent AIClient::StreamingEvent::incompleteEnd(std::optional<std::string> stopReason,
                                                                 std::optional<AIUsage> usage) {
    // Keeps endsAnswer from completed, so this event is an end that finish reports as interrupted.
    StreamingEvent event = completed(std::move(stopReason), std::move(usage));
    event.incomplete = true;
    return event;
}

AIClient::StreamingEvent AIClient::StreamingEvent::closing(std::optional<AIUsage> usage) {
    // A completed event with endsAnswer cleared. It stops reading, but the answer is whole only if
    // an earlier event ended it.
    StreamingEvent event = completed(std::nullopt, std::move(usage));
    event.endsAnswer = false;
    return event;
}

AIClient::StreamingEvent AIClient::StreamingEvent::failure(std::string message) {
    StreamingEvent event;
    event.kind = Kind::failure;
    event.message = std::move(message);
    return event;
}

AIClient::StreamingEvent AIClient::StreamingEvent::ignore() {
    // Every field keeps its default: kind ignore, no text and no usage.
    return StreamingEvent{};
}

std::string AIClient::streamingPhaseLine(const std::string& message,
                                         const StreamingRequestDiagnostics& diagnostics,
                                         std::uint64_t elapsedNanoseconds) {
    // Rounds to the nearest millisecond, halves up. Example: 1,499,999 ns gives 1 ms and 1,500,000
    // ns gives 2 ms.
    std::uint64_t milliseconds =
        elapsedNanoseconds / 1'000'000 + (elapsedNanoseconds % 1'000'000 >= 500'000 ? 1 : 0);
    return "LLM stream [provider=" + diagnostics.providerID + " model=" + diagnostics.model +
           " requestID=" + diagnostics.requestID.lowercaseString() +
           " elapsed=" + std::to_string(milliseconds) + "ms] " + message;
}

// The state of one stream: it receives the response from the transport, reads it line by line
// and applies each event. Lives on the stack of performStreamingRequest.
class AIClient::StreamingSession final : public Platform::HttpResponseHandler {
public:
    // The session holds references to the caller's diagnostics, decoder, handler and stop token,
    // which stay valid because the session lives only inside performStreamingRequest. start_ is
    // taken here, so every elapsed value counts from construction.
    StreamingSession(const AIClient& client, const std::optional<StreamingRequestDiagnostics>& diagnostics,
                     const StreamingEventDecoder& decodeEvent,
                     const PartialResponseHandler& onPartialResponse, const std::stop_token& stopToken,
                     DoneMarker done)
        : client_(client), diagnostics_(diagnostics), decodeEvent_(decodeEvent),
          onPartialResponse_(onPartialResponse), stopToken_(stopToken), done_(done), start_(client.clock_()),
          reader_([this](std::string_view line) { handleLine(line); }) {}

    // Writes a line only when diagnostics were given, and does nothing otherwise.
    void log(const std::string& message) { logAt(message, client_.clock_() - start_); }

    void logAt(const std::string& message, std::uint64_t elapsedNanoseconds) {
        if (diagnostics_) {
            client_.logger_.info(streamingPhaseLine(message, *diagnostics_, elapsedNanoseconds));
        }
    }

    void onHead(const Platform::HttpResponseHead& head) override {
        // A status outside 100 to 999 is not a usable HTTP status and is treated as an invalid
        // response.
        if (head.statusCode < 100 || head.statusCode > 999) {
            throw AIClientError::invalidResponse();
        }
        log("HTTP response received status=" + std::to_string(head.statusCode) + ".");
        // A non-2xx status throws before reading_ is set, so performStreamingRequest passes it on
        // as it is.
        if (head.statusCode < 200 || head.statusCode > 299) {
            throw AIClientError::requestFailed(head.statusCode, std::nullopt, std::nullopt); // body unread
        }
        // Only after this point is a later error treated as mid-stream, which allows partial
        // output to be returned.
        reading_ = true;
    }

    void onBody(std::string_view chunk) override {
        // Empty chunks are skipped, so the first-byte line marks real data.
        if (chunk.empty()) {
            return;
        }
        if (!firstByteObserved_) {
            firstByteObserved_ = true;
            log("First response byte observed.");
        }
        // The reader calls handleLine for each complete line. Whatever handleLine throws unwinds
        // through the transport's perform.
        reader_.append(chunk);
    }

    void finishBody() { reader_.finish(); }

    bool reading() const { return reading_; }

    // Applies the ending rules once reading stopped; failure is null unless an error ended it.
    StreamingTextResult finish(std::optional<StreamingCompleted> completion,
                               const std::exception_ptr& failure) {
        // Blank text counts as no answer for the empty and failure rules. Text that is not blank
        // is returned trimmed.
        std::string_view trimmed = trimmedWhitespace(accumulated_);
        StreamingTextResult result;
        if (failure) {
            // Cancellation takes priority over every other outcome, including a transport error
            // that arrived as the stop fired.
            if (isCancellation(failure) || stopToken_.stop_requested()) {
                log("Request canceled.");
                throw CancellationError();
            }
            // An error before any non-blank text is rethrown as it is, since there is no partial
            // answer to return.
            if (trimmed.empty()) {
                log("Request failed before usable output: " + describeFailure(failure));
                std::rethrow_exception(failure);
            }
            // Only a transport error qualifies here. A failure event from the server marks the
            // answer interrupted even after its end.
            if (answerEnded_ && !cutOff_ && !textAfterEnd_ && isTransportFailure(failure)) {
                // The connection broke after the format's end of a whole answer: only what
                // follows the end (a usage report, the closing event) was lost. Text after the
                // end says the server was still sending the answer, so more may have been lost.
                log("Request completed; the connection broke after the answer's end: " +
                    describeFailure(failure));
            } else {
                log("Request failed after partial response; returning partial output.");
                result.interrupted = true;
            }
        } else {
            // Example: a plain completed event with no earlier cut gives a whole result. An
            // incompleteEnd, or an earlier incompleteUpdate, gives an interrupted one.
            const bool incomplete = cutOff_ || (completion && completion->incomplete);
            if (trimmed.empty()) {
                log(!completion  ? "Request completed with empty response."
                    : incomplete ? "Request ended incomplete."
                                 : "Request completed.");
                // No text throws emptyResponse, even after a clean completed event.
                throw AIClientError::emptyResponse();
            }
            // Reading stopped cleanly but without the format's end of the answer: it was cut.
            log(incomplete     ? "Request ended incomplete."
                : answerEnded_ ? "Request completed."
                               : "Request ended before the answer's end mark; returning partial output.");
            if (completion) {
                result.stopReason = std::move(completion->stopReason);
            }
            // Example: a body that ends with text but with no end event and no "[DONE]" leaves
            // answerEnded_ false, so the result is interrupted.
            result.interrupted = incomplete || !answerEnded_;
        }
        std::uint64_t total = client_.clock_() - start_;
        // ttfbSeconds runs to the first text delta and transferSeconds from there to now. With no
        // delta recorded, all the time counts as ttfb. Example: a delta at 0.4 s and a finish at
        // 2.5 s give 0.4 and 2.1.
        std::uint64_t firstDelta = firstDeltaElapsed_.value_or(total);
        result.timing = AIRequestTiming{.ttfbSeconds = static_cast<double>(firstDelta) / 1e9,
                                        .transferSeconds = static_cast<double>(total - firstDelta) / 1e9};
        result.usage = usage_;
        // The buffer is moved when trimming removed nothing, which avoids copying a long answer.
        if (trimmed.size() == accumulated_.size()) {
            result.outputText = std::move(accumulated_);
        } else {
            result.outputText.assign(trimmed);
        }
        return result;
    }

private:
    void handleLine(std::string_view line) {
        // Checked on every line, so a stop takes effect between lines even while the transport
        // keeps delivering data.
        if (stopToken_.stop_requested()) {
            throw CancellationError();
        }
        if (!line.starts_with("data:")) {
            return; // blank lines, "event:" and "id:" lines, comments
        }
        // Drops the five characters of "data:" and then the surrounding spaces and tabs, so "data:
        // [DONE]" matches below.
        std::string_view payload = trimmedSpacesAndTabs(line.substr(5));
        if (payload.empty()) {
            return;
        }
        if (payload == "[DONE]") {
            // Under DoneMarker::endsReadingOnly, answerEnded_ stays as it was, so the answer is
            // whole only if the format's own end came earlier.
            answerEnded_ = answerEnded_ || done_ == DoneMarker::endsAnswer;
            // Thrown through the reader and the transport to stop reading; performStreamingRequest
            // catches it.
            throw StreamingCompleted{};
        }
        if (!firstPayloadObserved_) {
            firstPayloadObserved_ = true;
            log("First SSE payload observed.");
        }
        StreamingEvent event;
        try {
            // The decoder never sees "[DONE]" or an empty payload, because both are handled above.
            event = decodeEvent_(payload);
        } catch (const std::exception&) {
            return; // a payload the adapter cannot read is skipped
        }
        switch (event.kind) {
        case StreamingEvent::Kind::update:
            applyUpdate(event);
            break;
        case StreamingEvent::Kind::completed:
            // A closing event leaves answerEnded_ unchanged, but any usage it carries is still
            // merged.
            answerEnded_ = answerEnded_ || event.endsAnswer;
            if (event.usage) {
                usage_ = usage_.merging(*event.usage);
            }
            throw StreamingCompleted{std::move(event.stopReason), event.incomplete};
        case StreamingEvent::Kind::failure:
            // A server error inside the stream becomes requestFailed with status 200, since the
            // head already reported success. finish turns it into an interrupted result if text
            // came before it.
            throw AIClientError::requestFailed(200, std::move(event.message), std::nullopt);
        case StreamingEvent::Kind::ignore:
            break;
        }
    }

    void applyUpdate(const StreamingEvent& event) {
        // The flags only ever turn on: a later update never clears cutOff_ or answerEnded_.
        cutOff_ = cutOff_ || event.incomplete;
        // The text of an ending update comes before its own end; a later end covers what came
        // before it.
        textAfterEnd_ = !event.endsAnswer && (textAfterEnd_ || (answerEnded_ && !event.textDelta.empty()));
        // Set after textAfterEnd_ is computed, so the current event's own end does not count its
        // text as text after an end.
        answerEnded_ = answerEnded_ || event.endsAnswer;
        if (event.usage) {
            usage_ = usage_.merging(*event.usage);
        }
        // An empty or usage-only update stops here. It neither starts the first-delta timer nor
        // calls the handler.
        if (event.textDelta.empty()) {
            return;
        }
        if (!firstDeltaElapsed_) {
            firstDeltaElapsed_ = client_.clock_() - start_;
            logAt("First text delta observed.", *firstDeltaElapsed_);
        }
        // Invalid UTF-8 is sanitized before it joins the buffer, so the handler and the result see
        // only sanitized text.
        if (isValidUtf8(event.textDelta)) {
            accumulated_.append(event.textDelta);
        } else {
            accumulated_.append(sanitizedUtf8(event.textDelta));
        }
        if (onPartialResponse_) {
            // The handler gets the whole text so far rather than the delta, and reading waits
            // while it runs.
            onPartialResponse_(std::string_view(accumulated_));
        }
    }

    const AIClient& client_;
    // These are references rather than copies; each one refers to an object of
    // performStreamingRequest's frame or its caller, which outlives the session.
    const std::optional<StreamingRequestDiagnostics>& diagnostics_;
    const StreamingEventDecoder& decodeEvent_;
    const PartialResponseHandler& onPartialResponse_;
    const std::stop_token& stopToken_;
    const DoneMarker done_;
    std::uint64_t start_;
    // Its callback captures this, so the session must stay where it was constructed.
    ServerSentEventLineReader reader_;
    // The raw text as received; it is trimmed only in finish.
    std::string accumulated_;
    AIUsage usage_;
    bool reading_ = false;
    bool cutOff_ = false;       // an update said the answer was cut off (an output-token limit)
    bool answerEnded_ = false;  // the format's end of the answer came
    bool textAfterEnd_ = false; // text of the answer came after the latest end
    bool firstByteObserved_ = false;
    bool firstPayloadObserved_ = false;
    std::optional<std::uint64_t> firstDeltaElapsed_;
};

AIClient::StreamingTextResult AIClient::performStreamingRequest(
    const Platform::HttpRequest& request, const std::optional<StreamingRequestDiagnostics>& diagnostics,
    const StreamingEventDecoder& decodeEvent, const PartialResponseHandler& onPartialResponse,
    std::stop_token stopToken, DoneMarker done) const {
    StreamingSession session(*this, diagnostics, decodeEvent, onPartialResponse, stopToken, done);
    // Logged at zero elapsed, since start_ was taken just before.
    session.logAt("Request started.", 0);

    std::optional<StreamingCompleted> completion;
    std::exception_ptr failure;
    try {
        // onHead and onBody run inside perform, and exceptions they throw come back out of it.
        transport_.perform(request, session, stopToken);
        // perform returned without a 2xx head having been accepted.
        if (!session.reading()) {
            throw AIClientError::invalidResponse(); // the transport ended without a response head
        }
        // This runs inside the try, so an end or error raised by the last buffered data is caught
        // just like one from the body.
        session.finishBody();
    } catch (StreamingCompleted& completed) {
        completion = std::move(completed);
    } catch (const Platform::HttpError& error) {
        // Before a 2xx head, a transport error is rethrown at once, with cancelled turned into
        // CancellationError and the URL removed from its text.
        if (!session.reading()) {
            if (error.kind() == Platform::HttpError::Kind::cancelled) {
                throw CancellationError();
            }
            throw withoutURL(error, request.url);
        }
        // After the head, the error is kept so that finish can return the partial text.
        failure = std::make_exception_ptr(withoutURL(error, request.url));
    } catch (...) {
        if (!session.reading()) {
            // Before or at the head: the failure passes on as it is, without a phase line.
            if (isCancellation(std::current_exception())) {
                throw CancellationError();
            }
            throw;
        }
        // This also catches errors from handleLine, such as CancellationError, a failure event or
        // an error from the line reader.
        failure = std::current_exception();
    }
    // finish runs for a completion, a clean end of the body and a mid-stream failure alike.
    return session.finish(std::move(completion), failure);
}

} // namespace DezodiduvOdar
