// Web pages with nothing selected: the accessibility read the agent makes when Alt+Space opens
// over them, from the browser's pid to the answer. On a long page (the caret in an empty field
// above a table of 300 rows of 8 links) the reader finds the caret and walks on for a selection
// until its time runs out: this is how long Return waits there. On a short page with nothing to
// edit it finds nothing at all, although the browser's own address bar, hidden or not, keeps a
// caret. Run inside scripts/desktop-session.sh:
//   browser_empty_page_read [reads=5] [firefox|chromium]
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Probe/DesktopProbe.h"
#include "Probe/SelectionReads.h"
#include "Support/WebBrowser.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using TestSupport::WebBrowser;

namespace {

std::string page(const std::string& title, const std::string& body) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
           body + "</body></html>";
}

std::string longPage() {
    std::string table = "<input id=\"field\" autofocus><table>";
    for (int row = 0; row < 300; ++row) {
        table += "<tr>";
        for (int column = 0; column < 8; ++column) {
            const std::string name = std::to_string(row) + "." + std::to_string(column);
            table += "<td><a href=\"#l" + name + "\">link " + name + "</a></td>";
        }
        table += "</tr>";
    }
    return page("links", table + "</table>");
}

// Few elements, so the reader's walk gets past the page into the browser's own widgets.
const std::string stillTitle = "still";
std::string stillPage() {
    return page(stillTitle, "<p>Nothing on this page can be edited.</p><p><a href=\"#a\">a link</a></p>");
}

// Whether the browser's focus is on the page's document, which bears the page's title: the page
// reaches the accessibility bus a while after its window shows, and until then the focus is on
// an empty stand-in.
bool documentFocused(std::int32_t pid, const std::string& title) {
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    const auto application = accessibility.applicationElement(pid);
    const auto focused =
        accessibility.copyAttribute(*application, Platform::AccessibleAttribute::focusedElement);
    const auto* element = focused ? std::get_if<Platform::AccessibleElementRef>(&*focused) : nullptr;
    if (element == nullptr || !*element) {
        return false;
    }
    const auto name = accessibility.copyAttribute(**element, Platform::AccessibleAttribute::name);
    const auto* text = name ? std::get_if<std::string>(&*name) : nullptr;
    return text != nullptr && *text == title;
}

// Polls until ready() holds; false after a minute.
bool waitFor(const std::function<bool()>& ready) {
    for (const auto deadline = Bench::Clock::now() + 60s; !ready();) {
        if (Bench::Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(500ms);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 5;
    const auto kind = argc > 2 && std::strcmp(argv[2], "chromium") == 0 ? WebBrowser::Kind::chromium
                                                                        : WebBrowser::Kind::firefox;
    Platform::AtspiAccessibility::prepareProcess(); // as the agent: libatspi runs on its own thread
    QCoreApplication application(argc, argv);
    const char* browserName = WebBrowser::name(kind);
    {
        WebBrowser browser(kind, longPage());
        if (!browser.waitUntilShown()) {
            std::fprintf(stderr, "%s did not come up\n", browserName);
            return 1;
        }
        const auto target = static_cast<std::int32_t>(browser.pid());
        auto caretOnly = [](const std::string& text) { return text.empty(); };
        if (!waitFor([&] { return Bench::readerTimes(target, 0, caretOnly, false).has_value(); })) {
            std::fprintf(stderr, "no caret found in %s's page\n", browserName);
            return 1;
        }
        const auto times = Bench::readerTimes(target, reads, caretOnly);
        if (!times) {
            // Either a selection where there is none or no caret at all: the lines above tell which.
            std::fprintf(stderr, "a read did not find the caret alone\n");
            return 1;
        }
        std::printf("%s, an empty field above 300 x 8 links: the reader, from the pid to the caret\n  %s\n",
                    browserName, Bench::describe(Bench::spreadOf(*times)).c_str());
    }
    WebBrowser browser(kind, stillPage());
    if (!browser.waitUntilShown()) {
        std::fprintf(stderr, "%s did not come up\n", browserName);
        return 1;
    }
    const auto target = static_cast<std::int32_t>(browser.pid());
    if (!waitFor([&] { return documentFocused(target, stillTitle); })) {
        std::fprintf(stderr, "%s's page never had the focus\n", browserName);
        return 1;
    }
    const auto times = Bench::readerTimes(target, reads, [](const Vellicor::SelectionResult& result) {
        return !result.context && !result.selectionUnread;
    });
    if (!times) {
        std::fprintf(stderr, "a read found a selection on a page with nothing selected or editable\n");
        return 1;
    }
    std::printf("%s, a short page with nothing editable: the reader, from the pid to finding nothing\n  %s\n",
                browserName, Bench::describe(Bench::spreadOf(*times)).c_str());
    return 0;
}
