/*
 * Runs a loopback HTTP server that waits for the browser's redirect at the end of one sign-in. The
 * listener thread calls received() and peerClosed(). These collect bytes for each connection until
 * the blank line that ends the head, then hand the head to processRequest(). processRequest()
 * parses the request line and query, sends one page, and, once the state matches, decides the
 * outcome through decideLocked(). waitForCode() blocks on decided_ until outcome_ is set. Every
 * member shared between threads is read and written under mutex_, and every answer goes out while
 * mutex_ is held.
 */
#include "DezodiduvOdar/SignIn/OpenAIProPlusCallbackServer.h"

#include "DezodiduvOdar/GraphemeClusters.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/TextUtilities.h"
#include "DezodiduvOdar/URL.h"

#include <vector>

namespace DezodiduvOdar {

namespace {

// The blank line that ends an HTTP head; everything after it is never read.
constexpr std::string_view headEnd = "\r\n\r\n";
// A server's error text reaches the status line; a longer one is cut.
constexpr std::size_t maximumServerMessageLength = 500;

const std::string pageHeadBeforeTitle = "<!doctype html>\n"
                                        "<html>\n"
                                        "  <head>\n"
                                        "    <meta charset=\"utf-8\">\n"
                                        "    <title>";
const std::string pageBodyStart =
    "</title>\n"
    "  </head>\n"
    "  <body style=\"font-family:-apple-system,BlinkMacSystemFont,sans-serif;background:#131010;"
    "color:#f1ecec;display:flex;align-items:center;justify-content:center;height:100vh;margin:0;\">\n"
    "    <div style=\"text-align:center;padding:32px;\">\n";

// Replaces the five HTML-special characters so that a server's message shows as text in the
// failure page.
std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Only the codes that answer() sends have names; any other code gets "Error".
std::string reasonPhrase(int statusCode) {
    switch (statusCode) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    default:
        return "Error";
    }
}

// Equal texts, compared without stopping at the first difference.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    // ORs together the XOR of each byte pair, so any differing byte leaves a bit set. A length
    // mismatch still returns early.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// Returns the message unchanged when graphemeClusterPrefix keeps all of it; otherwise returns the
// prefix followed by an ellipsis.
std::string cutServerMessage(const std::string& message) {
    std::string_view prefix = graphemeClusterPrefix(message, maximumServerMessageLength);
    return prefix.size() == message.size() ? message : std::string(prefix) + "\u2026";
}

// repeated is set when a decoded name occurs twice. emplace keeps the first value.
struct QueryItems {
    std::map<std::string, std::string> values;
    bool repeated = false;
};

// Splits on '&' and skips empty items. A name with no '=' gets an empty value. For example,
// "a=1&&b" gives a="1" and b="". The <= bound lets a trailing item be read; an empty query runs
// the loop once and returns nothing.
QueryItems queryItems(std::string_view query) {
    QueryItems items;
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        std::string_view item = query.substr(start, end - start);
        if (!item.empty()) {
            std::size_t equals = item.find('=');
            std::string name = percentDecoded(item.substr(0, equals));
            std::string value =
                equals == std::string_view::npos ? std::string() : percentDecoded(item.substr(equals + 1));
            if (!items.values.emplace(std::move(name), std::move(value)).second) {
                items.repeated = true;
            }
        }
        start = end + 1;
    }
    return items;
}

} // namespace

// port_ is only the requested port: start() replaces it with the listener's own port.
OpenAIProPlusCallbackServer::OpenAIProPlusCallbackServer(Platform::TcpNetwork& network, std::uint16_t port,
                                                         std::string expectedState,
                                                         Platform::TcpListenerOptions options)
    : network_(network), port_(port), expectedState_(std::move(expectedState)), options_(options) {}

OpenAIProPlusCallbackServer::~OpenAIProPlusCallbackServer() {
    // The listener is moved out under the lock and destroyed after the lock is released.
    // Destroying it while holding mutex_ could deadlock against a handler waiting for that lock.
    std::unique_ptr<Platform::TcpListener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
    }
    listener.reset(); // joins the listener's thread, which may be waiting for mutex_
}

void OpenAIProPlusCallbackServer::start() {
    Platform::TcpListenerHandlers handlers;
    // The handlers capture this, so the listener must be destroyed before the server is, which the
    // destructor does.
    handlers.received = [this](Platform::TcpConnectionID connection, std::string_view bytes) {
        received(connection, bytes);
    };
    handlers.peerClosed = [this](Platform::TcpConnectionID connection) { peerClosed(connection); };
    // Handlers take mutex_, so the listener is stored before any of them can run its course.
    std::lock_guard lock(mutex_);
    listener_ = network_.listenOnLoopback(port_, std::move(handlers), options_);
    // The listener reports the port it actually bound, which may differ from the one asked for.
    port_ = listener_->port();
    // An outcome decided before start() (by finish() or stop()) found no listener to stop, so
    // listening stops here instead.
    if (outcome_) {
        listener_->stopListening();
    }
}

std::uint16_t OpenAIProPlusCallbackServer::port() const {
    std::lock_guard lock(mutex_);
    // port_ holds the requested port until the listener exists, so 0 is returned until then.
    return listener_ ? port_ : 0;
}

void OpenAIProPlusCallbackServer::setStartRedirect(std::string url) {
    std::lock_guard lock(mutex_);
    startRedirect_ = std::move(url);
}

std::string OpenAIProPlusCallbackServer::waitForCode(std::chrono::milliseconds timeout,
                                                     std::stop_token stopToken) {
    std::unique_lock lock(mutex_);
    // The deadline is fixed once. The predicate is checked before any waiting, so an outcome
    // decided earlier returns at once, and a repeated call returns the same outcome.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!decided_.wait_until(lock, stopToken, deadline, [this] { return outcome_.has_value(); })) {
        // The wait ended without an outcome. A fired stop token gives CancellationError, and an
        // expired deadline gives callbackTimeout.
        decideLocked(stopToken.stop_requested()
                         ? std::make_exception_ptr(CancellationError())
                         : std::make_exception_ptr(OpenAIProPlusAuthError::callbackTimeout()));
    }
    // A copy, so the lock can be released before returning or rethrowing.
    Outcome outcome = *outcome_;
    lock.unlock();
    if (auto* code = std::get_if<std::string>(&outcome)) {
        return *code;
    }
    std::rethrow_exception(std::get<std::exception_ptr>(outcome));
}

void OpenAIProPlusCallbackServer::finish(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    decideLocked(std::move(error));
}

void OpenAIProPlusCallbackServer::finish(std::string code) {
    std::lock_guard lock(mutex_);
    decideLocked(std::move(code));
}

void OpenAIProPlusCallbackServer::stop() {
    std::lock_guard lock(mutex_);
    // Cancels only when nothing is decided yet. The listener is stopped in either case.
    decideLocked(std::make_exception_ptr(CancellationError()));
    if (listener_) {
        listener_->stopListening();
    }
}

// Callers hold mutex_. Only the first outcome is kept; later calls change nothing and notify no
// one.
void OpenAIProPlusCallbackServer::decideLocked(Outcome outcome) {
    if (outcome_) {
        return;
    }
    outcome_ = std::move(outcome);
    if (listener_) {
        listener_->stopListening(); // connections already open still get their page
    }
    decided_.notify_all();
}

void OpenAIProPlusCallbackServer::received(Platform::TcpConnectionID connection, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    // operator[] creates the entry on a connection's first bytes.
    Request& request = requests_[connection];
    if (request.answered) {
        return; // a body or a second request on the same connection: not read
    }
    // Starts the search three bytes back, so a "\r\n\r\n" split across two chunks is still found.
    // For example, a chunk ending in "\r\n\r" followed by one starting with "\n" is found from
    // size-3.
    std::size_t searchFrom = request.bytes.size() >= 3 ? request.bytes.size() - 3 : 0;
    request.bytes.append(bytes);
    if (request.bytes.find(headEnd, searchFrom) != std::string::npos) {
        processRequest(connection, request.bytes);
    } else if (request.bytes.size() > maximumHeadBytes) {
        request.answered = true;
        request.bytes.clear();
        answer(connection, 400, failurePage("Invalid callback request."));
    }
}

void OpenAIProPlusCallbackServer::peerClosed(Platform::TcpConnectionID connection) {
    std::lock_guard lock(mutex_);
    // A peer that closes before the blank line still gets an answer for what it sent. Empty bytes
    // give no request line, so they are rejected with 400.
    Request& request = requests_[connection];
    if (!request.answered) {
        processRequest(connection, request.bytes);
    }
}

void OpenAIProPlusCallbackServer::processRequest(Platform::TcpConnectionID connection,
                                                 std::string_view bytes) {
    Request& request = requests_[connection];
    // Marked first, so any later bytes on this connection are ignored by received().
    request.answered = true;
    // bytes may be a view of request.bytes itself, so the head is copied out before request.bytes
    // is cleared.
    std::string text(bytes.substr(0, bytes.find(headEnd)));
    request.bytes.clear();
    auto reject = [&](int statusCode, const std::string& message) {
        answer(connection, statusCode, failurePage(message));
    };

    if (!isValidUtf8(text)) {
        return reject(400, "Invalid callback request.");
    }
    // Splits the first line on spaces, dropping empty runs: "GET  /x HTTP/1.1" gives three pieces,
    // and pieces[1] is the target.
    std::string_view requestLine = std::string_view(text).substr(0, text.find("\r\n"));
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start < requestLine.size();) {
        std::size_t space = requestLine.find(' ', start);
        std::size_t end = space == std::string_view::npos ? requestLine.size() : space;
        if (end > start) {
            pieces.push_back(requestLine.substr(start, end - start));
        }
        start = end + 1;
    }
    if (pieces.size() < 2) {
        return reject(400, "Invalid callback request.");
    }
    std::string_view target = pieces[1];
    if (!target.starts_with('/') ||
        !URL::parse("http://localhost:" + std::to_string(port_) + std::string(target))) {
        return reject(400, "Invalid callback URL.");
    }
    // The fragment is dropped and the path is percent-decoded. The query stays raw so that
    // queryItems decodes each name and value after splitting, which keeps an encoded '&' inside a
    // value.
    std::string_view beforeFragment = target.substr(0, target.find('#'));
    std::size_t question = beforeFragment.find('?');
    std::string path = percentDecoded(beforeFragment.substr(0, question));
    std::string_view query =
        question == std::string_view::npos ? std::string_view() : beforeFragment.substr(question + 1);

    // The redirect works only once a URL is set and before any outcome. After that, "/auth/start"
    // falls through to the 404 below.
    if (path == startPath && !startRedirect_.empty() && !outcome_) {
        answer(connection, 302, {});
        return;
    }
    if (path != callbackPath) {
        return reject(404, "Not found.");
    }
    QueryItems items = queryItems(query);
    // A repeated parameter such as state=a&state=b is refused rather than picking one.
    if (items.repeated) {
        return reject(400, "Invalid callback URL.");
    }
    auto value = [&](const char* name) -> std::optional<std::string> {
        auto it = items.values.find(name);
        return it == items.values.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The state comes first, for error answers too: only the browser we sent to the authorize
    // page knows it, so nothing else can end the sign-in.
    auto state = value("state");
    if (!state || state->empty()) {
        return reject(400, "Missing state value.");
    }
    if (!sameSecret(*state, expectedState_)) {
        return reject(400, "Invalid state value.");
    }
    if (auto error = value("error")) {
        auto description = value("error_description");
        // The page shows the full message, and the thrown error gets the cut one. access_denied
        // maps to loginCanceled.
        std::string message = (description && !description->empty()) ? *description : *error;
        reject(400, message);
        decideLocked(
            *error == "access_denied"
                ? std::make_exception_ptr(OpenAIProPlusAuthError::loginCanceled())
                : std::make_exception_ptr(OpenAIProPlusAuthorizationServerError(cutServerMessage(message))));
        return;
    }
    auto code = value("code");
    // Once the state has matched, a missing or empty code ends the sign-in with an error instead
    // of waiting on.
    if (!code || code->empty()) {
        reject(400, "Missing authorization code.");
        decideLocked(std::make_exception_ptr(OpenAIProPlusAuthError::missingAuthorizationCode()));
        return;
    }
    // The page is sent before decideLocked stops listening. Stopping affects only new connections,
    // so this one still gets its answer.
    answer(connection, 200, successPage());
    decideLocked(std::move(*code));
}

void OpenAIProPlusCallbackServer::answer(Platform::TcpConnectionID connection, int statusCode,
                                         const std::string& html) {
    // No listener means there is nothing to send through, so the answer is dropped.
    if (!listener_) {
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(statusCode) + " " + reasonPhrase(statusCode) + "\r\n";
    // The redirect has an empty body, so its Content-Length is 0. no-store and no-referrer go with
    // it.
    if (statusCode == 302) {
        head +=
            "Location: " + startRedirect_ + "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
    } else {
        head += "Content-Type: text/html; charset=utf-8\r\n";
    }
    // Each connection gets exactly one response and is then closed by sendAndClose.
    head += "Content-Length: " + std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n";
    listener_->sendAndClose(connection, head + html);
}

std::string OpenAIProPlusCallbackServer::successPage() {
    return pageHeadBeforeTitle + "Vellicor Authorization Successful" + pageBodyStart +
           "      <h1 style=\"margin:0 0 12px;\">Authorization Successful</h1>\n"
           "      <p style=\"margin:0;color:#b7b1b1;\">You can close this tab and return to Vellicor.</p>\n"
           "    </div>\n"
           "    <script>setTimeout(() => window.close(), 1500)</script>\n"
           "  </body>\n"
           "</html>\n";
}

// Only the message is escaped; the rest of the page is fixed text.
std::string OpenAIProPlusCallbackServer::failurePage(const std::string& message) {
    return pageHeadBeforeTitle + "Vellicor Authorization Failed" + pageBodyStart +
           "      <h1 style=\"margin:0 0 12px;color:#fc533a;\">Authorization Failed</h1>\n"
           "      <p style=\"margin:0;color:#b7b1b1;\">" +
           htmlEscaped(message) +
           "</p>\n"
           "    </div>\n"
           "  </body>\n"
           "</html>\n";
}

} // namespace DezodiduvOdar
