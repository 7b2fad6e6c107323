// Throughput of the streamed-answer path: the server-sent-event line reader alone, and the
// reader with event dispatch, text accumulation and the partial-answer callback, over a large
// recorded Chat Completions stream (the real fixture repeated to about 9 MB).
#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/Adapters/OpenAIChatAdapter.h"
#include "DezodiduvOdar/ServerSentEventLineReader.h"
#include "Platform/Http/CurlHttpTransport.h"
#include "Platform/Http/HelperHttpTransport.h"
#include "Support/LoopbackServer.h"
#include "Support/StreamDecoders.h"
#include "Support/TestEnvironment.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace DezodiduvOdar;

namespace {

const std::string& recordedStream() {
    static const std::string stream = [] {
        std::string one = TestSupport::providerFixture("openai-chat-stream-include-usage.txt");
        one.erase(one.find("data: [DONE]"));
        std::string many;
        for (int i = 0; i < 40; ++i) {
            many += one;
        }
        return many + "data: [DONE]\n\n";
    }();
    return stream;
}

// Replays the stream in fixed-size chunks straight from memory.
class ReplayTransport final : public Platform::HttpTransport {
public:
    ReplayTransport(const std::string& body, std::size_t chunkSize) : body_(body), chunkSize_(chunkSize) {}

    void perform(const Platform::HttpRequest&, Platform::HttpResponseHandler& handler,
                 std::stop_token) override {
        handler.onHead(Platform::HttpResponseHead{200, {{"Content-Type", "text/event-stream"}}});
        std::string_view body(body_);
        for (std::size_t offset = 0; offset < body.size(); offset += chunkSize_) {
            handler.onBody(body.substr(offset, chunkSize_));
        }
    }

private:
    const std::string& body_;
    std::size_t chunkSize_;
};

// Takes the delta text without a JSON parser, so the figure is the client's own cost.
AIClient::StreamingEvent extractContent(std::string_view payload) {
    constexpr std::string_view key = "\"content\":\"";
    std::size_t start = payload.find(key);
    if (start == std::string_view::npos) {
        return AIClient::StreamingEvent::ignore();
    }
    start += key.size();
    std::size_t end = payload.find('"', start);
    return AIClient::StreamingEvent::update(std::string(payload.substr(start, end - start)));
}

void BM_LineReader(benchmark::State& state) {
    const std::string& stream = recordedStream();
    const auto chunkSize = static_cast<std::size_t>(state.range(0));
    std::size_t lines = 0;
    for (auto _ : state) {
        ServerSentEventLineReader reader([&](std::string_view line) { lines += line.size() > 0; });
        std::string_view body(stream);
        for (std::size_t offset = 0; offset < body.size(); offset += chunkSize) {
            reader.append(body.substr(offset, chunkSize));
        }
        reader.finish();
    }
    benchmark::DoNotOptimize(lines);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_LineReader)->Arg(1)->Arg(1024)->Arg(16 * 1024);

void runStream(benchmark::State& state, const AIClient::StreamingEventDecoder& decode) {
    const std::string& stream = recordedStream();
    ReplayTransport transport(stream, static_cast<std::size_t>(state.range(0)));
    AIClient client(transport, NoOpLogger::shared());
    std::size_t shown = 0;
    PartialResponseHandler onPartial = [&](std::string_view text) { shown = text.size(); };
    auto request = AIClient::makeRequest("https://example.com/v1/chat/completions", "{}");
    AIClient::StreamingRequestDiagnostics diagnostics{"openai", "gpt-4o-mini", Uuid::generate()};
    for (auto _ : state) {
        auto result = client.performStreamingRequest(request, diagnostics, decode, onPartial, {});
        benchmark::DoNotOptimize(result.outputText.data());
    }
    benchmark::DoNotOptimize(shown);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

void BM_StreamingDispatch(benchmark::State& state) {
    runStream(state, extractContent);
}
BENCHMARK(BM_StreamingDispatch)->Arg(1024)->Arg(16 * 1024);

// The same with a JSON parse of every payload, as the wire adapters do.
void BM_StreamingDispatchWithJSONDecoder(benchmark::State& state) {
    runStream(state, TestSupport::decodeChatCompletionsChunk);
}
BENCHMARK(BM_StreamingDispatchWithJSONDecoder)->Arg(16 * 1024);

// The same with the Chat Completions adapter's own chunk decoder: what a streamed answer costs.
void BM_StreamingDispatchWithChatAdapter(benchmark::State& state) {
    runStream(state, &OpenAIChatAdapter::decodeStreamingChunk);
}
BENCHMARK(BM_StreamingDispatchWithChatAdapter)->Arg(16 * 1024);

// From perform() to the first body byte of a fresh answer over loopback, as the first request
// after opening the panel makes it (the connection kept by the last one was closed on hiding):
// 0 in this process; 1 through a helper started when the panel opened (200 ms before the
// request, as the user types); 2 through a helper started by the request itself.
void BM_FirstBodyByte(benchmark::State& state) {
    TestSupport::LoopbackServer server;
    struct FirstByte : Platform::HttpResponseHandler {
        void onHead(const Platform::HttpResponseHead&) override {}
        void onBody(std::string_view) override {
            if (!arrived) {
                arrived = std::chrono::steady_clock::now();
            }
        }
        std::optional<std::chrono::steady_clock::time_point> arrived;
    };
    Platform::HelperHttpTransport helper;
    Platform::HttpRequest request;
    request.url = server.url("/stream");
    const auto mode = state.range(0);
    for (auto _ : state) {
        server.enqueue(TestSupport::LoopbackResponse::eventStream("data: x\n\n"));
        Platform::CurlHttpTransport::shared().closeIdleConnections();
        helper.closeIdleConnections();
        if (mode == 1) {
            helper.prepare();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        Platform::HttpTransport& transport =
            mode == 0 ? static_cast<Platform::HttpTransport&>(Platform::CurlHttpTransport::shared()) : helper;
        FirstByte handler;
        const auto requested = std::chrono::steady_clock::now();
        transport.perform(request, handler, {});
        state.SetIterationTime(std::chrono::duration<double>(*handler.arrived - requested).count());
    }
}
BENCHMARK(BM_FirstBodyByte)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);

// From a stop request to perform() returning, for a stream whose server has gone silent:
// the latency of the command bar's Escape (0 in this process, 1 through the helper, which is killed).
void BM_CancelIdleStream(benchmark::State& state) {
    TestSupport::LoopbackServer server;
    struct FirstByte : Platform::HttpResponseHandler {
        void onHead(const Platform::HttpResponseHead&) override {}
        void onBody(std::string_view) override {
            std::lock_guard lock(mutex);
            arrived = true;
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool arrived = false;
    };
    Platform::HelperHttpTransport helper;
    Platform::HttpTransport& transport =
        state.range(0) == 0 ? static_cast<Platform::HttpTransport&>(Platform::CurlHttpTransport::shared())
                            : helper;
    Platform::HttpRequest request;
    request.url = server.url("/stream");
    for (auto _ : state) {
        server.enqueue(TestSupport::LoopbackResponse::eventStream("data: x\n\n").stall());
        FirstByte handler;
        std::stop_source stop;
        std::chrono::steady_clock::time_point requested;
        std::jthread canceller([&] {
            std::unique_lock lock(handler.mutex);
            handler.changed.wait(lock, [&] { return handler.arrived; });
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // let the transfer go idle
            requested = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        try {
            transport.perform(request, handler, stop.get_token());
        } catch (const Platform::HttpError&) {
        }
        auto returned = std::chrono::steady_clock::now();
        canceller.join();
        state.SetIterationTime(std::chrono::duration<double>(returned - requested).count());
    }
}
BENCHMARK(BM_CancelIdleStream)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(50);

} // namespace
