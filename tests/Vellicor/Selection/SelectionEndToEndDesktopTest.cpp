// The selection road end to end through the installed application: a sentence selected in
// mousepad, a GTK 4 view, a browser-like host or xterm is read when Alt+Space opens the panel,
// Ctrl+Return writes the provider's answer over it, and the user's clipboard comes through
// untouched. Without the accessibility bus the panel asks for the permission instead.
#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "SelectionEndToEndDesk.h"
#include "Support/AccessibleTexts.h"
#include "Support/GuiApplication.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/TestEnvironment.h"

#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace TestSupport;
using namespace Vellicor::TestDesktop;
using namespace std::chrono_literals;

namespace {

const std::string helpers = std::string(VELLICOR_TEST_FIXTURES_DIR) + "/../Platform/Helpers/";
const std::vector<QString> clipboardFormats{"text/plain;charset=utf-8", "text/html",
                                            "application/x-vellicor-test"};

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

} // namespace

// Select a sentence in mousepad, Alt+Space shows it in the panel, "fix grammar" with
// Ctrl+Return writes the answer over it; the panel closes and every format of the clipboard the
// user had before is still there, byte for byte.
TEST_F(SelectionEndToEndDesktopTest, ReplaceWritesTheAnswerOverTheSelectionAndKeepsTheClipboard) {
    Platform::AtspiAccessibility& accessibility = ownAccessibility();
    ASSERT_TRUE(Platform::isAccessibilityBusEnabled());

    ChildProgram owner("/usr/bin/python3", {QString::fromStdString(helpers + "clipboard-owner.py")});
    ASSERT_TRUE(owner.process().waitForReadyRead(10000));
    const auto before = clipboardContents(clipboardFormats);
    ASSERT_EQ(before.at("application/x-vellicor-test").size(), 256);

    ASSERT_NO_FATAL_FAILURE(startAgent());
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
    ASSERT_NO_FATAL_FAILURE(startAgent());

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
        ChildProgram view("/usr/bin/python3", {QString::fromStdString(helpers + "gtk4-text-view.py"),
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
    ASSERT_NO_FATAL_FAILURE(startAgent());
    const auto appPid = static_cast<std::int32_t>(app.pid());

    ChildProgram view("/usr/bin/python3", {QString::fromStdString(helpers + "gtk4-text-view.py"),
                                           QString::fromStdString(sentence)});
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
    ASSERT_NO_FATAL_FAILURE(startAgent());
    const auto hostFolder = directory.path() / "Editor";
    std::filesystem::create_directories(hostFolder / "resources");
    std::filesystem::copy_file("/usr/bin/mousepad", hostFolder / "editor");
    directory.write("Editor/resources/app.asar", "");
    const auto file = directory.write("note.txt", sentence + "\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("NO_AT_BRIDGE", "1");
    ChildProgram host(QString::fromStdString((hostFolder / "editor").string()),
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
    ASSERT_NO_FATAL_FAILURE(startAgent());
    ASSERT_TRUE(app.waitForLogLine("Global shortcut Ctrl+Alt+E for")) << app.log();

    const std::string line = "grep -rn needle haystack";
    const auto record = directory.path() / "tty.log";
    auto xtermProgram = startXtermWithSelectedLine(line, record);
    ASSERT_FALSE(HasFailure());
    ChildProgram& xterm = *xtermProgram;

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
    ASSERT_NO_FATAL_FAILURE(startAgent());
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
