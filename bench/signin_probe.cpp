// Runs the account sign-in from the command line against a given issuer, with the session kept
// in a file instead of the secret store, and prints one JSON object on its last line:
//
//   signin_probe browser --issuer URL --session FILE [--client-id ID]
//   signin_probe device --issuer URL --session FILE [--client-id ID]
//   signin_probe credentials --issuer URL --session FILE [--client-id ID] [--callers N]
//
// browser: prints "open <authorize URL>" (what the browser would be sent to), waits for the
// callback on port 1455, exchanges the code, writes the session to FILE and prints
// {"email", "accountID", "expiresAt", "hasRefreshToken"}. device: the same through the device
// code, progress texts printed as "progress <text>". credentials: N concurrent callers of the
// valid credentials (default 1); prints {"accountID", "refreshed", "callers"}. A failure prints
// {"error": {"description", "userFacingMessage"}}. No token, code or verifier is printed.
// --log writes the manager's log lines to standard error. Exit status: 0 done, 1 failed, 2 wrong
// arguments.
#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "Platform/Http/CurlHttpTransport.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace DezodiduvOdar;

namespace {

// Counts renewals; with --log also writes every line to standard error.
class ProbeLogger final : public AILogger {
public:
    explicit ProbeLogger(bool echo) : echo_(echo) {}
    void info(const std::string& message) override {
        if (message == "Refreshed OpenAI Pro/Plus access token.") {
            ++refreshes;
        }
        if (echo_) {
            std::fprintf(stderr, "INFO %s\n", message.c_str());
        }
    }
    void error(const std::string& message) override {
        if (echo_) {
            std::fprintf(stderr, "ERROR %s\n", message.c_str());
        }
    }
    using AILogger::error;

    std::atomic<int> refreshes{0};

private:
    bool echo_;
};

// The session as a private file (mode 0600), replaced whole on every save.
class FileSessionStore final : public OpenAIProPlusSessionStore {
public:
    explicit FileSessionStore(std::filesystem::path path) : path_(std::move(path)) {}

    std::optional<std::string> read(AILogger&) override {
        std::ifstream file(path_, std::ios::binary);
        if (!file) {
            return std::nullopt;
        }
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    bool save(const std::string& text, AILogger& logger) override {
        std::filesystem::path temporary = path_;
        temporary += ".tmp";
        mode_t previous = ::umask(077);
        bool written = false;
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            written = static_cast<bool>(file << text) && static_cast<bool>(file.flush());
        }
        ::umask(previous);
        std::error_code error;
        if (written) {
            std::filesystem::rename(temporary, path_, error);
        }
        if (!written || error) {
            logger.error("Cannot write the session file.");
            return false;
        }
        return true;
    }

    bool remove(AILogger& logger) override {
        std::error_code error;
        std::filesystem::remove(path_, error);
        if (error) {
            logger.error("Cannot remove the session file.");
            return false;
        }
        return true;
    }

private:
    std::filesystem::path path_;
};

// Reads where the start page sends the browser (the authorize URL) and prints it.
class PrintingUrlOpener final : public Platform::UrlOpener {
public:
    void open(const std::string& url) override {
        std::string shown = url;
        if (auto location = redirectTarget(url)) {
            shown = *location;
        }
        std::cout << "open " << shown << std::endl;
    }

private:
    class HeadReader final : public Platform::HttpResponseHandler {
    public:
        void onHead(const Platform::HttpResponseHead& head) override {
            for (const auto& [name, value] : head.headers) {
                std::string lower = name;
                for (char& c : lower) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                if (lower == "location") {
                    location = value;
                }
            }
        }
        void onBody(std::string_view) override {}
        std::optional<std::string> location;
    };

    static std::optional<std::string> redirectTarget(const std::string& url) {
        if (url.find("/auth/start") == std::string::npos) {
            return std::nullopt;
        }
        Platform::HttpRequest request;
        request.url = url;
        request.method = "GET";
        request.idleTimeout = std::chrono::seconds(5);
        HeadReader reader;
        try {
            Platform::CurlHttpTransport::shared().perform(request, reader, {});
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return reader.location;
    }
};

int usage(const std::string& problem) {
    std::cerr << "signin_probe: " << problem << "\n"
              << "usage: signin_probe browser|device|credentials --issuer URL --session FILE\n"
                 "                    [--client-id ID] [--callers N] [--log]\n";
    return 2;
}

nlohmann::ordered_json optionalJSON(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json errorReport(const std::exception& failure) {
    std::string userFacingMessage = describe(failure);
    if (const auto* authError = dynamic_cast<const OpenAIProPlusAuthError*>(&failure)) {
        userFacingMessage = authError->userFacingMessage();
    } else if (const auto* clientError = dynamic_cast<const AIClientError*>(&failure)) {
        userFacingMessage = clientError->userFacingMessage();
    }
    return {{"error", {{"description", describe(failure)}, {"userFacingMessage", userFacingMessage}}}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage("a command is required");
    }
    const std::string command = argv[1];
    if (command != "browser" && command != "device" && command != "credentials") {
        return usage("unknown command " + command);
    }
    std::map<std::string, std::string> options;
    bool log = false;
    for (int i = 2; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--log") {
            log = true;
        } else if ((argument == "--issuer" || argument == "--session" || argument == "--client-id" ||
                    argument == "--callers") &&
                   i + 1 < argc) {
            options[argument.substr(2)] = argv[++i];
        } else {
            return usage("unexpected argument " + argument);
        }
    }
    for (const char* required : {"issuer", "session"}) {
        if (!options.contains(required)) {
            return usage(std::string("--") + required + " is required");
        }
    }
    int callers = 1;
    if (auto it = options.find("callers"); it != options.end()) {
        auto [end, error] =
            std::from_chars(it->second.data(), it->second.data() + it->second.size(), callers);
        if (error != std::errc() || end != it->second.data() + it->second.size() || callers < 1 ||
            callers > 64) {
            return usage("--callers takes a number from 1 to 64");
        }
    }

    OpenAIProPlusAuthConfiguration configuration;
    configuration.issuer = options["issuer"];
    if (auto it = options.find("client-id"); it != options.end()) {
        configuration.clientID = it->second;
    }
    ProbeLogger logger(log);
    OpenAIProPlusAuthManager::Services services;
    services.sessionStore = std::make_shared<FileSessionStore>(options["session"]);
    services.urlOpener = std::make_shared<PrintingUrlOpener>();
    services.configuration = [configuration] { return configuration; };
    auto manager = OpenAIProPlusAuthManager::create(std::move(services), logger);

    nlohmann::ordered_json report;
    int status = 0;
    try {
        if (command == "credentials") {
            std::vector<std::optional<std::string>> accountIDs(static_cast<std::size_t>(callers));
            std::vector<std::exception_ptr> errors(static_cast<std::size_t>(callers));
            {
                std::vector<std::jthread> threads;
                for (std::size_t i = 0; i < accountIDs.size(); ++i) {
                    threads.emplace_back([&, i] {
                        try {
                            accountIDs[i] = manager->validCredentials({}).accountID;
                        } catch (...) {
                            errors[i] = std::current_exception();
                        }
                    });
                }
            }
            for (const auto& error : errors) {
                if (error) {
                    std::rethrow_exception(error);
                }
            }
            report["accountID"] = optionalJSON(accountIDs.front());
            report["refreshed"] = logger.refreshes.load() > 0;
            report["callers"] = callers;
        } else {
            auto onProgress = [](const std::string& text) { std::cout << "progress " << text << std::endl; };
            OpenAIProPlusAuthSession session = manager->authorizeInteractive(
                onProgress, {},
                command == "browser" ? OpenAIProPlusAuthManager::Road::browser
                                     : OpenAIProPlusAuthManager::Road::deviceCode);
            report["email"] = optionalJSON(session.email);
            report["accountID"] = optionalJSON(session.accountID);
            report["expiresAt"] = session.expiresAt;
            report["hasRefreshToken"] = !session.refreshToken.empty();
        }
    } catch (const std::exception& failure) {
        report = errorReport(failure);
        status = 1;
    }
    std::cout << report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    return status;
}
