// A program that moves its selection without claiming PRIMARY again leaves PRIMARY stale: in
// Firefox a page script's select() or setSelectionRange() and Tab into a field that selects its
// text, Chromium's find, in Qt Tab into a QLineEdit and a QPlainTextEdit's find. (Chromium claims
// PRIMARY for a script's selection in a focused field and for Tab into a field.) End to end through the
// installed application and the real programs: "zanzibar" is selected first with keys (so the program owns
// PRIMARY and it holds that word), then the program selects something else. The request carries the new
// selection and Ctrl+Return writes its answer over exactly that, never the old word's answer over the new
// selection.
#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Support/AccessibleTexts.h"
#include "Support/ConfiguredAgent.h"
#include "Support/TestEnvironment.h"
#include "Support/WebBrowser.h"

#include <QProcess>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

const std::string document = "alpha zanzibar bravo quixotic charlie";
// A part of the document's line, so a field selected after the line holds a part of PRIMARY.
const std::string field = "zanzibar bravo";
const std::string helpers = std::string(VELLICOR_BUILD_DIR) + "/bin/";

// The provider's answer to a selection: the selection in capitals, so the text afterwards shows
// which selection was answered and where the answer went.
std::string answerFor(const std::string& selection) {
    return QString::fromStdString(selection).toUpper().toStdString();
}

// A textarea holding the document, a field under it and a second textarea holding the field's
// text, which selects all of it when it takes the focus. F8 then 0 starts a row (the texts back,
// the caret in the first textarea after "alpha "); F8 then 1 or 2 is the page script selecting
// (select(), or setSelectionRange() over "quixotic"). The title tells the texts and the selected
// one, as the Qt editor's does (which has no second textarea).
std::string page() {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>loading</title>
<style>body{font:22px "DejaVu Sans";margin:40px} textarea,input{display:block;width:900px;
font:22px "DejaVu Sans";margin:12px 0}</style></head><body>
<textarea id="t" rows="3"></textarea><input id="i"><textarea id="a" rows="2"></textarea>
<script>
const t = document.getElementById("t"), i = document.getElementById("i"), a = document.getElementById("a");
a.addEventListener("focus", () => a.select());
let armed = false, started = false;
function selected() {
  const e = document.activeElement;
  return e == t || e == i || e == a ? e.value.substring(e.selectionStart, e.selectionEnd) : "";
}
setInterval(() => {
  if (!started) { document.title = document.hasFocus() ? "ready" : "loading"; return; }
  document.title = "editor=[" + encodeURIComponent(t.value) + "] field=[" + encodeURIComponent(i.value) +
                   "] area=[" + encodeURIComponent(a.value) + "] selected=[" + encodeURIComponent(selected()) + "]";
}, 50);
document.addEventListener("keydown", event => {
  if (event.key == "F8") { event.preventDefault(); armed = true; return; }
  if (!armed || event.key < "0" || event.key > "2") return;
  event.preventDefault();
  armed = false;
  if (event.key == "0") {
    t.value = )" +
           nlohmann::json(document).dump() + R"(; i.value = a.value = )" + nlohmann::json(field).dump() + R"(;
    t.focus(); t.setSelectionRange(6, 6); started = true;
  } else if (event.key == "1") {
    t.select();
  } else {
    t.setSelectionRange(21, 29);
  }
});
</script></body></html>)";
}

// What the title of either program's window tells.
struct Shown {
    std::string editor, field, selected, area; // area: the second textarea's (none in the Qt editor)
    bool sameTexts(const Shown& other) const {
        return editor == other.editor && field == other.field && area == other.area;
    }
};

std::optional<Shown> shownIn(const QString& title) {
    auto part = [&](const QString& name) -> std::optional<std::string> {
        const auto open = title.indexOf(name + "=[");
        const auto close = open < 0 ? -1 : title.indexOf(']', open);
        if (close < 0) {
            return std::nullopt;
        }
        const auto from = open + name.size() + 2;
        return QUrl::fromPercentEncoding(title.mid(from, close - from).toUtf8()).toStdString();
    };
    auto editor = part("editor"), fieldText = part("field"), selected = part("selected");
    if (!editor || !fieldText || !selected) {
        return std::nullopt;
    }
    return Shown{*editor, *fieldText, *selected, part("area").value_or("")};
}

std::ostream& operator<<(std::ostream& stream, const Shown& shown) {
    return stream << "editor \"" << shown.editor << "\", field \"" << shown.field << "\", area \""
                  << shown.area << "\", selected \"" << shown.selected << "\"";
}

enum class Program { firefox, chromium, qt };

const char* nameOf(Program program) {
    return program == Program::firefox ? "Firefox" : program == Program::chromium ? "Chromium" : "Qt 6";
}

// Where the selection is once the program moved it.
enum class Where { editor, field, area };

struct Row {
    const char* name;
    Program program;
    std::vector<QString> keys; // what moves the selection from what the user selected
    QString typed;             // typed after the first key (a find's word)
    std::string selected;      // what the program tells is selected then
    Where where;
    bool line = false; // the user selected the whole line (Home, Shift+End), not "zanzibar"
};

// The other keys of a row go after its first, with typed text between.
void sendRowKeys(const Row& row) {
    for (std::size_t index = 0; index < row.keys.size(); ++index) {
        sendKeys(row.keys[index]);
        if (index == 0 && !row.typed.isEmpty()) {
            typeText(row.typed);
        }
    }
}

class StalePrimaryDesktopTest : public ::testing::Test, protected ConfiguredAgent {
protected:
    StalePrimaryDesktopTest() : ConfiguredAgent("sk-stale-") {
        Platform::AtspiAccessibility::prepareProcess(); // before any application object of ours
        server.setResponder([](const RecordedRequest& request) {
            return LoopbackResponse::json(200, chatCompletion(answerFor(selectionSent(request))));
        });
    }
};

// The program of a row, started once for its rows: a browser showing the page, or the Qt editor
// (started again for each row, which is quick).
class Target {
public:
    Target(Program program) : program_(program) {
        if (program == Program::qt) {
            return;
        }
        browser_ = std::make_unique<WebBrowser>(
            program == Program::firefox ? WebBrowser::Kind::firefox : WebBrowser::Kind::chromium, page());
    }
    ~Target() { stopEditor(); }

    // Up and showing the document with nothing selected, the caret after "alpha ".
    bool startRow(Platform::AtspiAccessibility& accessibility) {
        if (program_ == Program::qt) {
            stopEditor();
            editor_.start(QString::fromStdString(helpers + "FindAndFieldEditor"),
                          {QString::fromStdString(document), QString::fromStdString(field), "quixotic"});
            if (!editor_.waitForStarted(5000) ||
                !eventually([&] { return hasTheKeyboard(pid()) && shown(); }, 30s)) {
                return false;
            }
            // Qt answers accessibility once its window is up; keys sent before it are lost.
            if (!eventually(
                    [&] { return focusedValue(accessibility, static_cast<std::int32_t>(pid())) == document; },
                    30s)) {
                return false;
            }
            sendKeys("ctrl+Home");
            for (int step = 0; step < 6; ++step) {
                sendKeys("Right");
            }
            return true;
        }
        if (!browserUp_) {
            browserUp_ =
                browser_->waitUntilShown() &&
                eventually([&] { return title().startsWith("ready") && hasTheKeyboard(pid()); }, 60s);
            // A browser builds what it shows accessibility on the first reader's visit, which
            // keeps it from reading keys for a while: the page is read once before the rows.
            browserUp_ =
                browserUp_ &&
                eventually(
                    [&] {
                        const auto texts = accessibleTexts(accessibility, static_cast<std::int32_t>(pid()));
                        return std::any_of(texts.begin(), texts.end(),
                                           [](const std::string& text) { return text.starts_with("ready"); });
                    },
                    60s);
        }
        if (!browserUp_ || !eventually([&] { return hasTheKeyboard(pid()); }, 15s)) {
            return false;
        }
        // Pressed again while the page does not show the row: a starting Chromium now and then
        // drops a key even with the page focused and listening.
        const Shown fresh{document, field, "", field};
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            runProgram("xdotool", {"key", "--clearmodifiers", "F8", "0"});
            if (eventually(
                    [&] {
                        auto now = shown();
                        return now && now->sameTexts(fresh) && now->selected.empty();
                    },
                    3s)) {
                return true;
            }
        }
        return false;
    }

    std::int64_t pid() const { return program_ == Program::qt ? editor_.processId() : browser_->pid(); }
    QString title() const {
        const auto windows = viewableWindows(pid());
        return windows.empty() ? QString() : windows.front().title;
    }
    std::optional<Shown> shown() const { return shownIn(title()); }

private:
    void stopEditor() {
        if (editor_.state() != QProcess::NotRunning) {
            editor_.kill();
            editor_.waitForFinished(3000);
        }
    }

    Program program_;
    std::unique_ptr<WebBrowser> browser_;
    bool browserUp_ = false;
    QProcess editor_;
};

// Each row: "zanzibar" (or the whole line) selected with keys (PRIMARY follows), then the program
// moves the selection and PRIMARY stays with the old text. Alt+Space, an instruction, Ctrl+Return:
// the request carries the new selection and its answer replaces exactly that. A field's selection
// is read as itself though PRIMARY's line holds its text: it can't go on past the field.
TEST_F(StalePrimaryDesktopTest, TheSelectionAProgramMovedIsReadAndReplacedNotTheStalePrimary) {
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    ASSERT_NO_FATAL_FAILURE(startAgent());
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    const std::string quixotic = "quixotic";
    const std::vector<Row> rows{
        {"a script's select()", Program::firefox, {"F8", "1"}, {}, document, Where::editor},
        {"a script's setSelectionRange()", Program::firefox, {"F8", "2"}, {}, quixotic, Where::editor},
        {"Tab into a field", Program::firefox, {"Tab"}, {}, field, Where::field},
        {"the line selected, Tab into an <input>", Program::firefox, {"Tab"}, {}, field, Where::field, true},
        {"the line selected, Tab into a textarea that selects its text",
         Program::firefox,
         {"Tab", "Tab"},
         {},
         field,
         Where::area,
         true},
        {"find, Return, Escape",
         Program::chromium,
         {"ctrl+f", "Return", "Escape"},
         "quixotic",
         quixotic,
         Where::editor},
        {"Tab into a QLineEdit", Program::qt, {"Tab"}, {}, field, Where::field},
        {"the line selected, Tab into a QLineEdit", Program::qt, {"Tab"}, {}, field, Where::field, true},
        {"a QPlainTextEdit's find", Program::qt, {"F3"}, {}, quixotic, Where::editor},
    };
    std::unique_ptr<Target> target;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Row& row = rows[index];
        SCOPED_TRACE(std::string(nameOf(row.program)) + ": " + row.name);
        if (index == 0 || row.program != rows[index - 1].program) {
            target.reset(); // one program at a time
            target = std::make_unique<Target>(row.program);
        }
        ASSERT_TRUE(target->startRow(accessibility))
            << nameOf(row.program) << " did not come up: " << target->title().toStdString();
        const auto targetPid = target->pid();
        const std::string userSelected = row.line ? document : "zanzibar";
        if (row.line) {
            sendKeys("Home");
            sendKeys("shift+End");
        } else {
            for (int step = 0; step < 8; ++step) {
                sendKeys("shift+Right");
            }
        }
        ASSERT_TRUE(eventually([&] { return primarySelection() == userSelected; }))
            << "PRIMARY holds \"" << primarySelection() << "\"";
        sendRowKeys(row);
        ASSERT_TRUE(eventually([&] {
            auto shown = target->shown();
            return shown && shown->selected == row.selected && hasTheKeyboard(targetPid);
        })) << "the program did not select: "
            << target->title().toStdString();
        // What the row is about: the program did not claim PRIMARY for its new selection.
        EXPECT_EQ(primarySelection(), userSelected) << "PRIMARY followed the selection";

        const std::size_t requestsBefore = server.requests().size();
        sendKeys("alt+space");
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
        typeText("fix");
        sendKeys("ctrl+Return");
        ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, 20s)) << app.log();
        EXPECT_EQ(selectionSent(server.requests().back()), row.selected) << app.log();
        Shown expected{document, field, "", row.program == Program::qt ? "" : field};
        std::string& changed = row.where == Where::field  ? expected.field
                               : row.where == Where::area ? expected.area
                                                          : expected.editor;
        changed.replace(changed.find(row.selected), row.selected.size(), answerFor(row.selected));
        ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }, 15s)) << app.log();
        std::optional<Shown> after;
        EXPECT_TRUE(eventually(
            [&] {
                after = target->shown();
                return after && after->sameTexts(expected);
            },
            15s))
            << (after ? (std::ostringstream() << *after).str() : target->title().toStdString()) << "\n"
            << app.log();
    }
    // How each row was read and written, for whoever looks into a failure.
    std::istringstream log(app.log());
    for (std::string line; std::getline(log, line);) {
        for (const char* road :
             {"browser source=", "first-pass", "-over-", "selection-unread", "Replacement: "}) {
            if (line.find(road) != std::string::npos) {
                std::printf("%s\n", line.c_str());
                break;
            }
        }
    }
}

// Firefox's find bar left open on a word it found in the textarea after the user selected
// "zanzibar" there: PRIMARY still holds "zanzibar", and accessibility tells the find bar's caret,
// or the found word without a range. Which of them a read meets depends on the time the browser
// takes, so the test takes any of the safe ends: the panel says the selection could not be read,
// or the request carries no selection or the found word. Never is the stale word sent, nor an
// answer written over text not read: the page keeps its texts, or the found word takes its own
// answer.
TEST_F(StalePrimaryDesktopTest, FirefoxsFindBarLeftOpenNeverSendsTheStaleWord) {
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    ASSERT_NO_FATAL_FAILURE(startAgent());
    Platform::AtspiAccessibility accessibility(static_cast<std::int32_t>(getpid()));
    Target target(Program::firefox);
    ASSERT_TRUE(target.startRow(accessibility))
        << "Firefox did not come up: " << target.title().toStdString();
    const auto targetPid = target.pid();
    for (int step = 0; step < 8; ++step) {
        sendKeys("shift+Right");
    }
    ASSERT_TRUE(eventually([&] { return primarySelection() == "zanzibar"; }))
        << "PRIMARY holds \"" << primarySelection() << "\"";
    const std::string quixotic = "quixotic";
    sendKeys("ctrl+f");
    // Typed only once the find bar has the focus, or the word goes over the selection.
    ASSERT_TRUE(eventually([&] {
        return focusedValue(accessibility, static_cast<std::int32_t>(targetPid)) != document;
    })) << "the find bar did not open";
    typeText(QString::fromStdString(quixotic));
    ASSERT_TRUE(eventually([&] {
        auto shown = target.shown();
        return shown && shown->selected == quixotic && hasTheKeyboard(targetPid);
    })) << "the find bar did not find the word: "
        << target.title().toStdString();
    EXPECT_EQ(primarySelection(), "zanzibar") << "PRIMARY followed the found word";

    sendKeys("alt+space");
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
    typeText("fix");
    sendKeys("ctrl+Return");
    const std::string refused = "Request not sent: the selection could not be read.";
    ASSERT_TRUE(eventually(
        [&] { return !server.requests().empty() || app.log().find(refused) != std::string::npos; }, 20s))
        << app.log();
    if (!server.requests().empty()) {
        const std::string sent = selectionSent(server.requests().back());
        EXPECT_TRUE(sent == "<none>" || sent == quixotic) << "sent \"" << sent << "\"\n" << app.log();
        // The write has ended once the panel is gone (written) or says it could not write.
        EXPECT_TRUE(eventually(
            [&] {
                return viewableWindows(app.pid()).empty() ||
                       showsText(accessibility, static_cast<std::int32_t>(app.pid()),
                                 "Couldn't replace the selection.");
            },
            20s))
            << app.log();
    } else {
        EXPECT_TRUE(eventually(
            [&] {
                return showsText(accessibility, static_cast<std::int32_t>(app.pid()),
                                 "The selection could not be read.");
            },
            15s))
            << app.log();
    }
    std::string answered = document;
    answered.replace(answered.find(quixotic), quixotic.size(), answerFor(quixotic));
    const auto after = target.shown();
    ASSERT_TRUE(after) << target.title().toStdString();
    EXPECT_TRUE(after->editor == document || after->editor == answered) << *after << "\n" << app.log();
    EXPECT_EQ(after->field, field);
    EXPECT_EQ(after->area, field);
    std::istringstream log(app.log());
    for (std::string line; std::getline(log, line);) {
        if (line.find("Selection detect") != std::string::npos ||
            line.find("Replacement: ") != std::string::npos) {
            std::printf("%s\n", line.c_str());
        }
    }
}

} // namespace
