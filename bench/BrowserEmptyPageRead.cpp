// A long web page with nothing selected: the accessibility read the agent makes when Alt+Space
// opens over it, from the browser's pid to the answer (the caret in an empty field above a table
// of 300 rows of 8 links). Nothing is selected, so the reader walks the page's elements until
// its time runs out: this is how long Return waits there. Run inside scripts/desktop-session.sh:
//   browser_empty_page_read [reads=5] [firefox|chromium]
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Probe/DesktopProbe.h"
#include "Probe/SelectionReads.h"
#include "Support/WebBrowser.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;
using TestSupport::WebBrowser;

namespace {

std::string longPage() {
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><title>links</title></head><body>"
                       "<input id=\"field\" autofocus><table>";
    for (int row = 0; row < 300; ++row) {
        page += "<tr>";
        for (int column = 0; column < 8; ++column) {
            const std::string name = std::to_string(row) + "." + std::to_string(column);
            page += "<td><a href=\"#l" + name + "\">link " + name + "</a></td>";
        }
        page += "</tr>";
    }
    return page + "</table></body></html>";
}

} // namespace

int main(int argc, char** argv) {
    const int reads = argc > 1 ? std::atoi(argv[1]) : 5;
    const auto kind = argc > 2 && std::strcmp(argv[2], "chromium") == 0 ? WebBrowser::Kind::chromium
                                                                        : WebBrowser::Kind::firefox;
    Platform::AtspiAccessibility::prepareProcess(); // as the agent: libatspi runs on its own thread
    QCoreApplication application(argc, argv);
    WebBrowser browser(kind, longPage());
    if (!browser.waitUntilShown()) {
        std::fprintf(stderr, "%s did not come up\n", WebBrowser::name(kind));
        return 1;
    }
    const auto target = static_cast<std::int32_t>(browser.pid());
    auto caretOnly = [](const std::string& text) { return text.empty(); };
    // The page reaches the accessibility bus a while after its window shows.
    const auto deadline = Bench::Clock::now() + 60s;
    while (!Bench::readerTimes(target, 0, caretOnly, false)) {
        if (Bench::Clock::now() > deadline) {
            std::fprintf(stderr, "no caret found in %s's page\n", WebBrowser::name(kind));
            return 1;
        }
        std::this_thread::sleep_for(500ms);
    }
    const auto times = Bench::readerTimes(target, reads, caretOnly);
    if (!times) {
        // Either a selection where there is none or no caret at all: the lines above tell which.
        std::fprintf(stderr, "a read did not find the caret alone\n");
        return 1;
    }
    std::printf("%s, 300 x 8 links, nothing selected: the reader, from the pid to its answer\n  %s\n",
                WebBrowser::name(kind), Bench::describe(Bench::spreadOf(*times)).c_str());
    return 0;
}
