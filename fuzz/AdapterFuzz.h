#pragma once

// Runs one adapter's send() over a fuzzed answer: a plain body through its body decoder or a
// server-sent-event body through its event decoder, in chunks, with an error status or a broken
// connection at times. Only the errors the client documents may come out.
#include "DezodiduvOdar/AIRequestTypes.h"
#include "DezodiduvOdar/URL.h"
#include "FuzzSupport.h"

namespace Fuzz {

inline DezodiduvOdar::URL fuzzEndpoint() {
    return *DezodiduvOdar::URL::parse("https://api.fuzz.invalid/v1/answer");
}

template <class Adapter>
void sendThrough(const Adapter& adapter, const std::uint8_t* data, std::size_t size) {
    using namespace DezodiduvOdar;
    if (size < 1) {
        return;
    }
    const BodyMode mode = BodyMode::of(data[0]);
    Platform::FakeHttpTransport transport;
    transport.enqueue(response(mode, bytes(data + 1, size - 1)));
    AIClient client(transport, NoOpLogger::shared());
    AIRequestContext context{Uuid::generate(), "model",      "key", "instruction",
                             "selected text",  std::nullopt, {}};
    PartialResponseHandler onPartial;
    if (mode.streamed) {
        onPartial = [](std::string_view text) { requireValidText(text); };
    }
    try {
        AIRequestResult result = adapter.send(client, context, onPartial, {});
        requireValidText(result.outputText);
        require(!result.outputText.empty(), "a returned answer has text");
    } catch (const Error&) {
    } catch (const Platform::HttpError&) {
    }
}

// A decoder called straight on the input: it may throw for what it cannot read, nothing else.
template <class Decode> void decodeDirectly(Decode&& decode, const std::uint8_t* data, std::size_t size) {
    try {
        DezodiduvOdar::AIClient::StreamingEvent event = decode(bytes(data, size));
        requireValidText(event.textDelta);
    } catch (const std::exception&) {
    }
}

} // namespace Fuzz
