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

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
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

// Notes when an answer's first body byte arrives.
struct FirstByte : Platform::HttpResponseHandler {
    void onHead(const Platform::HttpResponseHead&) override {}
    void onBody(std::string_view) override {
        if (!arrived) {
            arrived = std::chrono::steady_clock::now();
        }
    }
    std::optional<std::chrono::steady_clock::time_point> arrived;
};

// From perform() to the first body byte of a fresh answer over loopback HTTP, on a new connection:
// 0 in this process; 1 through a helper started when the panel opened (200 ms before the
// request, as the user types); 2 through a helper started by the request itself.
void BM_FirstBodyByte(benchmark::State& state) {
    TestSupport::LoopbackServer server;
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

// An HTTPS server on loopback with a certificate made for this run (never a committed key): each
// request on a connection gets a one-event stream, and the connection stays open for the next.
class LoopbackTlsServer {
public:
    LoopbackTlsServer() {
        const auto key = folder().path() / "key.pem";
        const auto& certificate = LoopbackTlsServer::certificate();
        context_ = SSL_CTX_new(TLS_server_method());
        if (!context_ || SSL_CTX_use_certificate_chain_file(context_, certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("the certificate could not be loaded");
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("no loopback port");
        }
        port_ = ntohs(address.sin_port);
        acceptor_ = std::jthread([this] { accept(); });
    }
    ~LoopbackTlsServer() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (const int client : clients_) {
                ::shutdown(client, SHUT_RDWR);
            }
        }
        connections_.clear();
        ::close(listener_);
        SSL_CTX_free(context_);
    }

    std::string url() const { return "https://localhost:" + std::to_string(port_) + "/stream"; }

    // Made once for this run, with its key beside it.
    static const std::filesystem::path& certificate() {
        static const std::filesystem::path made = [] {
            const auto key = folder().path() / "key.pem";
            const auto certificate = folder().path() / "certificate.pem";
            const std::string command =
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj "
                "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("openssl could not make the certificate");
            }
            return certificate;
        }();
        return made;
    }
    int connectionsTaken() const { return taken_; }

private:
    void accept() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                return;
            }
            ++taken_;
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
            connections_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client) {
        SSL* tls = SSL_new(context_);
        SSL_set_fd(tls, client);
        if (SSL_accept(tls) == 1) {
            std::string received;
            char chunk[16 * 1024];
            for (;;) {
                const auto headersEnd = received.find("\r\n\r\n");
                if (headersEnd == std::string::npos) {
                    const int count = SSL_read(tls, chunk, sizeof chunk);
                    if (count <= 0) {
                        break;
                    }
                    received.append(chunk, static_cast<std::size_t>(count));
                    continue;
                }
                std::size_t bodyLength = 0;
                const auto field = received.find("Content-Length: ");
                if (field != std::string::npos && field < headersEnd) {
                    bodyLength = std::stoul(received.substr(field + 16));
                }
                if (received.size() < headersEnd + 4 + bodyLength) {
                    const int count = SSL_read(tls, chunk, sizeof chunk);
                    if (count <= 0) {
                        break;
                    }
                    received.append(chunk, static_cast<std::size_t>(count));
                    continue;
                }
                received.erase(0, headersEnd + 4 + bodyLength);
                const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                                             "Content-Length: 9\r\n\r\ndata: x\n\n";
                if (SSL_write(tls, response.data(), static_cast<int>(response.size())) <= 0) {
                    break;
                }
            }
        }
        SSL_free(tls);
        std::lock_guard lock(mutex_);
        std::erase(clients_, client);
        ::close(client);
    }

    static const TestSupport::TemporaryDirectory& folder() {
        static const TestSupport::TemporaryDirectory made;
        return made;
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> taken_ = 0;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::jthread> connections_;
    std::jthread acceptor_; // last: started once the rest is in place
};

// Makes this thread, and the helpers it starts, trust the server's certificate alone: a mount
// namespace of its own where the system's certificate bundle is that certificate (root only; the
// machine's own bundle is untouched). False when it cannot.
bool trustOnly(const std::filesystem::path& certificate) {
    static const bool trusted =
        ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(certificate.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) == 0;
    return trusted;
}

// From perform() to the first body byte of the first request of an opening, over TLS on loopback,
// right after another opening's request (1 s between): 0 as each opening had it before helpers
// were kept (the helper ended as the panel hid; the next opening's helper, started 200 ms before
// the request, makes a new connection: TCP and the TLS handshake); 1 with the helper and its
// connection kept from the last opening. Over a real network the handshake adds one to three
// round trips on top. Needs root (see trustOnly).
void BM_FirstBodyByteOverTLS(benchmark::State& state) {
    LoopbackTlsServer server;
    if (!trustOnly(LoopbackTlsServer::certificate())) {
        state.SkipWithError("the certificate could not be trusted (a mount namespace needs root)");
        return;
    }
    const bool kept = state.range(0) == 1;
    Platform::HelperHttpTransport helper;
    Platform::HttpRequest request;
    request.url = server.url();
    request.body = "{}";
    {
        FirstByte previous; // the last opening's request
        helper.prepare();
        helper.perform(request, previous, {});
    }
    for (auto _ : state) {
        // The panel hides, a second passes, the next opening starts its helper.
        if (kept) {
            helper.endUnusedHelpers();
        } else {
            helper.closeIdleConnections();
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        helper.prepare();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        FirstByte handler;
        const auto requested = std::chrono::steady_clock::now();
        helper.perform(request, handler, {});
        state.SetIterationTime(std::chrono::duration<double>(*handler.arrived - requested).count());
    }
    state.counters["connections"] = server.connectionsTaken();
}
BENCHMARK(BM_FirstBodyByteOverTLS)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

// From a stop request to perform() returning, for a stream whose server has gone silent:
// the latency of the command bar's Escape (0 in this process, 1 through the helper, which stops
// the transfer when asked and is kept).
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
