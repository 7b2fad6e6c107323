// The selection road end to end through the installed application: a sentence selected in
// mousepad or LibreOffice Writer is read when Alt+Space opens the panel, Ctrl+Return writes the
// provider's answer over it, and the user's clipboard comes through untouched. Without the
// accessibility bus the panel asks for the permission instead.
#include "DezodiduvOdar/KeychainStore.h"
#include "DezodiduvOdar/Uuid.h"
#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "Support/AccessibleTexts.h"
#include "Support/DesktopEvidence.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/OfficeDocument.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include <unistd.h>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

constexpr const char* service = "com.vellicor.Vellicor";
constexpr const char* keyAccount = "openai_api_key";
const std::string helpers = std::string(VELLICOR_TEST_FIXTURES_DIR) + "/../Platform/Helpers/";
const std::string sentence = "Me and him goes to the market yesterday.";
const std::string corrected = "He and I went to the market yesterday.";
const std::vector<QString> clipboardFormats{"text/plain;charset=utf-8", "text/html",
                                            "application/x-vellicor-test"};

// A program started for one test and killed after it.
class Program {
public:
    Program(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessEnvironment(environment);
        process_.start();
        process_.waitForStarted(5000);
    }
    ~Program() {
        process_.kill();
        process_.waitForFinished(3000);
    }
    std::int64_t pid() const { return process_.processId(); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

std::string readIfPresent(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? readFile(path) : std::string();
}

std::int64_t frontmostPid() {
    return runProgram("xdotool", {"getactivewindow", "getwindowpid"}).trimmed().toLongLong();
}

std::string chatCompletion(const std::string& content) {
    return R"({"id":"chatcmpl-e2e","object":"chat.completion","created":1770950825,"model":"gpt-4o-mini",)"
           R"("choices":[{"index":0,"message":{"role":"assistant","content":")" +
           content +
           R"("},"finish_reason":"stop"}],"usage":{"prompt_tokens":30,"completion_tokens":9,"total_tokens":39}})";
}

// A streamed Chat Completions answer carrying text in two pieces, then its end.
std::string chatCompletionStream(const std::string& first, const std::string& second) {
    auto chunk = [](const std::string& delta, const std::string& finish) {
        return R"(data: {"id":"chatcmpl-e2e","object":"chat.completion.chunk","created":1770950825,)"
               R"("model":"gpt-4o-mini","choices":[{"index":0,"delta":)" +
               delta + R"(,"finish_reason":)" + finish + "}]}\n\n";
    };
    return chunk(R"({"role":"assistant","content":")" + first + R"("})", "null") +
           chunk(R"({"content":")" + second + R"("})", "null") + chunk("{}", R"("stop")") +
           "data: [DONE]\n\n";
}

// A user whose setup is complete, the OpenAI key in the Secret Service; the provider answers
// every request with the corrected sentence in one plain Chat Completions body.
class SelectionEndToEndDesktopTest : public ::testing::Test {
protected:
    SelectionEndToEndDesktopTest() : app(InstalledApplication::loopbackCatalog(server.url(""))) {
        server.setResponder(
            [](const RecordedRequest&) { return LoopbackResponse::json(200, chatCompletion(corrected)); });
        keychain.save(keyAccount, apiKey);
        auto settings = app.settings();
        settings->setString("ai_provider_current", "openai");
        settings->setBool("did_complete_onboarding", true);
    }
    ~SelectionEndToEndDesktopTest() override {
        keychain.remove(keyAccount);
        Platform::setAccessibilityBusEnabled(true);
    }

    void startTheApplication() {
        ASSERT_TRUE(app.start()) << app.standardError();
        ASSERT_TRUE(app.waitForLogLine("Global shortcut Alt+Space for \"toggleVellicor\" is active."))
            << app.log();
    }

    // xterm showing the line on its first row, with the program inside recording every byte the
    // terminal sends (and every interrupt) into record; the line is selected by a triple click,
    // so xterm owns PRIMARY.
    std::unique_ptr<Program> startXtermWithSelectedLine(const std::string& line,
                                                        const std::filesystem::path& record) {
        auto xterm = std::make_unique<Program>(
            "xterm",
            QStringList{"-geometry", "80x10+40+40", "-xrm", "*cutNewline: false", "-e", "/bin/sh", "-c",
                        "printf '%s\\n' \"$1\"; exec /usr/bin/python3 \"$2\" \"$3\"", "sh",
                        QString::fromStdString(line), QString::fromStdString(helpers + "tty-recorder.py"),
                        QString::fromStdString(record.string())});
        EXPECT_TRUE(eventually([&] {
            return frontmostPid() == xterm->pid() && readIfPresent(record).find("ready") != std::string::npos;
        })) << "xterm did not come up; "
            << keepDesktopEvidence("xterm");
        runProgram("xdotool", {"getactivewindow", "mousemove", "--window", "%1", "12", "8"});
        runProgram("xdotool", {"click", "--repeat", "3", "--delay", "80", "1"});
        EXPECT_TRUE(eventually([&] {
            return runProgram("xclip", {"-selection", "primary", "-o"}).toStdString() == line;
        })) << "nothing selected in xterm";
        return xterm;
    }

    std::unique_ptr<Program> startMousepad(const std::filesystem::path& file) {
        auto mousepad =
            std::make_unique<Program>("mousepad", QStringList{QString::fromStdString(file.string())});
        EXPECT_TRUE(eventually([&] { return frontmostPid() == mousepad->pid(); }))
            << "mousepad did not come up; " << keepDesktopEvidence("mousepad");
        return mousepad;
    }

    // Keeps a picture of the open panel in the build folder, for a person to look at.
    void photographThePanel(const std::string& name) {
        std::vector<DesktopWindow> shown;
        ASSERT_TRUE(eventually([&] { return (shown = viewableWindows(app.pid())).size() == 1; }))
            << app.log();
        std::this_thread::sleep_for(200ms); // its first frame
        QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_NE(screen, nullptr);
        const QPixmap shot = screen->grabWindow(0).copy(shown.front().frame.adjusted(-24, -24, 24, 24));
        EXPECT_TRUE(shot.save(QString::fromStdString(std::string(VELLICOR_BUILD_DIR) + "/" + name)));
    }

    // This process's own reader of other programs' accessibility, made with its application
    // object, after the environment libatspi needs.
    Platform::AtspiAccessibility& ownAccessibility() {
        Platform::AtspiAccessibility::prepareProcess(); // before this process's own application object
        guiApplication();
        accessibility_ = std::make_unique<Platform::AtspiAccessibility>(static_cast<std::int32_t>(getpid()));
        return *accessibility_;
    }

    LoopbackServer server;
    InstalledApplication app;
    RecordingLogger keychainLog;
    DezodiduvOdar::KeychainStore keychain{service, keychainLog, Platform::LibsecretSecretStore::shared()};
    const std::string apiKey = "sk-e2e-" + DezodiduvOdar::Uuid::generate().lowercaseString();
    TemporaryDirectory directory;
    // Last, so it goes first, as a test's own would.
    std::unique_ptr<Platform::AtspiAccessibility> accessibility_;
};

// Select a sentence in mousepad, Alt+Space shows it in the panel, "fix grammar" with
// Ctrl+Return writes the answer over it; the panel closes and every format of the clipboard the
// user had before is still there, byte for byte.
TEST_F(SelectionEndToEndDesktopTest, ReplaceWritesTheAnswerOverTheSelectionAndKeepsTheClipboard) {
    Platform::AtspiAccessibility& accessibility = ownAccessibility();
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());

    Program owner("/usr/bin/python3", {QString::fromStdString(helpers + "clipboard-owner.py")});
    ASSERT_TRUE(owner.process().waitForReadyRead(10000));
    const auto before = clipboardContents(clipboardFormats);
    ASSERT_EQ(before.at("application/x-vellicor-test").size(), 256);

    startTheApplication();
    const auto file = directory.write("note.txt", "Dear team,\n" + sentence + "\nThanks.\n");
    auto mousepad = startMousepad(file);
    const auto mousepadPid = static_cast<std::int32_t>(mousepad->pid());
    ASSERT_TRUE(eventually([&] { return showsText(accessibility, mousepadPid, sentence); }));
    sendKeys("ctrl+Home");
    sendKeys("Down");
    sendKeys("shift+End");
    // The panel reads over the accessibility bus, which can overtake keys mousepad still holds.
    ASSERT_TRUE(eventually([&] { return selectedText(accessibility, mousepadPid) == sentence; }))
        << "the keys did not select the sentence";

    sendKeys("alt+space");
    ASSERT_TRUE(
        app.waitForLogLine("selection-shown source=first-pass textLen=" + std::to_string(sentence.size())))
        << app.log();
    // The panel's preview, read back over the accessibility bus (its accessible name).
    EXPECT_TRUE(eventually([&] {
        return showsText(accessibility, static_cast<std::int32_t>(app.pid()), sentence);
    })) << app.log();
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    photographThePanel("selection-panel-preview.png");

    typeText("fix grammar");
    sendKeys("ctrl+Return");
    ASSERT_TRUE(server.waitForRequests(1, 15s)) << app.log();
    const RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_NE(request.body.find(sentence), std::string::npos) << request.body;
    EXPECT_NE(request.body.find("fix grammar"), std::string::npos) << request.body;

    EXPECT_TRUE(eventually([&] {
        return showsText(accessibility, mousepadPid, "Dear team,\n" + corrected + "\nThanks.");
    })) << app.log();
    EXPECT_FALSE(showsText(accessibility, mousepadPid, sentence));
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << "the panel stayed open";
    // The user's clipboard goes back a moment after mousepad fetched the answer.
    EXPECT_TRUE(eventually([&] { return clipboardContents(clipboardFormats) == before; }))
        << "the clipboard was not put back";

    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    const std::string log = app.log();
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find(apiKey), std::string::npos);
    EXPECT_EQ(log.find(corrected), std::string::npos) << "an answer's text is never logged";
}

// LibreOffice Writer keeps its paragraph's focus and selection while the panel has the keyboard
// (no window of it is active then). A line selected with the keyboard is read and replaced, also
// after emoji in its paragraph (Writer counts UTF-16 units), and the keys typed next land after
// the answer. A selection across two paragraphs, which Writer's accessibility hands out one
// paragraph's part at a time, is read whole from PRIMARY and replaced whole by a paste. One
// Writer serves all three, as it takes long to start.
TEST_F(SelectionEndToEndDesktopTest, WriterLinesAndASelectionAcrossParagraphsAreReplacedWhole) {
    Platform::AtspiAccessibility& accessibility = ownAccessibility();
    const std::string theatre = "Me and him goes to the theatre yesterday.";
    const std::string theatreFixed = "He and I went to the theatre yesterday.";
    const std::string emoji = "\xF0\x9F\x98\x80 \xF0\x9F\x91\x8B ";
    const std::string cinema = "Me and him goes to the cinema today.";
    const std::string cinemaFixed =
        "He and I went to the cinema today \xE2\x80\x94 it\xE2\x80\x99s new \xF0\x9F\x91\x8D.";
    server.setResponder([&](const RecordedRequest& request) {
        auto mentions = [&](const char* word) { return request.body.find(word) != std::string::npos; };
        return LoopbackResponse::json(200, chatCompletion(mentions("cinema")    ? cinemaFixed
                                                          : mentions("theatre") ? theatreFixed
                                                                                : "Fixed."));
    });
    startTheApplication();
    OfficeDocument writer("Dear team,\n" + theatre + "\n" + emoji + cinema + "\nThanks.\n");
    // Keys reach Writer only once its document is loaded and has the focus.
    ASSERT_TRUE(writer.waitUntilReady(accessibility, "Dear team,"))
        << "Writer's document did not come up; the focused text is \""
        << focusedValue(accessibility, static_cast<std::int32_t>(writer.pid())) << "\"; "
        << keepDesktopEvidence("writer", &accessibility);
    // Known once it is up: a first start ends and starts Writer again.
    const auto writerPid = static_cast<std::int32_t>(writer.pid());
    auto paragraph = [&] { return focusedValue(accessibility, writerPid); };
    // Alt+Space over the selection, an instruction, Ctrl+Return: the panel reads the selection
    // while it has the keyboard.
    auto replaceWithPanel = [&](std::size_t requestsBefore) {
        sendKeys("alt+space");
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
        typeText("fix grammar");
        sendKeys("ctrl+Return");
        ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, 15s)) << app.log();
    };

    sendKeys("ctrl+Home");
    sendKeys("Down");
    sendKeys("shift+End");
    ASSERT_TRUE(eventually([&] { return selectedText(accessibility, writerPid) == theatre; }, 30s))
        << "the keys did not select the line";
    replaceWithPanel(0);
    EXPECT_NE(server.requests().back().body.find(theatre), std::string::npos)
        << server.requests().back().body;
    EXPECT_TRUE(
        app.waitForLogLine("selection-shown source=first-pass textLen=" + std::to_string(theatre.size())))
        << app.log();
    ASSERT_TRUE(eventually([&] { return paragraph() == theatreFixed; })) << paragraph() << "\n" << app.log();
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(writerPid); }));
    typeText(" See you");
    EXPECT_TRUE(eventually([&] { return paragraph() == theatreFixed + " See you"; })) << paragraph();

    // The next paragraph, the words after its emoji.
    sendKeys("Down");
    sendKeys("Home");
    for (int step = 0; step < 4; ++step) {
        sendKeys("Right");
    }
    sendKeys("shift+End");
    ASSERT_TRUE(eventually([&] { return selectedText(accessibility, writerPid) == cinema; }))
        << "the keys did not select the words after the emoji";
    replaceWithPanel(1);
    EXPECT_NE(server.requests().back().body.find(cinema), std::string::npos) << server.requests().back().body;
    ASSERT_TRUE(eventually([&] { return paragraph() == emoji + cinemaFixed; })) << paragraph() << "\n"
                                                                                << app.log();
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(writerPid); }));
    typeText(" Bye");
    EXPECT_TRUE(eventually([&] { return paragraph() == emoji + cinemaFixed + " Bye"; })) << paragraph();

    // From inside the first paragraph into the second.
    sendKeys("ctrl+Home");
    for (int step = 0; step < 5; ++step) {
        sendKeys("Right");
    }
    sendKeys("shift+Down");
    ASSERT_TRUE(eventually([&] {
        return selectedText(accessibility, writerPid) == theatreFixed.substr(0, 5);
    })) << "the keys did not select across the paragraphs";
    replaceWithPanel(2);
    EXPECT_NE(server.requests().back().body.find("team,\\nHe an"), std::string::npos)
        << server.requests().back().body;
    EXPECT_TRUE(app.waitForLogLine("] primary-over-accessibility ")) << app.log();
    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(writerPid); }));
    sendKeys("ctrl+Home");
    EXPECT_TRUE(eventually([&] {
        return paragraph() == "Dear Fixed." + theatreFixed.substr(5) + " See you";
    })) << paragraph();
    sendKeys("Down");
    EXPECT_TRUE(eventually([&] { return paragraph() == emoji + cinemaFixed + " Bye"; })) << paragraph();

    // How long the first pass took from Alt+Space, each time.
    const std::string log = app.log();
    for (std::size_t at = log.find("first-pass hasSelection="); at != std::string::npos;
         at = log.find("first-pass hasSelection=", at + 1)) {
        std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());
    }
}

// A Writer document with a paragraph longer than the screen, two short paragraphs and a table
// of two cells, as a flat OpenDocument text.
std::string writerDocumentWithTable(const std::string& longParagraph) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>Dear team,</text:p>
<text:p>)" +
           longParagraph +
           R"(</text:p>
<text:p>Me and him goes to the theatre yesterday.</text:p>
<text:p>We goes to the cinema today.</text:p>
<table:table table:name="Plans"><table:table-column table:number-columns-repeated="2"/>
<table:table-row><table:table-cell office:value-type="string"><text:p>Me and him</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>goes to the harbour.</text:p></table:table-cell></table:table-row>
</table:table>
<text:p>Thanks.</text:p>
</office:text></office:body></office:document>
)";
}

// The text as a JSON string in a request body writes it.
std::string asJson(const std::string& text) {
    std::string written;
    for (char c : text) {
        switch (c) {
        case '\n':
            written += "\\n";
            break;
        case '\t':
            written += "\\t";
            break;
        case '"':
            written += "\\\"";
            break;
        case '\\':
            written += "\\\\";
            break;
        default:
            written += c;
        }
    }
    return written;
}

// Writer's selections the way its users make them: the whole of a paragraph longer than the
// screen (Writer shows accessibility only its part on screen), two paragraphs and the whole
// document, a table in it. Each is read whole (the request carries all PRIMARY holds) and
// replaced whole: afterwards the document is the one before with exactly that text replaced by
// the answer, never shorter. One Writer serves every row.
TEST_F(SelectionEndToEndDesktopTest, WriterSelectionsAreReadWholeAndReplacedWhole) {
    Platform::AtspiAccessibility& accessibility = ownAccessibility();
    std::string longParagraph;
    for (int sentence = 0; longParagraph.size() < 7'600; ++sentence) {
        longParagraph += "Sentence " + std::to_string(sentence) + " of a paragraph longer than the screen. ";
    }
    longParagraph += "Its end.";
    std::string answer;
    server.setResponder(
        [&](const RecordedRequest&) { return LoopbackResponse::json(200, chatCompletion(answer)); });
    startTheApplication();
    OfficeDocument writer(writerDocumentWithTable(longParagraph), "plans.fodt");
    // Keys reach Writer only once its document is loaded and has the focus.
    ASSERT_TRUE(writer.waitUntilReady(accessibility, "Dear team,"))
        << "Writer's document did not come up; the focused text is \""
        << focusedValue(accessibility, static_cast<std::int32_t>(writer.pid())) << "\"; "
        << keepDesktopEvidence("writer", &accessibility);
    const auto writerPid = static_cast<std::int32_t>(writer.pid());
    // The whole document as Writer hands it out when all of it is selected, once it holds.
    auto wholeDocument = [&](const std::function<bool(const std::string&)>& holds) {
        sendKeys("ctrl+End"); // out of the table, where Ctrl+A selects the cell
        sendKeys("ctrl+a");
        std::string document;
        eventually([&] { return holds(document = primarySelection()); });
        sendKeys("ctrl+Home");
        return document;
    };

    struct Row {
        const char* name;
        std::vector<QString> keys; // from the top of the document
        std::string answer;
        // Writer pastes text over several cells after each cell's text: such a selection is
        // not written, the document stays as it was and the panel keeps the answer.
        bool written = true;
    };
    const std::vector<Row> rows{
        {"a paragraph longer than the screen", {"Down", "ctrl+shift+Down"}, "The long paragraph, fixed."},
        {"two paragraphs", {"Down", "Down", "shift+Down", "shift+End"}, "Two paragraphs, fixed."},
        {"two table cells",
         {"ctrl+End", "Up", "Home", "shift+End", "shift+Right"}, // from the first cell into the second
         "Two cells, fixed.",
         false},
        {"the whole document", {"ctrl+End", "ctrl+a"}, "All of it, fixed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string before = wholeDocument([](const std::string& document) {
            return document.rfind("Dear team,", 0) == 0 && document.find("Thanks.") != std::string::npos;
        });
        ASSERT_EQ(before.rfind("Dear team,", 0), 0u) << "the document could not be read: " << before;
        std::string selected;
        // A loaded Writer may take a row's keys only in part (a selection left in the first
        // cell): the row is keyed again from the top until PRIMARY shows what it selects.
        ASSERT_TRUE(repeatedUntil(
            [&] {
                // Inside a table each Ctrl+Home goes one step further out: the cell's start, the
                // table's, the document's.
                for (int step = 0; step < 3; ++step) {
                    sendKeys("ctrl+Home");
                }
                for (const QString& keys : row.keys) {
                    sendKeys(keys);
                }
            },
            [&] {
                selected = primarySelection();
                // Until the keys have selected, PRIMARY still holds the whole document.
                return selected.size() > 12 && before.find(selected) != std::string::npos &&
                       (selected != before) == (row.keys.back() != "ctrl+a");
            },
            std::chrono::seconds(90)))
            << "the keys did not select: \"" << selected << "\"";
        answer = row.answer;
        const std::size_t requestsBefore = server.requests().size();
        sendKeys("alt+space");
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
        typeText("fix grammar");
        sendKeys("ctrl+Return");
        ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, 20s)) << app.log();
        EXPECT_NE(server.requests().back().body.find(asJson(selected)), std::string::npos)
            << "the request does not carry the whole selection (" << selected.size() << " bytes)\n"
            << app.log();
        std::string expected = before;
        if (row.written) {
            // The paste has landed once the paragraph holding the caret shows the answer; only
            // then may the keys that read the document go.
            ASSERT_TRUE(eventually(
                [&] { return focusedValue(accessibility, writerPid).find(row.answer) != std::string::npos; },
                20s))
                << focusedValue(accessibility, writerPid) << "\n"
                << app.log();
            expected.replace(before.find(selected), selected.size(), row.answer);
        } else {
            ASSERT_TRUE(app.waitForLogLine("Selection replacement failed before dispatch.")) << app.log();
            // The panel stays open with the answer and takes the keyboard back.
            ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
            sendKeys("Escape");
            ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
            ASSERT_TRUE(eventually([&] { return hasTheKeyboard(writerPid); })) << app.log();
            // Out of the table: Ctrl+End goes to the end of a cell, of the table, then of the text.
            ASSERT_TRUE(eventually([&] {
                sendKeys("ctrl+End");
                return focusedValue(accessibility, writerPid) == "Thanks.";
            })) << focusedValue(accessibility, writerPid);
        }
        const std::string after =
            wholeDocument([&](const std::string& document) { return document == expected; });
        EXPECT_EQ(after, expected) << "before:\n"
                                   << before << "\nselected:\n"
                                   << selected << "\n"
                                   << app.log();
    }
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// An Impress slide with one text box of three lines, as a flat OpenDocument presentation.
std::string impressDocumentWithTextBox() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation><draw:page draw:name="Plans">
<draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="6cm"><draw:text-box>
<text:p>Dear team,</text:p>
<text:p>Me and him goes to the market yesterday.</text:p>
<text:p>Thanks.</text:p>
</draw:text-box></draw:frame>
</draw:page></office:presentation></office:body></office:document>
)";
}

// A line of an Impress text box selected with keys, after entering the box as its users do
// (Tab to the box, then F2 or Return). Entered with F2, Impress tells accessibility the selection:
// it is read and replaced. Entered with Return, it tells neither the keys' selection nor their
// caret, and keeps PRIMARY after a selection collapses: the panel then says the selection could
// not be read. Either way the box never holds the answer beside the line. One Impress serves
// every row.
TEST_F(SelectionEndToEndDesktopTest, ALineInAnImpressTextBoxIsReplacedOrLeftAlone) {
    Platform::AtspiAccessibility& accessibility = ownAccessibility();
    std::string answer;
    server.setResponder(
        [&](const RecordedRequest&) { return LoopbackResponse::json(200, chatCompletion(answer)); });
    startTheApplication();
    OfficeDocument slides(impressDocumentWithTextBox(), "slides.fodp");
    ASSERT_TRUE(slides.waitUntilShown()) << keepDesktopEvidence("impress", &accessibility);
    const auto impressPid = static_cast<std::int32_t>(slides.pid());
    // Back to the slide, into the box (its first two keys), then the keys that select; a starting
    // Impress may still drop the first ones. PRIMARY tells what they selected: Impress may report
    // the focus on its slide rather than the box. Beside load, Impress's own claim of PRIMARY for
    // the box it selected may come after the text's claim, and stays; keys that select the text
    // again, still in the box, claim it anew. So every other try sends only those.
    auto select = [&](const std::vector<QString>& keys, const std::function<bool(const std::string&)>& done) {
        int tries = 0;
        return repeatedUntil(
            [&] {
                const bool intoTheBox = tries++ % 2 == 0;
                if (intoTheBox) {
                    sendKeys("Escape");
                    sendKeys("Escape");
                }
                for (std::size_t each = intoTheBox ? 0 : 2; each < keys.size(); ++each) {
                    sendKeys(keys[each]);
                }
            },
            [&] { return done(primarySelection()); }, 150s);
    };
    auto boxText = [&] {
        std::string text;
        select({"Tab", "F2", "ctrl+Home", "ctrl+shift+End"},
               [&](const std::string& selected) { return (text = selected).rfind("Dear team,", 0) == 0; });
        return text;
    };

    struct Row {
        const char* name;
        std::vector<QString> keys; // from the slide, nothing selected on it
        std::string line;
        std::string answer;
        bool read; // else the panel says the selection could not be read
    };
    const std::vector<Row> rows{
        {"F2, then keys", {"Tab", "F2", "ctrl+Home", "Down", "shift+End"}, sentence, corrected, true},
        {"Return, then keys", {"Tab", "Return", "ctrl+End", "shift+Home"}, "Thanks.", "Thank you.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string before = boxText();
        ASSERT_NE(before.find(row.line), std::string::npos) << before;
        ASSERT_TRUE(select(row.keys, [&](const std::string& selected) { return selected == row.line; }))
            << "the keys did not select the line; " << keepDesktopEvidence("impress", &accessibility);
        answer = row.answer;
        const std::size_t requestsBefore = server.requests().size();
        sendKeys("alt+space");
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
        typeText("fix grammar");
        sendKeys("ctrl+Return");
        std::string expected = before;
        std::size_t requestsAfter = requestsBefore + (row.read ? 1 : 0);
        if (row.read) {
            ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, 20s)) << app.log();
            EXPECT_NE(server.requests().back().body.find(row.line), std::string::npos)
                << server.requests().back().body;
            expected.replace(before.find(row.line), row.line.size(), row.answer);
        } else {
            // Impress tells nothing of this selection, and keeps PRIMARY after a selection is gone.
            // Mostly the panel says it could not be read; on a loaded machine Impress may show no
            // text element at all, and PRIMARY, read then, is the line: it is pasted over, never
            // inserted beside it, as the document's check below holds.
            bool sent = false;
            const std::string refused = "Request not sent: the selection could not be read.";
            ASSERT_TRUE(eventually([&] {
                sent = server.requests().size() > requestsBefore;
                return sent || app.log().find(refused) != std::string::npos;
            })) << app.log();
            if (sent) {
                EXPECT_NE(server.requests().back().body.find(row.line), std::string::npos)
                    << server.requests().back().body;
                expected.replace(before.find(row.line), row.line.size(), row.answer);
                requestsAfter = requestsBefore + 1;
            } else {
                sendKeys("Escape");
            }
        }
        ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(impressPid); }));
        std::string after;
        EXPECT_TRUE(eventually([&] { return (after = boxText()) == expected; }, 20s)) << after << "\n"
                                                                                      << app.log();
        EXPECT_EQ(server.requests().size(), requestsAfter) << "a request went twice, or a refused one late";
    }
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// A Calc cell being edited tells accessibility its caret but not its selection, and keeps PRIMARY
// after the selection collapses, so text selected there cannot be read for sure. The panel says so
// at once, rather than hang the sheet with a search of every cell, and Ctrl+Return sends nothing
// and leaves the cell as it was.
TEST_F(SelectionEndToEndDesktopTest, TextSelectedInACalcCellIsToldUnreadAndLeftAlone) {
    Platform::AtspiAccessibility& accessibility = ownAccessibility();
    startTheApplication();
    OfficeDocument sheet(R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
<office:body><office:spreadsheet><table:table table:name="Plans">
<table:table-row><table:table-cell office:value-type="string"><text:p>Dear team,</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell office:value-type="string"><text:p>)" +
                             sentence +
                             R"(</text:p></table:table-cell></table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)",
                         "plans.fods");
    ASSERT_TRUE(sheet.waitUntilShown()) << keepDesktopEvidence("calc", &accessibility);
    const auto calcPid = static_cast<std::int32_t>(sheet.pid());
    // The second row's cell, edited; a starting Calc may still drop the first keys.
    ASSERT_TRUE(repeatedUntil(
        [&] {
            sendKeys("Escape");
            sendKeys("ctrl+Home");
            sendKeys("Down");
            sendKeys("F2");
        },
        [&] { return focusedValue(accessibility, calcPid) == sentence; }, 150s))
        << keepDesktopEvidence("calc", &accessibility);
    sendKeys("shift+Home");
    ASSERT_TRUE(eventually([&] { return primarySelection() == sentence; }));

    sendKeys("alt+space");
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
    EXPECT_TRUE(app.waitForLogLine("] selection-unread ")) << app.log();
    typeText("fix grammar");
    sendKeys("ctrl+Return");
    EXPECT_TRUE(app.waitForLogLine("Request not sent: the selection could not be read.")) << app.log();
    sendKeys("Escape");
    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); })) << app.log();
    EXPECT_TRUE(server.requests().empty());
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(calcPid); }));
    EXPECT_EQ(focusedValue(accessibility, calcPid), sentence);
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// Alt+Space over a long selection in a GTK 4 text view, then a shorthand typed at once and
// Return, while the view, busy once it loses the focus (as GTK 4 is for seconds after Ctrl+A in a
// long text), still answers the read: the request waits for the read, so the provider gets the
// whole selection with the command's instruction. Busy half a second, and longer than any one
// call on the accessibility bus is waited for.
TEST_F(SelectionEndToEndDesktopTest, ReturnRightAfterOpeningCarriesALongSelection) {
    Platform::AtspiAccessibility& accessibility = ownAccessibility();
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    server.setResponder([](const RecordedRequest& request) {
        if (request.body.find("\"stream\":true") != std::string::npos) {
            return LoopbackResponse::eventStream(chatCompletionStream("Line zero", " and onwards."));
        }
        return LoopbackResponse::json(200, chatCompletion("Line zero and onwards."));
    });
    startTheApplication();

    std::string text;
    for (int line = 0; text.size() < 8'000; ++line) {
        text += "Line " + std::to_string(line) + " of a long selection that Return has to wait for.\n";
    }
    text += "The end.";
    std::string sentText; // as the JSON body writes it
    for (char c : text) {
        sentText += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    for (const char* busyMs : {"500", "4000"}) {
        SCOPED_TRACE(std::string("busy ") + busyMs + " ms");
        Program view("/usr/bin/python3", {QString::fromStdString(helpers + "gtk4-text-view.py"),
                                          QString::fromStdString(text), "read only text", busyMs});
        const auto viewPid = static_cast<std::int32_t>(view.pid());
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(viewPid); })) << "the GTK 4 view did not come up";
        sendKeys("ctrl+a");
        ASSERT_TRUE(eventually([&] { return selectedText(accessibility, viewPid) == text; }))
            << "the keys did not select the text";

        const std::size_t requestsBefore = server.requests().size();
        const std::size_t answersBefore = app.logCount("Response received.");
        sendKeys("alt+space");
        ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
        runProgram("xdotool", {"type", "--delay", "20", "eng"});
        sendKeys("Return");
        ASSERT_TRUE(server.waitForRequests(requestsBefore + 1, 30s)) << app.log();
        const std::string body = server.requests().back().body;
        EXPECT_NE(body.find(sentText), std::string::npos)
            << "the request went without the selection (" << body.size() << " bytes)\n"
            << app.log();
        EXPECT_NE(body.find("translate to English"), std::string::npos);
        ASSERT_TRUE(eventually([&] { return app.logCount("Response received.") > answersBefore; }, 15s))
            << app.log();
        sendKeys("Escape");
        EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));
        EXPECT_EQ(server.requests().size(), requestsBefore + 1);
    }
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

// A target that stops answering altogether after the user selected text (its process stopped,
// as a hung main loop is): Alt+Space, a command typed, then Return and Ctrl+Return. The desktop
// still shows the selection in the target (it holds PRIMARY), so the panel says the selection
// could not be read and no request leaves with the instruction alone.
TEST_F(SelectionEndToEndDesktopTest, ASelectionInATargetThatStopsAnsweringIsNeverSentWithout) {
    Platform::AtspiAccessibility& accessibility = ownAccessibility();
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    startTheApplication();
    const auto appPid = static_cast<std::int32_t>(app.pid());

    Program view("/usr/bin/python3",
                 {QString::fromStdString(helpers + "gtk4-text-view.py"), QString::fromStdString(sentence)});
    const auto viewPid = static_cast<std::int32_t>(view.pid());
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(viewPid); })) << "the GTK 4 view did not come up";
    sendKeys("ctrl+a");
    ASSERT_TRUE(eventually([&] { return selectedText(accessibility, viewPid) == sentence; }))
        << "the keys did not select the text";
    ASSERT_TRUE(eventually([&] {
        return Platform::X11WindowSystem::shared().primarySelectionOwnerProcessID() == viewPid;
    })) << "the view did not take PRIMARY";
    ASSERT_EQ(kill(viewPid, SIGSTOP), 0);

    sendKeys("alt+space");
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(appPid); })) << app.log();
    typeText("fix grammar");
    sendKeys("Return");
    const std::string refused = "Request not sent: the selection could not be read.";
    // The read waits for the target up to its answer deadline first.
    ASSERT_TRUE(eventually([&] { return app.logCount(refused) == 1 || !server.requests().empty(); }, 60s))
        << app.log();
    ASSERT_EQ(app.logCount(refused), 1u) << app.log();
    EXPECT_TRUE(eventually([&] {
        return showsText(accessibility, appPid, "The selection could not be read.");
    })) << app.log();
    sendKeys("ctrl+Return");
    EXPECT_TRUE(eventually([&] { return app.logCount(refused) == 2; }, 30s)) << app.log();
    EXPECT_TRUE(server.requests().empty()) << server.requests().front().body;
    EXPECT_NE(app.log().find("selection-unread reason=no-answer"), std::string::npos) << app.log();

    kill(viewPid, SIGCONT);
    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(appPid).empty(); }));
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

// With the desktop's accessibility switched off, Alt+Space turns it on (the user's request to
// read is the consent) and logs it; the synthetic copy needs no accessibility and reads the
// selection of a browser-like host all the same. The host stands in for an Electron
// application: mousepad run from a folder with an Electron bundle marker, its accessibility
// bridge off, so only the copy can read it.
TEST_F(SelectionEndToEndDesktopTest, WithTheAccessibilityBusOffOpeningSwitchesItOnAndTheCopyStillReads) {
    guiApplication();
    ASSERT_TRUE(Platform::setAccessibilityBusEnabled(false));
    startTheApplication();
    const auto hostFolder = directory.path() / "Editor";
    std::filesystem::create_directories(hostFolder / "resources");
    std::filesystem::copy_file("/usr/bin/mousepad", hostFolder / "editor");
    directory.write("Editor/resources/app.asar", "");
    const auto file = directory.write("note.txt", sentence + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NO_AT_BRIDGE", "1");
    Program host(QString::fromStdString((hostFolder / "editor").string()),
                 {QString::fromStdString(file.string())}, environment);
    ASSERT_TRUE(eventually([&] { return frontmostPid() == host.pid(); })) << "the host did not come up";
    sendKeys("ctrl+Home");
    sendKeys("shift+End");

    sendKeys("alt+space");
    ASSERT_TRUE(app.waitForLogLine("] accessibility-enabled context=")) << app.log();
    ASSERT_TRUE(app.waitForLogLine("copy-succeeded reason=clipboard_only_prefetch target=pid=" +
                                   std::to_string(host.pid()) + " bundle=editor"))
        << app.log();
    ASSERT_TRUE(app.waitForLogLine("browser source=clipboard hasSelection=true textLen=" +
                                   std::to_string(sentence.size()) + " needsPermission=false"))
        << app.log();
    EXPECT_TRUE(Platform::isAccessibilityBusEnabled());
    const std::string log = app.log();
    EXPECT_EQ(log.find("permission-missing"), std::string::npos) << log;
    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

// A line selected in xterm (which then owns PRIMARY) is read when Alt+Space opens the panel and
// when the saved command Ctrl+Alt+E runs, and goes out with the request; the terminal never
// receives Ctrl+C nor an interrupt on the way.
TEST_F(SelectionEndToEndDesktopTest, ALineSelectedInXtermReachesTheRequestWithoutAnInterrupt) {
    guiApplication();
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    server.setResponder([](const RecordedRequest&) {
        return LoopbackResponse::eventStream(providerFixture("openai-chat-stream-include-usage.txt"), 512);
    });
    startTheApplication();
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+E for")) << app.log();

    const std::string line = "grep -rn needle haystack";
    const auto record = directory.path() / "tty.log";
    auto xtermProgram = startXtermWithSelectedLine(line, record);
    ASSERT_FALSE(HasFailure());
    Program& xterm = *xtermProgram;

    sendKeys("alt+space");
    ASSERT_TRUE(
        app.waitForLogLine("selection-shown source=browser:clipboard textLen=" + std::to_string(line.size())))
        << app.log();
    EXPECT_TRUE(app.waitForLogLine(" mode=primary ")) << app.log();
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    typeText("explain");
    sendKeys("Return");
    ASSERT_TRUE(server.waitForRequests(1, 15s)) << app.log();
    EXPECT_NE(server.requests()[0].body.find(line), std::string::npos) << server.requests()[0].body;
    EXPECT_NE(server.requests()[0].body.find("explain"), std::string::npos);
    ASSERT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
    sendKeys("Escape");
    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));
    ASSERT_TRUE(eventually([&] { return frontmostPid() == xterm.pid(); }));

    sendKeys("ctrl+alt+e");
    ASSERT_TRUE(server.waitForRequests(2, 15s)) << app.log();
    EXPECT_NE(server.requests()[1].body.find(line), std::string::npos) << server.requests()[1].body;
    EXPECT_NE(server.requests()[1].body.find("translate to English"), std::string::npos);
    sendKeys("Escape");
    ASSERT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }));

    // Keys do reach the terminal, and none of them was an interrupt.
    ASSERT_TRUE(eventually([&] { return frontmostPid() == xterm.pid(); }));
    sendKeys("z");
    ASSERT_TRUE(eventually([&] { return readIfPresent(record).find("7a\n") != std::string::npos; }));
    const std::string seen = readIfPresent(record);
    EXPECT_EQ(seen.find("03\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("INT"), std::string::npos) << seen;
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
}

// xterm has no paste key that is safe to send, so Ctrl+Return can't write the answer there. The
// panel says so and keeps the keyboard: Ctrl+C copies the answer (the terminal gets no
// interrupt) and Escape closes it; the log names the real reason. From the same state the saved
// command's shortcut runs on the terminal's selection, and a click in the terminal closes the
// panel.
TEST_F(SelectionEndToEndDesktopTest, AReplacementXtermCannotTakeLeavesThePanelWithTheKeyboard) {
    guiApplication();
    const std::string answer = "Searches haystack for needle.";
    server.setResponder([&](const RecordedRequest& request) {
        if (request.body.find("\"stream\":true") != std::string::npos) {
            return LoopbackResponse::eventStream(chatCompletionStream("Searches haystack", " for needle."));
        }
        return LoopbackResponse::json(200, chatCompletion(answer));
    });
    startTheApplication();
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+E for")) << app.log();
    const std::string line = "grep -rn needle haystack";
    const auto record = directory.path() / "tty.log";
    auto xterm = startXtermWithSelectedLine(line, record);
    ASSERT_FALSE(HasFailure());

    // The answer shown with Return, then Ctrl+Return to write it over the line.
    sendKeys("alt+space");
    ASSERT_TRUE(
        app.waitForLogLine("selection-shown source=browser:clipboard textLen=" + std::to_string(line.size())))
        << app.log();
    ASSERT_TRUE(app.waitForLogLine("focused")) << app.log();
    typeText("explain");
    sendKeys("Return");
    ASSERT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();
    sendKeys("ctrl+Return");
    ASSERT_TRUE(eventually([&] { return app.logCount("failed before dispatch.") == 1; })) << app.log();
    EXPECT_TRUE(app.waitForLogLine(
        "Replacement: paste withheld; the terminal has no paste key that is safe to send."))
        << app.log();
    EXPECT_EQ(app.log().find("not the frontmost application"), std::string::npos) << app.log();

    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << "the keyboard stayed elsewhere";
    sendKeys("ctrl+c");
    EXPECT_TRUE(eventually([&] {
        return runProgram("xclip", {"-selection", "clipboard", "-o"}).toStdString() == answer;
    })) << app.log();
    sendKeys("Escape");
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }))
        << "Escape left the panel open";

    // Again, this time with a request of its own for the replacement.
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(xterm->pid()); }));
    sendKeys("alt+space");
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << app.log();
    typeText("explain");
    sendKeys("ctrl+Return");
    ASSERT_TRUE(eventually([&] { return app.logCount("failed before dispatch.") == 2; }, 15s)) << app.log();
    ASSERT_TRUE(eventually([&] { return hasTheKeyboard(app.pid()); })) << "the keyboard stayed elsewhere";

    // The saved command's shortcut starts afresh on the terminal's selection.
    const std::size_t before = server.requests().size();
    sendKeys("ctrl+alt+e");
    ASSERT_TRUE(server.waitForRequests(before + 1, 15s)) << app.log();
    EXPECT_NE(server.requests().back().body.find(line), std::string::npos) << server.requests().back().body;
    EXPECT_NE(server.requests().back().body.find("translate to English"), std::string::npos);
    ASSERT_TRUE(app.waitForLogLine("Response received.", 15s)) << app.log();

    // A click in the terminal's rows, away from the panel, closes it.
    runProgram("xdotool", {"mousemove", "100", "100", "click", "1"});
    EXPECT_TRUE(eventually([&] { return viewableWindows(app.pid()).empty(); }))
        << "the click left the panel open";

    const std::string seen = readIfPresent(record);
    EXPECT_EQ(seen.find("03\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("INT"), std::string::npos) << seen;
    EXPECT_EQ(app.terminate(), 0) << app.standardError();
    EXPECT_EQ(app.log().find("[ERROR]"), std::string::npos) << app.log();
}

} // namespace
