// A target that handles the paste key later than the hand-back waits for, as a busy program does.

#include "Platform/Clipboard/X11PasteHold.h"
#include "SelectionDesktop.h"
#include "Support/InstalledApplication.h"
#include "Support/RecordingLogger.h"
#include "Support/X11TestClient.h"
#include "Vellicor/Panel/CommandPanelTestRig.h"
#include "Vellicor/Selection/ReplacementService.h"
#include "Vellicor/Selection/TargetAppClassifier.h"

#include <QProcess>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using namespace Vellicor;
using TestDesktop::desktop;
using TestDesktop::waitUntil;

namespace {

Platform::ClipboardBytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The editor's lines until it prints "pasted" (it has handled the paste key): false when it
// printed a change of its text first, or never got that far.
bool pastesNothing(QProcess& editor, double seconds) {
    QByteArray seen;
    bool changed = false;
    const bool pasted = waitUntil(
        [&] {
            while (editor.canReadLine()) {
                const QByteArray line = editor.readLine().trimmed();
                seen += line + "\n";
                changed = changed || line.startsWith("text:");
                if (line == "pasted") {
                    return true;
                }
            }
            return false;
        },
        seconds);
    if (!pasted || changed) {
        std::printf("the editor printed:\n%s", seen.constData());
    }
    return pasted && !changed;
}

// Another program reading the clipboard, as a clipboard manager does at every change: a process
// of its own with no window.
void readTheClipboardElsewhere() {
    QProcess::startDetached("xclip", {"-selection", "clipboard", "-o", "-t", "UTF8_STRING"});
}

// Starts the stand-in editor with "Me and him went." selected in a letter: it takes the paste key
// at once and asks for the clipboard `delayMs` later. Done once its window is in front.
void startLatePastingEditor(QProcess& editor, const char* delayMs, std::int32_t& pid) {
    editor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    editor.start(QStringLiteral(VELLICOR_BUILD_DIR "/bin/LatePastingEditor"),
                 {QString::fromLatin1(delayMs), "Dear team,\nMe and him went.\nThanks.", "11", "16"});
    ASSERT_TRUE(waitUntil([&] { return editor.canReadLine(); }, 30));
    ASSERT_EQ(editor.readLine().trimmed(), "ready");
    pid = static_cast<std::int32_t>(editor.processId());
    ASSERT_TRUE(waitUntil([&] { return desktop().windows.frontmostProcessID() == pid; }, 30));
}

// The desktop's keyboard, counting the chords sent through it, and running a callback after each.
class CountingKeyboard final : public Platform::SyntheticKeyboard {
public:
    explicit CountingKeyboard(Platform::SyntheticKeyboard& keyboard) : keyboard_(keyboard) {}
    void releaseHeldModifiers() override { keyboard_.releaseHeldModifiers(); }
    bool post(const Platform::KeyChord& chord) override {
        const bool sent = keyboard_.post(chord);
        ++posted;
        if (afterPost) {
            afterPost();
        }
        return sent;
    }
    std::atomic<int> posted{0};
    std::function<void()> afterPost;

private:
    Platform::SyntheticKeyboard& keyboard_;
};

// The stand-in takes the paste key at once and asks for the clipboard only 4 s later, after the
// hand-back gave up waiting and the write was told not written: it gets nothing, never the answer
// told not written nor the user's old clipboard. Every other program reading the clipboard
// meanwhile gets the user's clipboard byte for byte, and once the target has asked, the user's
// clipboard is served as after any restore. Also where another program reads the answer right
// after the paste key (a clipboard manager): its fetch is not the target's paste.
TEST(LatePasteDesktopTest, ABusyTargetsLatePasteGetsNothingWhileOthersGetTheUsersClipboard) {
    auto& d = desktop();
    for (bool otherReader : {false, true}) {
        SCOPED_TRACE(otherReader ? "another program reads the clipboard" : "no other reader");
        TestSupport::RecordingLogger logger;
        TargetAppClassifier classifier{d.processes, d.windows};
        Platform::X11PasteHold hold;
        CountingKeyboard keyboard{d.keyboard};
        if (otherReader) {
            keyboard.afterPost = readTheClipboardElsewhere;
        }
        ReplacementService replacement{SelectionPlatform{*d.accessibility, *d.clipboard, keyboard, d.windows,
                                                         d.processes, d.clock, d.lateCopies},
                                       classifier, logger, PasteRestoreTiming(), &hold};
        const std::string userText = "clipboard before \xC3\xA9t\xC3\xA9 \xF0\x9F\x93\x8B";
        const std::string binary("\x00\xff\x01 binary", 10);
        ASSERT_TRUE(d.clipboard->restore(Platform::ClipboardSnapshot{
            {{{"text/plain", bytes(userText)}, {"application/x-vellicor-test", bytes(binary)}}}}));
        auto usersClipboardServed = [&] {
            auto contents =
                TestSupport::clipboardContentsServedHere({"UTF8_STRING", "application/x-vellicor-test"});
            const bool same = contents["UTF8_STRING"] == QByteArray::fromStdString(userText) &&
                              contents["application/x-vellicor-test"] == QByteArray::fromStdString(binary);
            if (!same) {
                std::printf("another program pastes \"%s\" and %lld bytes\n",
                            contents["UTF8_STRING"].constData(),
                            static_cast<long long>(contents["application/x-vellicor-test"].size()));
            }
            return same;
        };
        ASSERT_TRUE(usersClipboardServed());

        QProcess editor;
        std::int32_t pid = 0;
        ASSERT_NO_FATAL_FAILURE(startLatePastingEditor(editor, "4000", pid));

        EXPECT_FALSE(replacement.replaceSelection(
            SelectionContext{nullptr, "Me and him went.", std::nullopt, pid}, "He and I went."))
            << logger.text();
        EXPECT_EQ(hold.state(), Platform::PasteHold::State::holding);
        EXPECT_TRUE(usersClipboardServed());
        EXPECT_TRUE(pastesNothing(editor, 30));
        EXPECT_TRUE(waitUntil([&] { return hold.state() == Platform::PasteHold::State::idle; }));
        EXPECT_TRUE(
            logger.contains("INFO Replacement: the target asked for the pasted text late; it got nothing."))
            << logger.text();
        EXPECT_TRUE(usersClipboardServed());
        EXPECT_EQ(d.clipboard->ownerIsProcess(static_cast<std::int32_t>(getpid())), true);
        editor.kill();
        editor.waitForFinished(3000);
    }
}

// While an answer is being written, the panel takes the user's input: with the paste key sent to
// a busy target that has not taken it yet, a click back into the panel and a key reach its field
// at once, not once the write has ended. The write then ends as before: not written, and the
// target's late ask gets nothing.
TEST(LatePasteDesktopTest, ThePanelTakesInputWhileABusyTargetHasNotTakenThePaste) {
    auto& d = desktop();
    TestSupport::RecordingLogger logger;
    TargetAppClassifier classifier{d.processes, d.windows};
    Platform::X11PasteHold hold;
    CountingKeyboard keyboard{d.keyboard};
    auto replacement =
        std::make_shared<ReplacementService>(SelectionPlatform{*d.accessibility, *d.clipboard, keyboard,
                                                               d.windows, d.processes, d.clock, d.lateCopies},
                                             classifier, logger, PasteRestoreTiming(), &hold);
    ASSERT_TRUE(
        d.clipboard->restore(Platform::ClipboardSnapshot{{{{"text/plain", bytes("the user's clipboard")}}}}));

    QProcess editor;
    std::int32_t pid = 0;
    ASSERT_NO_FATAL_FAILURE(startLatePastingEditor(editor, "6000", pid));

    TestSupport::CommandPanelTestRig rig(true, true, replacement);
    rig.harness.frontmost->pid = pid;
    rig.openWith(SelectionContext{nullptr, "Me and him went.", std::nullopt, pid});
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return rig.panel().isActiveWindow(); }));
    rig.harness.type("fix");
    rig.harness.requests.setDefaultScript(TestSupport::ScriptedRequests::answer("He and I went."));

    // Once the paste key has gone, the user clicks into the panel's field and types. Nothing here
    // turns the event loop: what reaches the panel, reaches it through the loop that runs.
    TestSupport::X11TestClient typist;
    ASSERT_TRUE(typist.connected());
    bool acted = false;
    std::optional<bool> typedWhileWriting;
    QTimer act;
    act.setInterval(20);
    QObject::connect(&act, &QTimer::timeout, [&] {
        if (acted || keyboard.posted.load() == 0) {
            return;
        }
        acted = true;
        const QPoint field = rig.panel().frameGeometry().topLeft() + QPoint(40, 26);
        QProcess::execute(
            "xdotool", {"mousemove", QString::number(field.x()), QString::number(field.y()), "click", "1"});
        for (int look = 0; look < 150 && d.windows.keyboardFocusProcessID() != getpid(); ++look) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        typist.tap(typist.keycodeFor(0x71 /* q */));
    });
    QObject::connect(&rig.state(), &AppState::inputTextChanged, [&] {
        if (acted && !typedWhileWriting) {
            typedWhileWriting = rig.state().isLoading();
        }
    });
    act.start();
    rig.state().submitFromCommandReplaceShortcut();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return typedWhileWriting.has_value(); },
                                                std::chrono::seconds(20)));
    EXPECT_TRUE(*typedWhileWriting) << "the key reached the panel only once the write had ended";
    EXPECT_TRUE(rig.state().inputText().contains('q'));
    EXPECT_TRUE(
        TestSupport::processEventsUntil([&] { return !rig.state().isLoading(); }, std::chrono::seconds(20)));
    EXPECT_EQ(rig.state().statusMessage(), AppState::replaceFailedMessage);
    EXPECT_TRUE(pastesNothing(editor, 20));
    editor.kill();
    editor.waitForFinished(3000);
}

// The panel says what became of a paste a busy target takes 4 s late: "Couldn't replace the
// selection." with the answer once the hand-back gave up, and the text goes on showing that: the
// late paste gets nothing. With or without another program reading the clipboard right after the
// paste key (a clipboard manager), whose fetch is never the target's paste.
TEST(LatePasteDesktopTest, ThePanelsMessageOverALatePasteIsWhatTheTextShows) {
    auto& d = desktop();
    for (bool otherReader : {false, true}) {
        SCOPED_TRACE(otherReader ? "another program reads the clipboard" : "no other reader");
        TestSupport::RecordingLogger logger;
        TargetAppClassifier classifier{d.processes, d.windows};
        Platform::X11PasteHold hold;
        CountingKeyboard keyboard{d.keyboard};
        if (otherReader) {
            keyboard.afterPost = readTheClipboardElsewhere;
        }
        auto replacement = std::make_shared<ReplacementService>(
            SelectionPlatform{*d.accessibility, *d.clipboard, keyboard, d.windows, d.processes, d.clock,
                              d.lateCopies},
            classifier, logger, PasteRestoreTiming(), &hold);
        ASSERT_TRUE(d.clipboard->restore(
            Platform::ClipboardSnapshot{{{{"text/plain", bytes("the user's clipboard")}}}}));

        QProcess editor;
        std::int32_t pid = 0;
        ASSERT_NO_FATAL_FAILURE(startLatePastingEditor(editor, "4000", pid));

        TestSupport::CommandPanelTestRig rig(true, true, replacement);
        rig.harness.frontmost->pid = pid;
        rig.openWith(SelectionContext{nullptr, "Me and him went.", std::nullopt, pid});
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return rig.panel().isActiveWindow(); }));
        rig.harness.type("fix");
        rig.harness.requests.setDefaultScript(TestSupport::ScriptedRequests::answer("He and I went."));
        rig.state().submitFromCommandReplaceShortcut();
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return keyboard.posted.load() > 0; },
                                                    std::chrono::seconds(20)));
        ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !rig.state().isLoading(); },
                                                    std::chrono::seconds(20)));
        EXPECT_EQ(rig.state().statusMessage(), AppState::replaceFailedMessage) << logger.text();
        EXPECT_EQ(rig.state().responseText(), "He and I went.");
        EXPECT_TRUE(pastesNothing(editor, 20)) << logger.text();
        // A moment after the late paste, the panel still says it, and the text still shows it.
        TestSupport::processEventsFor(std::chrono::milliseconds(1500));
        EXPECT_EQ(rig.state().statusMessage(), AppState::replaceFailedMessage);
        EXPECT_TRUE(rig.panel().isVisible());
        EXPECT_FALSE(editor.canReadLine()) << editor.readLine().toStdString();
        editor.kill();
        editor.waitForFinished(3000);
    }
}

} // namespace
