#pragma once

#include "DezodiduvOdar/KeychainStore.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/RecordingLogger.h"

#include <string>

namespace TestSupport {

// The installed application of a user who completed the setup and chose OpenAI, whose key is in
// the desktop's Secret Service (removed again when the object goes); every provider's endpoint
// is on the loopback server, which the test gives its responder. A test fixture derives from it
// to reach server and app by name. Needs the virtual desktop.
class ConfiguredAgent {
public:
    // The key is keyPrefix and a fresh UUID, so a test's key is found in a log by its own name.
    explicit ConfiguredAgent(const std::string& keyPrefix);
    ~ConfiguredAgent();
    ConfiguredAgent(const ConfiguredAgent&) = delete;
    ConfiguredAgent& operator=(const ConfiguredAgent&) = delete;

    // Starts the application and waits until its Alt+Space is grabbed. Asserts: call it under
    // ASSERT_NO_FATAL_FAILURE.
    void startAgent();

    LoopbackServer server;
    InstalledApplication app;
    const std::string apiKey;

private:
    RecordingLogger keychainLog_;
    DezodiduvOdar::KeychainStore keychain_;
};

// A whole Chat Completions answer (not streamed) carrying content.
std::string chatCompletion(const std::string& content);
// The selection a request to the provider carries, "<none>" without one, "<unreadable>" when the
// body is not a Chat Completions request.
std::string selectionSent(const RecordedRequest& request);

} // namespace TestSupport
