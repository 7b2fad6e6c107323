/*
 * Runs each HTTP exchange on the calling thread through libcurl, which is opened with dlopen and
 * resolved into a table of function pointers the first time anything needs it. perform() checks
 * the request, builds the header list and an easy handle whose callbacks write into a Transfer,
 * borrows a multi handle from a small pool, and loops over multi_perform, multi_info_read and
 * multi_poll until the transfer finishes, is stopped or stays idle too long. The header callback
 * assembles the final response head and passes it to the handler before the body callback forwards
 * chunks. An exception from the handler is kept in the Transfer, aborts the transfer by returning
 * 0, and is rethrown from the loop. A multi handle goes back to the pool unless the multi
 * interface itself reported a failure.
 */
#include "Platform/Http/CurlHttpTransport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <curl/curl.h>
#include <dlfcn.h>
#include <exception>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl and what it brings along (TLS, SSH, LDAP, Kerberos, IDN: some twenty libraries) are
// loaded by the first request rather than at start: an idle agent never speaks HTTP and should
// not carry them. Loaded and initialised once; later calls only read the table.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_poll) multi_poll;
};

// A function-local static, so the lambda runs once under the language's guarded initialisation; if
// it throws, the static stays uninitialised and the next call tries the whole load again.
const CurlLibrary& curl() {
    static const CurlLibrary library = [] {
        // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here rather
        // than in the middle of a transfer; RTLD_LOCAL keeps libcurl's symbols out of the global
        // namespace.
        void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            throw HttpError(HttpError::Kind::other, 0, "The HTTP library could not be loaded.");
        }
        CurlLibrary library{};
        // Casts the dlsym result to the exact pointer type of the member it fills, so each field
        // keeps the signature that curl.h declares; any missing symbol fails the whole load with
        // the same message.
        auto load = [handle](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
            if (!function) {
                throw HttpError(HttpError::Kind::other, 0, "The HTTP library could not be loaded.");
            }
        };
        load(library.global_init, "curl_global_init");
        load(library.easy_cleanup, "curl_easy_cleanup");
        load(library.multi_cleanup, "curl_multi_cleanup");
        load(library.slist_free_all, "curl_slist_free_all");
        load(library.url_cleanup, "curl_url_cleanup");
        load(library.free, "curl_free");
        load(library.url, "curl_url");
        load(library.url_set, "curl_url_set");
        load(library.url_get, "curl_url_get");
        load(library.slist_append, "curl_slist_append");
        load(library.easy_setopt, "curl_easy_setopt");
        load(library.easy_strerror, "curl_easy_strerror");
        load(library.multi_init, "curl_multi_init");
        load(library.multi_add_handle, "curl_multi_add_handle");
        load(library.multi_strerror, "curl_multi_strerror");
        load(library.multi_remove_handle, "curl_multi_remove_handle");
        load(library.easy_init, "curl_easy_init");
        load(library.multi_wakeup, "curl_multi_wakeup");
        load(library.multi_perform, "curl_multi_perform");
        load(library.multi_info_read, "curl_multi_info_read");
        load(library.multi_poll, "curl_multi_poll");
        // Runs only after every symbol has resolved, and inside the static initialiser, so it is
        // never called twice or concurrently with itself.
        if (library.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw HttpError(HttpError::Kind::other, 0, "The HTTP library could not be initialised.");
        }
        return library; // never unloaded: handles may outlive any owner of the table
    }();
    return library;
}

// A handle exists only after the table was built, so the curl() call in each deleter only reads
// it; a null unique_ptr never calls its deleter.
struct EasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct MultiDeleter {
    void operator()(CURLM* handle) const { curl().multi_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
struct CurlStringDeleter {
    void operator()(char* text) const { curl().free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

HttpError cancelledError() {
    return HttpError(HttpError::Kind::cancelled, 0, "The request was cancelled.");
}

// Carries CURLE_OPERATION_TIMEDOUT so the loop's own idle time-out looks like the same failure
// libcurl reports, which kindOf also maps to timedOut.
HttpError timedOutError() {
    return HttpError(HttpError::Kind::timedOut, CURLE_OPERATION_TIMEDOUT, "The request timed out.");
}

// RFC 9110 token characters: what a method or a header name may hold.
bool isToken(std::string_view text) {
    // An empty method or header name is refused.
    if (text.empty()) {
        return false;
    }
    // For example "Content-Type" passes, while "X Key" fails on the space and "Na:me" on the
    // colon.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Header values come partly from the user (an API key); a line break in one would let it add
// header lines of its own.
bool isSafeFieldValue(std::string_view text) {
    // The view is built with an explicit length of 3 so the NUL is one of the characters searched;
    // a plain literal would end at the NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos;
}

// Checks what the request asks for before anything is sent. Messages never repeat the URL or a
// header value: both may carry a key.
void validate(const HttpRequest& request) {
    // A NUL inside the string would cut the c_str() handed to libcurl short, so the URL libcurl
    // parses could differ from the one the caller holds.
    if (request.url.find('\0') != std::string::npos) {
        throw HttpError(HttpError::Kind::unsupportedURL, CURLE_URL_MALFORMAT, "The URL is not valid.");
    }
    // A null handle is treated as out of memory.
    std::unique_ptr<CURLU, UrlDeleter> url(curl().url());
    if (!url) {
        throw std::bad_alloc();
    }
    // Any parse failure of libcurl's URL API counts as a malformed URL, whatever its own error
    // code.
    if (curl().url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
        throw HttpError(HttpError::Kind::unsupportedURL, CURLE_URL_MALFORMAT, "The URL is not valid.");
    }
    char* schemeText = nullptr;
    // The return value is not checked: schemeText starts null, so if nothing is written the check
    // below refuses the URL.
    curl().url_get(url.get(), CURLUPART_SCHEME, &schemeText, 0);
    std::unique_ptr<char, CurlStringDeleter> scheme(schemeText);
    // Only http and https pass, compared with equalsIgnoringCase; configure() narrows libcurl's
    // protocols to the same two as well.
    if (!scheme || !(equalsIgnoringCase(scheme.get(), "http") || equalsIgnoringCase(scheme.get(), "https"))) {
        throw HttpError(HttpError::Kind::unsupportedURL, CURLE_UNSUPPORTED_PROTOCOL,
                        "Only http and https URLs are supported.");
    }
    // A method with a space or line break, such as "GET /x", could change the request line, so
    // only a token is accepted.
    if (!isToken(request.method)) {
        throw HttpError(HttpError::Kind::other, 0, "The request method is not valid.");
    }
    // Each field must have a token name and a value without CR, LF or NUL; the message names no
    // field, so the value never reaches the error text.
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name) || !isSafeFieldValue(value)) {
            throw HttpError(HttpError::Kind::other, 0, "A request header field is not valid.");
        }
    }
}

// Used so that an Expect or Content-Type field the caller sets is not overridden by the defaults
// below.
bool hasHeader(const HttpHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& field) { return equalsIgnoringCase(field.first, name); });
}

HeaderList buildHeaderList(const HttpHeaders& headers) {
    HeaderList list;
    // slist_append returns the head of the extended list, or null with the old list left intact;
    // after the first call the head is the same pointer, so reset() alone would free the list it
    // just grew, and release() runs first to hand ownership over without freeing.
    auto append = [&](const std::string& line) {
        curl_slist* extended = curl().slist_append(list.get(), line.c_str());
        if (!extended) {
            throw std::bad_alloc();
        }
        list.release();
        list.reset(extended);
    };
    for (const auto& [name, value] : headers) {
        // "Name;" is how libcurl sends a field with an empty value ("Name:" would remove it).
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!hasHeader(headers, "Expect")) {
        append("Expect:"); // large bodies would otherwise wait for a "100 Continue"
    }
    if (!hasHeader(headers, "Content-Type")) {
        append("Content-Type:"); // no made-up form type for a body the caller did not label
    }
    return list;
}

// Maps libcurl result codes to the categories callers see; any code not listed is other. Errors
// raised by the handler never get here, because the loop rethrows them first.
HttpError::Kind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: // an answer that is not HTTP (HTTP/0.9) lands here
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpError::Kind::badServerResponse;
    case CURLE_URL_MALFORMAT:
        return HttpError::Kind::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpError::Kind::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        return HttpError::Kind::cannotConnect;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError::Kind::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
        return HttpError::Kind::secureConnectionFailed;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return HttpError::Kind::connectionLost;
    default:
        return HttpError::Kind::other;
    }
}

// Reads the three characters after the first space: "HTTP/1.1 204 No Content" has its space at 8
// and gives 204; "HTTP/2 200" has size 10, exactly space + 4, and gives 200. No space, fewer than
// three characters or a non-digit gives 0.
int parseStatusCode(std::string_view statusLine) {
    std::size_t space = statusLine.find(' ');
    if (space == std::string_view::npos || statusLine.size() < space + 4) {
        return 0;
    }
    int status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        char c = statusLine[i];
        if (c < '0' || c > '9') {
            return 0;
        }
        status = status * 10 + (c - '0');
    }
    return status;
}

// "  a b \t" gives "a b"; text of only blanks gives an empty view.
std::string_view trimmedSpacesAndTabs(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// What one transfer's callbacks share with its loop; touched only on the calling thread.
struct Transfer {
    explicit Transfer(HttpResponseHandler& handler) : handler(handler) {}

    HttpResponseHandler& handler;
    // Start of the current idle period; perform() reads it on each turn both to decide the
    // time-out and to size the poll wait.
    Clock::time_point lastProgress = Clock::now();
    // Totals last reported to onProgress; only a change in them counts as activity.
    curl_off_t downloaded = 0;
    curl_off_t uploaded = 0;
    // Status of the header block being read; 0 when its status line did not parse, and reset to 0
    // after an interim answer.
    int statusCode = 0;
    HttpHeaders headers;
    // Set once onHead has been called: from then on header lines are dropped as trailers and body
    // bytes are passed on.
    bool headDelivered = false;
    std::exception_ptr failure; // thrown by the handler; ends the transfer and is rethrown

    void touch() { lastProgress = Clock::now(); }
};

// libcurl hands every header line here, those of interim (1xx) answers included; the head is
// the end of the first block whose status is not 1xx. Later lines are trailers.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Returning this count tells libcurl the line was taken; any other count aborts the transfer.
    std::size_t length = size * count;
    transfer.touch();
    // After the head, or once the handler has failed, lines are accepted and dropped.
    if (transfer.headDelivered || transfer.failure) {
        return length;
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    try {
        // A status line begins a new block, so fields of an earlier interim answer are cleared.
        if (line.starts_with("HTTP/")) {
            transfer.statusCode = parseStatusCode(line);
            transfer.headers.clear();
        } else if (line.empty()) {
            // With "HTTP/1.1 100 Continue" followed by a 200 answer, the 100 block is dropped here
            // at its blank line and the 200 block is delivered at the next one. A block whose
            // status line did not parse is delivered with status 0.
            if (transfer.statusCode >= 100 && transfer.statusCode < 200) {
                transfer.statusCode = 0;
                transfer.headers.clear();
                return length;
            }
            transfer.headDelivered = true;
            transfer.handler.onHead(HttpResponseHead{transfer.statusCode, std::move(transfer.headers)});
            transfer.touch();
        } else if (line.front() == ' ' || line.front() == '\t') {
            // Appended to the previous value with a single space; a folded line before any field
            // is dropped.
            if (!transfer.headers.empty()) { // an obsolete folded continuation line
                transfer.headers.back().second.append(" ").append(trimmedSpacesAndTabs(line));
            }
        } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            transfer.headers.emplace_back(std::string(line.substr(0, colon)),
                                          std::string(trimmedSpacesAndTabs(line.substr(colon + 1))));
        }
    } catch (...) {
        transfer.failure = std::current_exception();
        // Returning 0 makes libcurl abort the transfer; perform() rethrows the kept exception
        // after multi_perform returns.
        return 0;
    }
    return length;
}

std::size_t onBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // A zero-length call is answered with 0, which equals its length, without touching the idle
    // clock.
    if (length == 0) {
        return 0;
    }
    transfer.touch();
    try {
        // The handler is never given body bytes before a head.
        if (!transfer.headDelivered) {
            throw HttpError(HttpError::Kind::badServerResponse, 0,
                            "The server sent a body without a response head.");
        }
        transfer.handler.onBody(std::string_view(data, length));
    } catch (...) {
        transfer.failure = std::current_exception();
        return 0;
    }
    transfer.touch(); // time spent in the handler is not the server's idleness
    return length;
}

// libcurl calls this at intervals even when nothing moves; only changed totals reset the idle
// clock, so a stalled stream still times out while calls keep coming. Returning 0 lets the
// transfer continue.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (downloaded != transfer.downloaded || uploaded != transfer.uploaded) {
        transfer.downloaded = downloaded;
        transfer.uploaded = uploaded;
        transfer.touch();
    }
    return 0;
}

// Numeric options are passed as long (0L, 1L) because easy_setopt reads its value through varargs;
// any refused option fails the request with libcurl's error text.
template <class Value> void setOption(CURL* easy, CURLoption option, Value value) {
    CURLcode code = curl().easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
        throw HttpError(HttpError::Kind::other, code, curl().easy_strerror(code));
    }
}

void configure(CURL* easy, const HttpRequest& request, curl_slist* headers, Transfer& transfer,
               char* errorBuffer) {
    setOption(easy, CURLOPT_URL, request.url.c_str());
    setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are not followed, so a 3xx answer reaches the handler as it came.
    setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals, which matters when transfers run on several threads.
    setOption(easy, CURLOPT_NOSIGNAL, 1L);
    setOption(easy, CURLOPT_VERBOSE, 0L);
    // A proxy's CONNECT answer is not passed to onHeaderLine, so the first block it sees is the
    // server's.
    setOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    setOption(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    setOption(easy, CURLOPT_USERAGENT, "Vellicor"); // a "User-Agent" field of the request wins
    // Asks for bodies as they are (a compressing server could hold a stream back), yet turns on
    // libcurl's decoding, so a server that compresses anyway is still read as text.
    setOption(easy, CURLOPT_ACCEPT_ENCODING, "identity");
    // At least 1, because 0 would give libcurl's default connect time-out rather than none; the
    // count is clamped to LONG_MAX so the cast cannot overflow.
    auto idle = std::max<long long>(1, request.idleTimeout.count());
    setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<long long>(idle, LONG_MAX)));
    setOption(easy, CURLOPT_HTTPHEADER, headers);
    // perform() declares this buffer before the easy handle, so the buffer outlives the handle
    // that writes into it.
    setOption(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    setOption(easy, CURLOPT_HEADERDATA, &transfer);
    setOption(easy, CURLOPT_WRITEFUNCTION, onBodyBytes);
    setOption(easy, CURLOPT_WRITEDATA, &transfer);
    setOption(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    setOption(easy, CURLOPT_XFERINFODATA, &transfer);
    // The transfer-info callback is only called while progress is switched on.
    setOption(easy, CURLOPT_NOPROGRESS, 0L);

    // A GET with a body takes the custom-method path below, so the body is still sent.
    if (request.method == "GET" && request.body.empty()) {
        setOption(easy, CURLOPT_HTTPGET, 1L);
        return;
    }
    if (request.method == "POST") {
        setOption(easy, CURLOPT_POST, 1L);
    } else {
        // Any method but GET and POST replaces the verb while the body goes out as POST fields.
        setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // libcurl sends straight from the request's buffer, which outlives the transfer.
    setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // The explicit size set just before lets a body with NUL bytes go out whole; without a size
    // libcurl would measure it as a C string.
    setOption(easy, CURLOPT_POSTFIELDS, request.body.data());
}

} // namespace

// Shared by every perform() of one transport; the mutex guards only the idle list, so handles are
// created and destroyed outside it.
class CurlHttpTransport::MultiPool {
public:
    // Borrows a multi handle for one transfer; a handle that reported a failure of its own is
    // not given back.
    class Lease {
    public:
        // Takes a kept handle or a new one at construction; the destructor gives it back only
        // while no multi failure was marked.
        explicit Lease(MultiPool& pool) : pool_(pool), handle_(pool.acquire()) {}
        ~Lease() {
            if (healthy_) {
                pool_.release(std::move(handle_));
            }
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        CURLM* get() const { return handle_.get(); }
        void markBroken() { healthy_ = false; }

    private:
        MultiPool& pool_;
        MultiHandle handle_;
        bool healthy_ = true;
    };

    // Handles are swapped out under the lock and destroyed when closing goes out of scope, after
    // the lock is released, so the cleanup of their connections never holds the mutex.
    void clear() {
        std::vector<MultiHandle> closing;
        {
            std::lock_guard lock(mutex_);
            closing.swap(idle_);
        }
    }

private:
    // The lock covers only taking a kept handle; a new one is created outside it.
    MultiHandle acquire() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                MultiHandle handle = std::move(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        MultiHandle handle(curl().multi_init());
        if (!handle) {
            throw HttpError(HttpError::Kind::other, 0, "The HTTP library could not start a transfer.");
        }
        return handle;
    }

    void release(MultiHandle handle) {
        std::lock_guard lock(mutex_);
        // Beyond four kept handles, the extra one is destroyed when the parameter goes out of
        // scope.
        if (idle_.size() < maximumIdle) {
            idle_.push_back(std::move(handle));
        }
    }

    static constexpr std::size_t maximumIdle = 4;
    std::mutex mutex_;
    std::vector<MultiHandle> idle_;
};

namespace {

// Ties the easy handle to the multi handle for one scope. In perform() it is declared after both,
// so it is destroyed first: the easy handle is removed before the lease hands the multi back and
// before the easy handle is cleaned up.
class Attachment {
public:
    Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
        CURLMcode code = curl().multi_add_handle(multi_, easy_);
        if (code != CURLM_OK) {
            throw HttpError(HttpError::Kind::other, code, curl().multi_strerror(code));
        }
    }
    ~Attachment() { curl().multi_remove_handle(multi_, easy_); }
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

private:
    CURLM* multi_;
    CURL* easy_;
};

} // namespace

CurlHttpTransport::CurlHttpTransport() : pool_(std::make_unique<MultiPool>()) {}

CurlHttpTransport::~CurlHttpTransport() = default;

// A function-local static, built on first use.
CurlHttpTransport& CurlHttpTransport::shared() {
    static CurlHttpTransport transport;
    return transport;
}

// Calling curl() is enough to load and initialise; a failure throws here, and later calls try
// again.
void CurlHttpTransport::load() {
    curl();
}

void CurlHttpTransport::closeIdleConnections() {
    pool_->clear();
}

void CurlHttpTransport::perform(const HttpRequest& request, HttpResponseHandler& handler,
                                std::stop_token stopToken) {
    // Checked before anything is loaded, so an already stopped request costs nothing.
    if (stopToken.stop_requested()) {
        throw cancelledError();
    }
    curl(); // loads the library on the first request; throws when it cannot
    // Runs before any handle exists, so a refused request sends nothing.
    validate(request);

    // Declared before the easy handle, as is the Transfer below, so both outlive it and every
    // callback's pointer stays valid.
    HeaderList headers = buildHeaderList(request.headers);
    Transfer transfer(handler);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    EasyHandle easy(curl().easy_init());
    if (!easy) {
        throw HttpError(HttpError::Kind::other, CURLE_FAILED_INIT,
                        "The HTTP library could not start a transfer.");
    }
    configure(easy.get(), request, headers.get(), transfer, errorBuffer);

    // Destruction runs in reverse: the stop callback, then the attachment, then the lease, then
    // the easy handle.
    MultiPool::Lease multi(*pool_);
    Attachment attachment(multi.get(), easy.get());
    // Wakes the poll below from whichever thread asks to stop.
    std::stop_callback wake(stopToken, [handle = multi.get()] { curl().multi_wakeup(handle); });

    // A failure of the multi interface marks the handle broken, so it is not reused.
    auto multiFailure = [&](CURLMcode code) {
        multi.markBroken();
        return HttpError(HttpError::Kind::other, code, curl().multi_strerror(code));
    };

    // The idle clock starts after setup, so time spent building the handle does not count.
    transfer.touch();
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (CURLMcode code = curl().multi_perform(multi.get(), &running); code != CURLM_OK) {
            throw multiFailure(code);
        }
        // Checked before completion messages, so the handler's own exception, not libcurl's write
        // error, reaches the caller.
        if (transfer.failure) {
            std::rethrow_exception(transfer.failure);
        }
        bool finished = false;
        int queued = 0;
        // Drains every queued message; only one easy handle is attached, so a DONE message is
        // always this transfer's.
        while (CURLMsg* message = curl().multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                finished = true;
                result = message->data.result;
            }
        }
        if (finished) {
            break;
        }
        // Checked after completion, so a transfer that has just finished is not reported as
        // cancelled.
        if (stopToken.stop_requested()) {
            throw cancelledError();
        }
        // For example, with a 30 s time-out and the last byte moved 12 s ago, the wait below is
        // 18000 ms, after which the loop checks again.
        auto idle = Clock::now() - transfer.lastProgress;
        if (idle >= request.idleTimeout) {
            throw timedOutError();
        }
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(request.idleTimeout - idle).count();
        // ceil turns 0.4 ms left into 1 ms rather than 0, and the clamp keeps the wait between 1
        // and INT_MAX.
        int waitMilliseconds = static_cast<int>(std::clamp<long long>(remaining, 1, INT_MAX));
        // Waits without extra descriptors until socket activity, the time limit or multi_wakeup
        // from the stop callback.
        if (CURLMcode code = curl().multi_poll(multi.get(), nullptr, 0, waitMilliseconds, nullptr);
            code != CURLM_OK) {
            throw multiFailure(code);
        }
    }

    if (result != CURLE_OK) {
        // A transfer that ends in an error after a stop was asked for is reported as cancelled.
        if (stopToken.stop_requested()) {
            throw cancelledError();
        }
        std::string message =
            errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl().easy_strerror(result);
        throw HttpError(kindOf(result), result, message);
    }
    // A transfer that libcurl reports as complete still fails when no complete head was delivered.
    if (!transfer.headDelivered) {
        throw HttpError(HttpError::Kind::badServerResponse, 0,
                        "The server closed the connection without a response.");
    }
}

} // namespace Platform
