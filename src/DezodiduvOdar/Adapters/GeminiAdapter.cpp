/*
 * Builds generateContent requests for the Gemini API and reads their answers, plain or streamed.
 * send forms the URL with makeURL and posts one user turn that holds both prompts and an optional
 * image. It then either decodes one body with GeminiResponseBody or passes each stream payload to
 * decodeStreamingChunk. On both paths only a "STOP" finish reason makes a whole answer; a missing
 * reason or any other one marks the result as interrupted. The finish reason is read apart from
 * the strict body decode, so a chunk whose other members fail to decode can still end or cut the
 * answer.
 */
#include "DezodiduvOdar/Adapters/GeminiAdapter.h"

#include "DezodiduvOdar/Adapters/StreamedResult.h"
#include "DezodiduvOdar/Adapters/WireDecoding.h"
#include "DezodiduvOdar/Base64.h"
#include "DezodiduvOdar/TextUtilities.h"
#include "DezodiduvOdar/URL.h"

#include <vector>

namespace DezodiduvOdar {

namespace {

// The first candidate, or none. Read leniently, apart from the answer: a candidate cut before any
// text of its own may come without "parts".
const Wire::Json* firstCandidate(const Wire::Json& root) {
    // Gives null rather than throwing when the root is not an object, when "candidates" is missing
    // or not an array, and when the array is empty.
    if (!root.is_object()) {
        return nullptr;
    }
    auto candidates = root.find("candidates");
    if (candidates == root.end() || !candidates->is_array() || candidates->empty()) {
        return nullptr;
    }
    // The pointer points into root, so it is valid only as long as root is.
    return &candidates->front();
}

// A candidate's finish reason, the format's end of the answer; none when missing or empty (the
// model has not stopped). Read leniently, whatever else of the candidate decodes.
const std::string* finishReasonOf(const Wire::Json& candidate) {
    const std::string* reason = Wire::lenientOptionalString(candidate, "finishReason");
    // An empty string counts as no reason, so a chunk with "finishReason": "" is an ordinary
    // update.
    return reason && !reason->empty() ? reason : nullptr;
}

// Only "STOP" finishes an answer: the token limit, a safety or recitation block and every other
// end, those added later included, leave it partial.
bool cutsShort(std::string_view finishReason) {
    // The comparison is exact, so any other spelling, "stop" included, also cuts the answer short.
    return finishReason != "STOP";
}

bool hasParts(const Wire::Json& candidate) {
    // True only when the candidate is an object whose "content" is an object holding an array
    // "parts"; an empty array still counts as having parts.
    const Wire::Json* content = candidate.is_object() ? Wire::optionalMember(candidate, "content") : nullptr;
    const Wire::Json* parts =
        content && content->is_object() ? Wire::optionalMember(*content, "parts") : nullptr;
    return parts && parts->is_array();
}

// An answer or one streamed chunk: the first candidate's joined text and the usage.
struct GeminiResponseBody {
    std::string text;
    AIUsage usage;
    std::optional<std::string> finishReason; // the first candidate's

    static GeminiResponseBody decode(std::string_view body) { return decodeJSON(Wire::parse(body)); }

    // Every candidate must be an object with an object "content" that holds an array "parts" of
    // objects, or the decode throws; an empty "candidates" array decodes to no text.
    static GeminiResponseBody decodeJSON(const Wire::Json& root) {
        Wire::requireObject(root);
        GeminiResponseBody decoded;
        bool first = true;
        for (const auto& candidate : Wire::requireArray(Wire::requiredMember(root, "candidates"))) {
            const Wire::Json& content =
                Wire::requireObject(Wire::requiredMember(Wire::requireObject(candidate), "content"));
            for (const auto& part : Wire::requireArray(Wire::requiredMember(content, "parts"))) {
                const std::string* text = Wire::strictOptionalString(Wire::requireObject(part), "text");
                // Texts are joined with no separator, so parts "Hel" and "lo" give "Hello"; a part
                // without "text" adds nothing.
                if (first && text) {
                    decoded.text += *text;
                }
            }
            first = false; // later candidates must decode but are not read
        }
        // Without "usageMetadata" the usage keeps its defaults; each count is optional on its own.
        if (const Wire::Json* metadata = Wire::optionalMember(root, "usageMetadata")) {
            decoded.usage.inputTokens = Wire::optionalInteger(*metadata, "promptTokenCount");
            decoded.usage.outputTokens = Wire::optionalInteger(*metadata, "candidatesTokenCount");
            decoded.usage.reasoningTokens = Wire::optionalInteger(*metadata, "thoughtsTokenCount");
            // A thoughts count of 0 leaves reasoningUsed false, and so does a missing count.
            decoded.usage.reasoningUsed =
                decoded.usage.reasoningTokens && *decoded.usage.reasoningTokens >= 1;
        }
        // The reason is read again through the lenient helpers, so its form never decides whether
        // this decode throws.
        if (const Wire::Json* candidate = firstCandidate(root)) {
            if (const std::string* reason = finishReasonOf(*candidate)) {
                decoded.finishReason = *reason;
            }
        }
        return decoded;
    }
};

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    // Each search resumes after the inserted text, so a replacement that itself contains the
    // pattern is not replaced again: "{model}" with "a{model}" becomes "a{model}" once.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The name of a query item as the server reads it ("k%65y" is "key").
std::string decodedQueryName(std::string_view item) {
    // The name is everything before the first '=', or the whole item when it has none, so a bare
    // "alt" still matches.
    return percentDecoded(item.substr(0, item.find('=')));
}

} // namespace

GeminiAdapter::GeminiAdapter(std::string providerID, std::string endpointTemplate)
    : providerID_(std::move(providerID)), endpointTemplate_(std::move(endpointTemplate)) {}

std::optional<std::string> GeminiAdapter::makeURL(std::string_view endpointTemplate, std::string_view model,
                                                  std::string_view apiKey, bool streaming) {
    // Every "{model}" is replaced, and the model text goes in as it is.
    std::string text = replacingAll(std::string(endpointTemplate), "{model}", model);
    if (streaming) {
        // For a stream the method name in the path changes, so ".../m:generateContent" becomes
        // ".../m:streamGenerateContent"; a template without ":generateContent" keeps its path.
        text = replacingAll(std::move(text), ":generateContent", ":streamGenerateContent");
    }
    std::optional<URL> parsed = URL::parse(text);
    // The whole text, query and fragment included, must parse with a host; otherwise no URL is
    // formed and send throws before any request.
    if (!parsed || parsed->host.empty()) {
        return std::nullopt;
    }

    // The fragment is cut off first so that the query split below cannot take it as part of the
    // last item; it is put back at the very end.
    std::string fragment;
    if (std::size_t hash = text.find('#'); hash != std::string::npos) {
        fragment = text.substr(hash);
        text.erase(hash);
    }
    std::vector<std::string_view> items;
    // base is the text up to the '?', or all of the text when there is no query.
    std::string base = text;
    if (std::size_t question = text.find('?'); question != std::string::npos) {
        base.erase(question);
        std::string_view query = std::string_view(text).substr(question + 1);
        while (!query.empty()) {
            std::size_t end = query.find('&');
            std::string_view item = query.substr(0, end);
            std::string name = decodedQueryName(item);
            // Items are compared after percent-decoding, so "k%65y=x" is dropped as well; every
            // other item keeps its order and its own encoding.
            if (name != "key" && name != "alt") {
                items.push_back(item);
            }
            query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        }
    }

    std::string url = std::move(base);
    url.push_back('?');
    for (std::string_view item : items) {
        url.append(item).push_back('&');
    }
    if (streaming) {
        url.append("alt=sse&");
    }
    // The key is always the last query item, percent-encoded as a query value.
    url.append("key=").append(percentEncodeQueryValue(apiKey));
    url.append(fragment);
    return url;
}

AIRequestResult GeminiAdapter::send(AIClient& client, const AIRequestContext& context,
                                    const PartialResponseHandler& onPartialResponse,
                                    std::stop_token stopToken) const {
    // An empty handler selects the plain request; any callable handler selects the stream.
    const bool streaming = static_cast<bool>(onPartialResponse);
    AIClient::Prompts prompts = AIClient::buildPrompts(context.instruction, context.selectedText);
    // Both prompts go in one text part, joined by a blank line, so the request carries a single
    // user turn and no separate system part.
    JSONValue::Array parts{JSONValue::Object{{"text", prompts.systemPrompt + "\n\n" + prompts.userPrompt}}};
    // The image is always labelled image/png and is sent base64-encoded after the text part.
    if (context.imageData) {
        parts.push_back(JSONValue::Object{
            {"inline_data",
             JSONValue::Object{{"mime_type", "image/png"}, {"data", base64Encoded(*context.imageData)}}}});
    }
    JSONValue::Object body{
        {"contents", JSONValue::Array{JSONValue::Object{{"role", "user"}, {"parts", std::move(parts)}}}}};
    std::string encoded = AIClient::encodeRequestBody(JSONValue(std::move(body)), context.requestParameters);

    std::optional<std::string> url = makeURL(endpointTemplate_, context.model, context.apiKey, streaming);
    if (!url) {
        throw AIClientError::invalidResponse();
    }
    Platform::HttpHeaders headers{{"Content-Type", "application/json"}};

    if (streaming) {
        headers.emplace_back("Accept", "text/event-stream");
        Platform::HttpRequest request =
            AIClient::makeRequest(std::move(*url), std::move(encoded), std::move(headers));
        AIClient::StreamingRequestDiagnostics diagnostics{providerID_, context.model, context.requestID};
        // Passes endsReadingOnly, so whether the answer ended is decided by the finish reason that
        // decodeStreamingChunk reads.
        return streamedResult(client.performStreamingRequest(request, diagnostics, &decodeStreamingChunk,
                                                             onPartialResponse, std::move(stopToken),
                                                             AIClient::DoneMarker::endsReadingOnly));
    }

    Platform::HttpRequest request =
        AIClient::makeRequest(std::move(*url), std::move(encoded), std::move(headers));
    auto decoded = client.performRequest(request, &GeminiResponseBody::decode, std::move(stopToken));
    // Surrounding whitespace is trimmed, and an answer that is only whitespace counts as empty and
    // throws.
    std::string_view text = trimmedWhitespace(decoded.value.text);
    if (text.empty()) {
        throw AIClientError::emptyResponse();
    }
    AIRequestResult result;
    result.outputText = std::string(text);
    result.usage = decoded.value.usage;
    // The finish reason itself is not reported. Without one the model had not stopped.
    const std::optional<std::string>& reason = decoded.value.finishReason;
    // A missing reason and any reason other than "STOP" both set interrupted and log the cause,
    // e.g. "finishReason MAX_TOKENS"; the text is still returned.
    if (!reason || cutsShort(*reason)) {
        result.interrupted = true;
        client.logInterruptedAnswer({providerID_, context.model, context.requestID},
                                    reason ? "finishReason " + *reason : "no finishReason");
    }
    result.timing = decoded.timing;
    result.responseSummary = std::move(decoded.responseSummary);
    return result;
}

AIClient::StreamingEvent GeminiAdapter::decodeStreamingChunk(std::string_view payload) {
    using StreamingEvent = AIClient::StreamingEvent;
    // The finish reason is taken before the strict decode so that it survives a chunk whose other
    // members fail.
    Wire::Json root = Wire::parse(payload);
    const Wire::Json* first = firstCandidate(root);
    const std::string* reason = first ? finishReasonOf(*first) : nullptr;
    std::optional<GeminiResponseBody> chunk;
    try {
        chunk = GeminiResponseBody::decodeJSON(root);
    } catch (const std::exception&) {
        // The end counts whether or not the rest decodes; nothing else of the chunk is read. A
        // whole end only from a candidate without parts: one with parts lost its text here.
        if (reason && cutsShort(*reason)) {
            // A cut-short end with content that fails to decode ends the stream as interrupted and
            // adds no text.
            return StreamingEvent::incompleteUpdate(std::string());
        }
        // Here the reason is "STOP". With no parts it is a whole end; with parts, their text
        // failed to decode, so the chunk is rethrown rather than ending the answer with text
        // missing.
        if (reason && !hasParts(*first)) {
            return StreamingEvent::endingUpdate(std::string());
        }
        throw; // skipped by the client
    }
    // A chunk without a reason adds its text and usage, and the stream goes on.
    if (!reason) {
        return StreamingEvent::update(std::move(chunk->text), chunk->usage);
    }
    return cutsShort(*reason) ? StreamingEvent::incompleteUpdate(std::move(chunk->text), chunk->usage)
                              : StreamingEvent::endingUpdate(std::move(chunk->text), chunk->usage);
}

} // namespace DezodiduvOdar
