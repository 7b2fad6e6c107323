// The stream line reader and the client's event dispatch: a server-sent-event body in chunks of
// any size, read through each adapter's event decoder, plus the client's reading of error bodies.
#include "DezodiduvOdar/Adapters/AnthropicMessagesAdapter.h"
#include "DezodiduvOdar/Adapters/GeminiAdapter.h"
#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"
#include "DezodiduvOdar/Adapters/OpenAIResponsesAdapter.h"
#include "DezodiduvOdar/ServerSentEventLineReader.h"
#include "FuzzSupport.h"

#include <vector>

using namespace DezodiduvOdar;

namespace {

// One reading of a body: the lines handed out in order, and whether the reader threw an
// AIClientError.
struct ReadLines {
    std::vector<std::string> lines;
    bool overlong = false;
};

// Appends the body in slices of chunkSize bytes, then calls finish; an AIClientError from either
// stops the reading and marks it overlong, keeping the lines already read.
ReadLines readLines(std::string_view body, std::size_t chunkSize) {
    ReadLines read;
    ServerSentEventLineReader reader(
        [&](std::string_view line) {
            Fuzz::require(isValidUtf8(line), "a line is valid UTF-8");
            Fuzz::require(line.find('\n') == std::string_view::npos, "a line holds no line feed");
            read.lines.emplace_back(line);
        },
        64);
    try {
        for (std::size_t offset = 0; offset < body.size(); offset += chunkSize) {
            reader.append(body.substr(offset, chunkSize));
        }
        reader.finish();
    } catch (const AIClientError&) {
        read.overlong = true;
    }
    return read;
}

void readLinesInAnyChunks(std::string_view body, std::size_t chunkSize) {
    // A chunk size one past the body length makes a single append of the whole body, the baseline
    // for the chunked reading.
    const ReadLines whole = readLines(body, body.size() + 1);
    const ReadLines chunked = readLines(body, chunkSize);
    Fuzz::require(whole.overlong == chunked.overlong, "an overlong line is found in any chunking");
    // Lines read before an error depend on where the chunks ended, so lines are compared only when
    // neither reading failed.
    if (!whole.overlong) {
        Fuzz::require(whole.lines == chunked.lines, "the lines do not depend on the chunking");
    }
}

void dispatchEvents(const Fuzz::BodyMode& mode, std::uint8_t decoderSelector, std::string_view body) {
    // decoderSelector % 4 picks the decoder; a selector of 6 gives 6 % 4 = 2, Gemini's chunk
    // decoder.
    static const AIClient::StreamingEventDecoder decoders[] = {
        &OpenAIChatAdapter::decodeStreamingChunk, &AnthropicMessagesAdapter::decodeStreamingEvent,
        &GeminiAdapter::decodeStreamingChunk, &OpenAIResponsesAdapter::decodeStreamingEvent};
    Platform::FakeHttpTransport transport;
    transport.enqueue(Fuzz::response(mode, body));
    AIClient client(transport, NoOpLogger::shared());
    std::string previous;
    // Because previous starts empty, the first partial need only be non-empty; each later one must
    // extend the last by at least one byte.
    PartialResponseHandler onPartial = [&](std::string_view text) {
        Fuzz::requireValidText(text);
        Fuzz::require(text.starts_with(previous) && text.size() > previous.size(), "the partial text grows");
        previous = text;
    };
    AIClient::StreamingRequestDiagnostics diagnostics{"fuzz", "model", Uuid::generate()};
    // Decoding and HTTP failures are expected outcomes; any other exception leaves the target and
    // ends the run.
    try {
        AIClient::StreamingTextResult result =
            client.performStreamingRequest(AIClient::makeRequest("https://fuzz.invalid/", "{}"), diagnostics,
                                           decoders[decoderSelector % 4], onPartial, {});
        Fuzz::requireValidText(result.outputText);
        Fuzz::require(!result.outputText.empty(), "a returned answer has text");
    } catch (const Error&) {
    } catch (const Platform::HttpError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Byte 0 sets the body mode and byte 1 the decoder, so shorter inputs are skipped.
    if (size < 2) {
        return 0;
    }
    const Fuzz::BodyMode mode = Fuzz::BodyMode::of(data[0]);
    const std::string_view body = Fuzz::bytes(data + 2, size - 2);

    readLinesInAnyChunks(body, mode.chunkSize);
    dispatchEvents(mode, data[1], body);

    if (auto message = AIClient::parseErrorMessage(body)) {
        Fuzz::requireValidText(*message);
    }
    // With a limit of 40, a body of more than 40 grapheme clusters reaches the truncating path.
    if (auto summary = AIClient::summarizeResponseBody(body, 40)) {
        Fuzz::requireValidText(*summary);
    }
    return 0;
}
