// A selection in a web page, end to end through the installed application and a real browser:
// what the panel sends is what the desktop's PRIMARY selection holds, and Ctrl+Return writes the
// answer over exactly that, whatever the browser's accessibility tells (embedded-object
// characters for a paragraph's word, ranges shifted by emoji, padding after each emoji). A write
// counts only where the page shows it, never over a selection the page has moved since the
// reading, and keeps the selection's line break.
#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Support/AccessibleTexts.h"
#include "Support/ConfiguredAgent.h"
#include "Support/TestEnvironment.h"
#include "Support/WebBrowser.h"

#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

const std::string answer = "He and I went to the market.";
const std::string grin = "\xF0\x9F\x98\x80", wave = "\xF0\x9F\x91\x8B";

// A streamed Chat Completions answer in one piece, then its end.
std::string chatCompletionStream(const std::string& content) {
    auto chunk = [](const nlohmann::json& delta, const nlohmann::json& finish) {
        return "data: " +
               nlohmann::json{{"id", "chatcmpl-web"},
                              {"object", "chat.completion.chunk"},
                              {"created", 1770950825},
                              {"model", "gpt-4o-mini"},
                              {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}}
                   .dump() +
               "\n\n";
    };
    return chunk({{"role", "assistant"}, {"content", content}}, nullptr) +
           chunk(nlohmann::json::object(), "stop") + "data: [DONE]\n\n";
}

// One page holds a paragraph, a textarea, an editable block and an input that selects all of itself
// whenever it gets the focus (onfocus="this.select()"). F8 and a digit set up that row: its
// element's text, the caret placed in it (or, for the paragraph, where its word sits on the
// screen), and a title that tells the row, the element's whole text and that place. Every edit
// updates the title, so the test reads the document from the window's name.
std::string pageFor(const nlohmann::json& rows) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>loading</title>
<style>body{font:22px "DejaVu Sans";margin:40px} textarea,div{display:block;width:900px;height:140px;
font:22px "DejaVu Sans";margin:12px 0;border:1px solid #888}</style></head><body>
<p id="p"></p><textarea id="t"></textarea><div id="c" contenteditable="true"></div>
<input id="i" onfocus='this.select()' style="font:22px DejaVu Sans;width:900px">
<script>
const rows = )" +
           rows.dump() +
           R"(;
let row = -1, spot = [0, 0], armed = false, widening = false, widened = false, refocusing = false;
const field = id => id == "t" || id == "i";
function textOf(id) { const e = document.getElementById(id); return field(id) ? e.value : e.innerText; }
function report() {
  document.title = "row " + row + " [" + encodeURIComponent(textOf(rows[row].element)) + "] " + spot.join(" ") +
                   (widened ? " widened" : "");
}
function setup(next) {
  row = next;
  widening = widened = refocusing = false;
  const r = rows[row];
  document.getElementById("p").textContent = "";
  document.getElementById("t").value = "";
  document.getElementById("i").value = "";
  document.getElementById("c").textContent = "";
  const e = document.getElementById(r.element);
  if (field(r.element)) e.value = r.text; else e.textContent = r.text;
  if (document.activeElement) document.activeElement.blur();
  window.getSelection().removeAllRanges();
  if (field(r.element)) {
    e.focus(); e.setSelectionRange(r.caret, r.caret);
    widened = false; // the input's own select() as it took the focus here
  } else {
    const range = document.createRange();
    range.setStart(e.firstChild, r.caret);
    range.setEnd(e.firstChild, r.caret + (r.wordLength || 0));
    const box = range.getBoundingClientRect();
    const left = window.mozInnerScreenX !== undefined ? window.mozInnerScreenX : window.screenX;
    const top = window.mozInnerScreenY !== undefined ? window.mozInnerScreenY
                                                     : window.screenY + window.outerHeight - window.innerHeight;
    spot = [Math.round(left + box.left + box.width / 2), Math.round(top + box.top + box.height / 2)];
    if (r.element == "c") {
      e.focus();
      range.collapse(true);
      window.getSelection().addRange(range);
    }
  }
  report();
}
document.addEventListener("keydown", event => {
  if (event.key == "F8") { event.preventDefault(); armed = true; }
  else if (armed && event.key >= "0" && event.key <= "9") { event.preventDefault(); armed = false; setup(Number(event.key)); }
});
document.addEventListener("input", report);
// A page script that moves the selection behind the reader's back: once the panel has taken the
// keyboard, the next move of the pointer over the page selects the whole textarea.
window.addEventListener("blur", () => {
  widening = row >= 0 && !!rows[row].widen;
  refocusing = row >= 0 && !!rows[row].selectOnFocus;
});
// One that selects all of the textarea once its window is active again, as a focus handler does.
window.addEventListener("focus", () => {
  if (!refocusing) return;
  refocusing = false;
  document.getElementById("t").select();
  widened = true;
  report();
});
document.getElementById("i").addEventListener("focus", () => setTimeout(() => {
  const i = document.getElementById("i");
  if (row >= 0 && rows[row].element == "i" && i.value.length > 0 && i.selectionStart == 0 &&
      i.selectionEnd == i.value.length) {
    widened = true;
    report();
  }
}, 0));
document.addEventListener("mousemove", () => {
  if (!widening) return;
  widening = false;
  document.getElementById("t").select();
  widened = true;
  report();
});
// The title shows as soon as the head is read, before this script has set its key handler, and
// a starting browser may give the document its focus later still: a key sent then is lost. So the
// page says "ready" only once a key would reach it, and the test waits for that.
const ready = setInterval(() => {
  if (row >= 0) clearInterval(ready);
  else document.title = document.hasFocus() ? "ready" : "loading";
}, 50);
</script></body></html>)";
}

struct Row {
    const char* name;
    const char* element; // "p", "t" or "c"
    std::string text;
    int caret;      // UTF-16 offset: where the caret goes, or where the paragraph's word starts
    int wordLength; // the paragraph's word, double-clicked
    QString keys;   // what selects, from the caret: keys one after another, apart by spaces
    std::string selected;
    std::string after;          // the element's text after Ctrl+Return and a typed "!"; empty: Return only
    bool widen = false;         // the page selects the whole textarea once the panel is up
    bool selectOnFocus = false; // the page selects the whole textarea once its window is active again
};

std::vector<Row> rows() {
    const std::string letter = "Dear team " + grin + " " + wave + ",\n" + grin + " " + wave +
                               " Me and him goes to the market.\nThanks.";
    return {
        {"a word in a paragraph", "p", "Me and him goes to the market yesterday.", 23, 6, {}, "market", {}},
        {"a line of a textarea", "t", "Dear team,\nMe and him goes to the market.\nThanks.", 11, 0,
         "shift+End", "Me and him goes to the market.", "Dear team,\n" + answer + "!\nThanks."},
        {"an editable block", "c", "Me and him goes to the market.", 0, 0, "shift+End",
         "Me and him goes to the market.", answer + "!"},
        {"a textarea line after emoji", "t", letter, 23, 0, "shift+End", "Me and him goes to the market.",
         "Dear team " + grin + " " + wave + ",\n" + grin + " " + wave + " " + answer + "!\nThanks."},
        {"emoji inside an editable block", "c", "Me and " + grin + " him goes " + wave + " to the market.", 0,
         0, "shift+End", "Me and " + grin + " him goes " + wave + " to the market.", answer + "!"},
    };
}

// The title the page gives its row: "row N [TEXT] X Y", TEXT percent-encoded.
struct PageState {
    int row = -1;
    std::string text;
    int x = 0, y = 0;
    bool widened = false; // the page's script has selected the whole textarea
};

std::optional<PageState> pageState(const WebBrowser& browser) {
    const QString title = browser.title();
    const auto open = title.indexOf('['), close = title.lastIndexOf(']');
    if (!title.startsWith("row ") || open < 0 || close < open) {
        return std::nullopt;
    }
    PageState state;
    state.row = title.mid(4, open - 5).toInt();
    state.text = QUrl::fromPercentEncoding(title.mid(open + 1, close - open - 1).toUtf8()).toStdString();
    const QStringList spot = title.mid(close + 1).trimmed().split(' ');
    if (spot.size() >= 2) {
        state.x = spot[0].toInt();
        state.y = spot[1].toInt();
    }
    state.widened = spot.contains("widened");
    return state;
}

class BrowserSelectionDesktopTest : public ::testing::TestWithParam<WebBrowser::Kind>,
                                    protected ConfiguredAgent {
protected:
    BrowserSelectionDesktopTest() : ConfiguredAgent("sk-web-") {
        Platform::AtspiAccessibility::prepareProcess(); // before any application object of ours
        server.setResponder([](const RecordedRequest& request) {
            if (request.body.find("\"stream\":true") != std::string::npos) {
                return LoopbackResponse::eventStream(chatCompletionStream(answer));
            }
            return LoopbackResponse::json(200, chatCompletion(answer));
        });
    }

    // The agent running, and the browser showing the table's page with the keyboard and its page
    // read once through accessibility.
    void openPage(const std::vector<Row>& table) {
        ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
        ASSERT_NO_FATAL_FAILURE(startAgent());
        nlohmann::json pageRows = nlohmann::json::array();
        for (const Row& row : table) {
            pageRows.push_back({{"element", row.element},
                                {"text", row.text},
                                {"caret", row.caret},
                                {"wordLength", row.wordLength},
                                {"widen", row.widen},
                                {"selectOnFocus", row.selectOnFocus}});
        }
        accessibility = std::make_unique<Platform::AtspiAccessibility>(static_cast<std::int32_t>(getpid()));
        browser = std::make_unique<WebBrowser>(GetParam(), pageFor(pageRows));
        ASSERT_TRUE(browser->waitUntilShown()) << WebBrowser::name(GetParam()) << " did not come up";
        browserPid = browser->pid();
        ASSERT_TRUE(eventually(
            [&] { return browser->title().startsWith("ready") && hasTheKeyboard(browserPid); }, 60s))
            << browser->title().toStdString();
        // A browser builds what it shows accessibility on the first reader's visit, which on a
        // loaded machine keeps it from reading keys for a second or more: a browser the user has
        // been working in has long done so. The page, as the accessibility bus shows it, is read
        // once before the rows, so the first row meets the browser as every other row does.
        ASSERT_TRUE(eventually(
            [&] {
                const auto texts = accessibleTexts(*accessibility, static_cast<std::int32_t>(browserPid));
                return std::any_of(texts.begin(), texts.end(),
                                   [](const std::string& text) { return text.starts_with("ready"); });
            },
            60s))
            << WebBrowser::name(GetParam()) << " shows accessibility no page";
    }

    // The row set up on the page and its selection made with real presses, PRIMARY holding it.
    void selectRow(std::size_t index, const Row& row) {
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(browserPid); }, 15s));
        // The row's number goes with the key, so pressing again is harmless: a starting Chromium
        // now and then drops a key even with the page focused and listening.
        std::optional<PageState> state;
        const auto shown = [&] {
            return (state = pageState(*browser)) && state->row == static_cast<int>(index);
        };
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool setUp = false;
        while (!setUp && std::chrono::steady_clock::now() < deadline) {
            runProgram("xdotool", {"key", "--clearmodifiers", "F8", QString::number(index)});
            setUp = eventually(shown, 3s);
        }
        ASSERT_TRUE(setUp) << browser->title().toStdString();
        if (row.selected.empty()) {
            return; // a caret only, where the page put it
        }
        if (std::string(row.element) == "p") {
            runProgram("xdotool", {"mousemove", QString::number(state->x), QString::number(state->y)});
            runProgram("xdotool", {"click", "--repeat", "2", "--delay", "80", "1"});
        } else {
            runProgram("xdotool", QStringList{"key", "--clearmodifiers"} + row.keys.split(' '));
        }
        ASSERT_TRUE(eventually([&] { return primarySelection() == row.selected; }))
            << "PRIMARY holds \"" << primarySelection() << "\"";
    }

    // Alt+Space and an instruction typed into the panel, which holds the keyboard.
    void askAbout() {
        sendKeys("alt+space");
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
        typeText("fix grammar");
    }

    bool widened() const {
        const auto now = pageState(*browser);
        return now && now->widened;
    }

    std::string elementText() const {
        const auto now = pageState(*browser);
        return now ? now->text : std::string();
    }

    // The answer in the element (the paste lands a moment after the panel closed), and a key
    // typed then lands right after it: the element holds the row's text afterwards.
    void expectAnswerWritten(const Row& row) {
        EXPECT_TRUE(eventually([&] { return elementText().find(answer) != std::string::npos; }, 15s))
            << browser->title().toStdString() << "\n"
            << app.log();
        typeText("!");
        std::string seen;
        EXPECT_TRUE(eventually([&] { return (seen = elementText()) == row.after; }, 15s))
            << "the element holds \"" << seen << "\"";
    }

    bool panelShows(const std::string& text) {
        return showsText(*accessibility, static_cast<std::int32_t>(app.pid()), text);
    }

    // Which road read each row (the accessibility read, checked against PRIMARY, or the copy
    // racing it) and how each write went, for whoever looks into a failure.
    void printRoads() const {
        std::istringstream log(app.log());
        for (std::string line; std::getline(log, line);) {
            for (const char* road :
                 {"browser source=", "primary-over-accessibility", "selection-unread", "Replacement: "}) {
                if (line.find(road) != std::string::npos) {
                    std::printf("%s\n", line.c_str());
                    break;
                }
            }
        }
    }

    std::unique_ptr<Platform::AtspiAccessibility> accessibility; // made after prepareProcess()
    std::unique_ptr<WebBrowser> browser;
    std::int64_t browserPid = 0;
};

// Each row: the selection made with real presses, Alt+Space, an instruction, then Return (a
// paragraph's word, which no paste can change) or Ctrl+Return and one typed key. The request
// carries exactly what PRIMARY holds, and the document is whole and right afterwards.
TEST_P(BrowserSelectionDesktopTest, TheRequestCarriesWhatPrimaryHoldsAndTheAnswerReplacesExactlyThat) {
    const std::vector<Row> table = rows();
    ASSERT_NO_FATAL_FAILURE(openPage(table));
    for (std::size_t index = 0; index < table.size(); ++index) {
        const Row& row = table[index];
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(selectRow(index, row));
        const std::size_t requestsBefore = server.requests().size();
        ASSERT_NO_FATAL_FAILURE(askAbout());
        sendKeys(row.after.empty() ? "Return" : "ctrl+Return");
        ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, 20s)) << app.log();
        EXPECT_EQ(selectionSent(server.requests().back()), row.selected) << app.log();

        if (row.after.empty()) {
            ASSERT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
            sendKeys("Escape");
        }
        ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }, 15s)) << app.log();
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(browserPid); }, 15s));
        if (!row.after.empty()) {
            expectAnswerWritten(row);
        }
    }
    printRoads();
}

// The write is known, not guessed. Each row: the selection made with real presses, Alt+Space,
// an instruction, Ctrl+Return. Where nothing can be pasted (a paragraph), or the page has moved
// the selection since it was read, the panel stays with its answer and says so, and the page is
// as it was; where the selection ended with its line break, the written answer keeps it; at a
// caret with nothing selected, the answer goes in there.
TEST_P(BrowserSelectionDesktopTest, TheAnswerIsWrittenOverWhatWasReadOrThePanelKeepsIt) {
    const std::string letter = "Dear team,\nMe and him goes to the market.\nThanks.";
    const std::vector<Row> table = {
        {"a word in a paragraph that can't be edited",
         "p",
         "Me and him goes to the market yesterday.",
         23,
         6,
         {},
         "market",
         {}},
        {"a textarea whose script selects all once the panel is up",
         "t",
         letter,
         11,
         0,
         "shift+End",
         "Me and him goes to the market.",
         {},
         true},
        {"a textarea line with its line break", "t", letter, 11, 0, "Home shift+Down",
         "Me and him goes to the market.\n", "Dear team,\n" + answer + "\n!Thanks."},
        {"a caret in a textarea",
         "t",
         "Dear team,\nThanks.",
         11,
         0,
         {},
         {},
         "Dear team,\n" + answer + "!Thanks."},
        {"a textarea whose script selects all once its window is active again",
         "t",
         letter,
         11,
         0,
         "shift+End",
         "Me and him goes to the market.",
         {},
         false,
         true},
    };
    ASSERT_NO_FATAL_FAILURE(openPage(table));
    const QStringList screen = runProgram("xdotool", {"getdisplaygeometry"}).trimmed().split(' ');
    ASSERT_EQ(screen.size(), 2);
    for (std::size_t index = 0; index < table.size(); ++index) {
        const Row& row = table[index];
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(selectRow(index, row));
        const std::string before = elementText();
        const std::size_t requestsBefore = server.requests().size();
        ASSERT_NO_FATAL_FAILURE(askAbout());
        if (row.widen) {
            // The pointer moves over the page, away from the panel, and the page's script widens
            // the textarea's selection, after the reading and before the write.
            for (int step = 0; step < 10 && !widened(); ++step) {
                runProgram("xdotool", {"mousemove", QString::number(20 + step * 7),
                                       QString::number(screen[1].toInt() - 20 - step * 3)});
                eventually([&] { return widened(); }, 1s);
            }
            ASSERT_TRUE(widened()) << browser->title().toStdString();
            ASSERT_TRUE(hasTheKeyboard(app.pid()));
        }
        sendKeys("ctrl+Return");
        ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, 20s)) << app.log();
        const std::string sent = selectionSent(server.requests().back());
        if (row.selectOnFocus && sent == row.text) {
            // Under load the page's handler may run before the reading: its window's focus comes
            // and goes at moments the test does not order. The whole was then read and shown,
            // and its answer replaces the whole, never a part.
            ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }, 20s)) << app.log();
            ASSERT_TRUE(eventually([&] { return hasTheKeyboard(browserPid); }, 15s));
            std::string seen;
            EXPECT_TRUE(eventually([&] { return (seen = elementText()) == answer; }, 15s))
                << "the element holds \"" << seen << "\"\n"
                << app.log();
            continue;
        }
        EXPECT_EQ(sent, row.selected.empty() ? "<none>" : row.selected) << app.log();

        if (row.after.empty()) {
            EXPECT_TRUE(eventually([&] { return panelShows("Couldn't replace the selection."); }, 20s))
                << app.log();
            if (row.selectOnFocus || std::string(row.element) == "i") {
                // The title that tells it follows the page's script a moment later.
                EXPECT_TRUE(eventually([&] { return widened(); }, 5s))
                    << "the page did not select all as its window came back";
            }
            EXPECT_FALSE(viewableWindows(app.pid()).empty()) << "the panel closed as if written";
            EXPECT_TRUE(eventually([&] { return panelShows(answer); })) << "the answer is gone";
            EXPECT_EQ(elementText(), before);
            sendKeys("Escape");
            ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }, 15s)) << app.log();
            ASSERT_TRUE(eventually([&] { return hasTheKeyboard(browserPid); }, 15s));
            EXPECT_EQ(elementText(), before);
            continue;
        }
        ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }, 20s)) << app.log();
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(browserPid); }, 15s));
        expectAnswerWritten(row);
    }
    printRoads();
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserSelectionDesktopTest,
                         ::testing::Values(WebBrowser::Kind::firefox, WebBrowser::Kind::chromium),
                         [](const ::testing::TestParamInfo<WebBrowser::Kind>& info) {
                             return std::string(WebBrowser::name(info.param));
                         });

} // namespace
