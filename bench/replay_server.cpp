// Serves a recorded provider body on the loopback interface for request_probe and for streaming
// measurements; answers every request with the same response until killed.
//
//   replay_server --body FILE [--status 200] [--content-type TYPE] [--piece BYTES]
//   replay_server --chat-deltas 20000     a Chat Completions stream of that many text deltas,
//                                         made of the recorded deltas repeated (about 330 bytes
//                                         per event), then the usage chunk and "[DONE]"
//
// Prints "http://127.0.0.1:<port>" on standard output once it listens. A stream body is sent
// one event per chunk (or in pieces of --piece bytes), as a server flushing each event would.
#include "Support/LoopbackServer.h"
#include "Support/TestEnvironment.h"

#include <csignal>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

std::string chatStream(std::size_t deltas) {
    std::string recorded = TestSupport::providerFixture("openai-chat-stream-include-usage.txt");
    std::vector<std::string> contentEvents;
    std::string usageEvent;
    for (std::size_t start = 0; start < recorded.size();) {
        std::size_t end = recorded.find("\n\n", start);
        end = end == std::string::npos ? recorded.size() : end + 2;
        std::string event = recorded.substr(start, end - start);
        if (event.find("\"delta\":{\"content\":\"") != std::string::npos &&
            event.find("\"content\":\"\"") == std::string::npos) {
            contentEvents.push_back(event);
        } else if (event.find("\"choices\":[]") != std::string::npos) {
            usageEvent = event;
        }
        start = end;
    }
    std::string body;
    body.reserve(deltas * 340);
    for (std::size_t i = 0; i < deltas; ++i) {
        body += contentEvents[i % contentEvents.size()];
    }
    return body + usageEvent + "data: [DONE]\n\n";
}

std::vector<std::string> eventPieces(const std::string& body, std::size_t pieceSize) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start < body.size();) {
        std::size_t end;
        if (pieceSize > 0) {
            end = std::min(body.size(), start + pieceSize);
        } else {
            end = body.find("\n\n", start);
            end = end == std::string::npos ? body.size() : end + 2;
        }
        pieces.push_back(body.substr(start, end - start));
        start = end;
    }
    return pieces;
}

} // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i + 1 < argc; i += 2) {
        options[std::string(argv[i]).substr(2)] = argv[i + 1];
    }
    std::string body;
    std::string contentType = "text/event-stream";
    if (options.contains("chat-deltas")) {
        body = chatStream(std::stoul(options["chat-deltas"]));
    } else if (options.contains("body")) {
        body = TestSupport::readFile(options["body"]);
    } else {
        std::cerr << "usage: replay_server --body FILE [--status N] [--content-type TYPE] [--piece BYTES]\n"
                     "       replay_server --chat-deltas N\n";
        return 2;
    }
    if (options.contains("content-type")) {
        contentType = options["content-type"];
    }
    int status = options.contains("status") ? std::stoi(options["status"]) : 200;
    std::size_t piece = options.contains("piece") ? std::stoul(options["piece"]) : 0;
    bool stream = contentType.starts_with("text/event-stream");
    std::vector<std::string> pieces = stream ? eventPieces(body, piece) : std::vector<std::string>{body};

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server's threads inherit the mask

    TestSupport::LoopbackServer server;
    server.setResponder([&](const TestSupport::RecordedRequest&) {
        TestSupport::LoopbackResponse response(status);
        response.header("Content-Type", contentType);
        if (stream) {
            response.framing(TestSupport::LoopbackResponse::Framing::chunked);
        }
        for (const auto& bytes : pieces) {
            response.body(bytes);
        }
        return response;
    });
    std::cout << server.url("") << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
