// The sign-in callback request parser: the bytes a local client sends to the loopback server,
// in chunks, then the client's side closed. Every request gets a page; only a callback with the
// expected state decides the sign-in.
#include "DezodiduvOdar/SignIn/OpenAIProPlusCallbackServer.h"
#include "FuzzSupport.h"
#include "Platform/Network/FakeTcpNetwork.h"

using namespace DezodiduvOdar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t chunkSize = 1 + data[0] % 64 * 16;
    const std::string_view request = Fuzz::bytes(data + 1, size - 1);

    Platform::FakeTcpNetwork network;
    OpenAIProPlusCallbackServer server(network, 1455, "fuzz-state");
    server.start();
    if (data[0] & 0x80) {
        server.setStartRedirect("https://auth.fuzz.invalid/authorize?state=fuzz-state");
    }
    auto connection = network.connect();
    Fuzz::require(connection.has_value(), "the server listens");
    for (std::size_t offset = 0; offset < request.size(); offset += chunkSize) {
        network.send(*connection, request.substr(offset, chunkSize));
    }
    network.closeFromPeer(*connection);
    const std::string answer = network.answer(*connection);
    Fuzz::require(answer.starts_with("HTTP/1.1 "), "every request gets an answer");
    Fuzz::require(network.isClosed(*connection), "the connection is closed after the answer");
    server.stop();
    return 0;
}
