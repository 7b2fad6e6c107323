#include "SelectionDesktop.h"

#include "Platform/Accessibility/AccessibilityBusStatus.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Clipboard/QtClipboard.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/Keyboard/XTestKeyboard.h"
#include "Platform/Processes/ProcProcessInspector.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "Support/RecordingLogger.h"
#include "Support/TestEnvironment.h"
#include "Vellicor/Selection/ReplacementService.h"
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/TargetAppClassifier.h"

#include <QApplication>
#include <QProcess>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>
#include <variant>

using namespace Vellicor;
using Platform::AccessibleAttribute;
using Platform::KeyChord;

namespace {

using Clock = std::chrono::steady_clock;
const std::string helpers = std::string(VELLICOR_TEST_FIXTURES_DIR) + "/../Platform/Helpers/";

using TestDesktop::desktop;
using TestDesktop::waitUntil;

// A program started for one test and killed after it.
class App {
public:
    App(const QString& program, const QStringList& arguments) {
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        process_.waitForStarted(5000);
    }
    ~App() {
        process_.kill();
        process_.waitForFinished(3000);
    }
    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    QProcess& process() { return process_; }

private:
    QProcess process_;
};

std::string readIfPresent(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) ? TestSupport::readFile(path) : std::string();
}

// Keys go through the X server and reach the application's queue at once; the test then waits
// for what they did, as the application reports it.
void press(const KeyChord& chord, int times = 1) {
    for (int i = 0; i < times; ++i) {
        desktop().keyboard.post(chord);
    }
}

const KeyChord key(const std::string& name) {
    return KeyChord{false, false, false, name};
}

class SelectionDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop();
        ASSERT_TRUE(Platform::isAccessibilityBusEnabled());
    }

    // Waits until the app is frontmost and its focused text element is readable; a toolkit
    // starting on a loaded machine takes its time.
    Platform::AccessibleElementRef focusedText(std::int32_t pid) {
        Platform::AccessibleElementRef focused;
        waitUntil(
            [&] {
                if (desktop().windows.frontmostProcessID() != pid) {
                    return false;
                }
                auto value = desktop().accessibility->copyAttribute(
                    *desktop().accessibility->applicationElement(pid), AccessibleAttribute::focusedElement);
                if (value) {
                    focused = std::get<Platform::AccessibleElementRef>(*value);
                }
                return focused != nullptr;
            },
            30);
        return focused;
    }

    // The accessibility bus is a road of its own beside the X server's: a read can overtake keys
    // the application has not handled yet, so wait until the element's selection is the one asked.
    bool selectionBecomes(const Platform::AccessibleElementRef& element,
                          Platform::AccessibleTextRange range) {
        return waitUntil([&] {
            auto value =
                desktop().accessibility->copyAttribute(*element, AccessibleAttribute::selectedTextRange);
            return value && std::holds_alternative<Platform::AccessibleTextRange>(*value) &&
                   std::get<Platform::AccessibleTextRange>(*value) == range;
        });
    }

    std::string valueOf(const Platform::AccessibleElementRef& element) {
        auto value = desktop().accessibility->copyAttribute(*element, AccessibleAttribute::value);
        return value ? std::get<std::string>(*value) : std::string("<none>");
    }

    TestSupport::RecordingLogger logger;
    TargetAppClassifier classifier{desktop().processes, desktop().windows};
    SelectionService selection{desktop().platform(), classifier, logger};
    ReplacementService replacement{desktop().platform(), classifier, logger};
};

TEST_F(SelectionDesktopTest, MousepadSelectionIsReadInUtf16AndPastedOver) {
    TestSupport::TemporaryDirectory directory;
    auto file = directory.write("sample.txt", "Hello \xF0\x9F\x98\x80 world, this is a sentence.\n");
    App mousepad("mousepad", {QString::fromStdString(file.string())});
    auto field = focusedText(mousepad.pid());
    ASSERT_TRUE(field) << "mousepad did not come up";
    press(KeyChord{true, false, false, "Home"});
    press(key("Right"), 8);
    press(KeyChord{true, true, false, "Right"});
    ASSERT_TRUE(selectionBecomes(field, {9, 5})) << "the keys did not select \"world\"";

    const auto start = Clock::now();
    SelectionResult result =
        selection.fetchSelection(mousepad.pid(), false, getpid(), std::string("DESKTOP1"), true, {});
    const auto readMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "world");
    EXPECT_EQ(result.context->selectedRange, (TextRange{9, 5}));
    EXPECT_EQ(result.context->pid, mousepad.pid());
    std::printf("accessibility read: %.1f ms\n", readMs);

    EXPECT_TRUE(replacement.replaceSelection(*result.context, "planet \xE2\x9C\xA8"));
    EXPECT_TRUE(waitUntil(
        [&] {
            return valueOf(result.context->element) ==
                   "Hello \xF0\x9F\x98\x80 planet \xE2\x9C\xA8, this is a sentence.\n";
        },
        5))
        << valueOf(result.context->element);
    EXPECT_TRUE(logger.contains("INFO Replacement: pasting over the selection, one undo step."));

    // The synthetic copy and the Copy menu item, with the user's clipboard held by another program.
    press(KeyChord{true, false, false, "Home"});
    press(KeyChord{true, true, false, "Right"});
    ASSERT_TRUE(selectionBecomes(field, {0, 5})) << "the keys did not select \"Hello\"";
    App owner("/usr/bin/python3", {QString::fromStdString(helpers + "clipboard-owner.py")});
    ASSERT_TRUE(owner.process().waitForReadyRead(10000));
    ASSERT_TRUE(waitUntil([] { return desktop().clipboard->text().has_value(); }));
    const Platform::ClipboardSnapshot before = desktop().clipboard->snapshot();
    ASSERT_GE(before.items.at(0).size(), 3u);
    desktop().windows.activate(mousepad.pid());
    ASSERT_TRUE(waitUntil([&] { return desktop().windows.frontmostProcessID() == mousepad.pid(); }));

    const auto probeStart = Clock::now();
    auto copied =
        selection.selectionViaClipboard(mousepad.pid(), getpid(), std::string("DESKTOP2"), "desktop", {});
    const auto probeMs = std::chrono::duration<double, std::milli>(Clock::now() - probeStart).count();
    EXPECT_EQ(copied, "Hello");
    std::printf("copy probe: %.1f ms\n", probeMs);
    EXPECT_EQ(desktop().clipboard->snapshot(), before);
    // The restored clipboard is served by this process: keep the event loop turning while xclip reads.
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", "application/x-vellicor-test", "-o"});
    ASSERT_TRUE(waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5));
    QByteArray expected(256, '\0');
    for (int i = 0; i < 256; ++i) {
        expected[i] = static_cast<char>(i);
    }
    EXPECT_EQ(xclip.readAllStandardOutput(), expected);

    desktop().windows.activate(mousepad.pid());
    ASSERT_TRUE(waitUntil([&] { return desktop().windows.frontmostProcessID() == mousepad.pid(); }));
    const auto changes = desktop().clipboard->changeCount();
    EXPECT_EQ(selection.performMenuCopy(mousepad.pid(), Clock::now() + Platform::seconds(2),
                                        [] { return true; }, {}),
              "pressed");
    EXPECT_TRUE(waitUntil([&] { return desktop().clipboard->changeCount() != changes; }, 3));
    EXPECT_EQ(desktop().clipboard->text(), "Hello");
}

TEST_F(SelectionDesktopTest, Gtk4TextViewSelectionInsertionPointAndReadOnlyFallback) {
    App view("/usr/bin/python3", {QString::fromStdString(helpers + "gtk4-text-view.py"),
                                  "Hi \xF0\x9F\x98\x80 there gtk four", "locked"});
    auto field = focusedText(view.pid());
    ASSERT_TRUE(field) << "the GTK4 view did not come up";
    press(KeyChord{true, false, false, "End"});
    press(KeyChord{false, true, false, "Left"}, 4);
    ASSERT_TRUE(selectionBecomes(field, {16, 4})) << "the keys did not select \"four\"";

    SelectionResult result = selection.fetchSelection(view.pid(), false, getpid(), std::nullopt, true, {});
    ASSERT_TRUE(result.context);
    EXPECT_EQ(result.context->selectedText, "four");
    EXPECT_EQ(result.context->selectedRange, (TextRange{16, 4}));
    EXPECT_TRUE(replacement.replaceSelection(*result.context, "4"));
    EXPECT_TRUE(
        waitUntil([&] { return valueOf(result.context->element) == "Hi \xF0\x9F\x98\x80 there gtk 4"; }, 3))
        << valueOf(result.context->element);

    press(KeyChord{true, false, false, "Tab"}); // to the empty entry (a plain Tab types into the view)
    SelectionResult empty;
    ASSERT_TRUE(waitUntil([&] {
        empty = selection.fetchSelection(view.pid(), false, getpid(), std::nullopt, true, {});
        return empty.context && empty.context->element &&
               empty.context->element->identity() != result.context->element->identity();
    }));
    EXPECT_EQ(empty.context->selectedText, "");
    EXPECT_EQ(empty.context->selectedRange, (TextRange{0, 0}));

    // The read-only view, whose text is not selected while the entry has the keyboard: the write is
    // refused or changes nothing, and a paste would land in the entry, so nothing is written.
    auto children = desktop().accessibility->copyAttribute(
        *std::get<Platform::AccessibleElementRef>(
            *desktop().accessibility->copyAttribute(*empty.context->element, AccessibleAttribute::parent)),
        AccessibleAttribute::children);
    ASSERT_TRUE(children);
    auto readOnly = std::get<std::vector<Platform::AccessibleElementRef>>(*children).back();
    ASSERT_EQ(valueOf(readOnly), "locked");
    EXPECT_FALSE(
        replacement.replaceSelection(SelectionContext{readOnly, "locked", TextRange{0, 6}, view.pid()}, "x"));
    EXPECT_EQ(valueOf(readOnly), "locked");
    EXPECT_EQ(valueOf(empty.context->element), "");
    EXPECT_TRUE(
        logger.contains("INFO Replacement: the target's selection is not the one read; nothing written."));
}

// A GTK 4 entry, a word or the whole field selected: the answer is written over it and the
// write is told as written, its text read back where the toolkit keeps it.
TEST_F(SelectionDesktopTest, AGtk4EntrysWordOrWholeTextIsWrittenAndToldWritten) {
    struct Case {
        const char* name;
        std::vector<KeyChord> keys;
        std::string selected;
        TextRange range;
        std::string answer;
        std::string after;
    };
    const std::vector<Case> cases{
        {"a word",
         {KeyChord{false, false, false, "End"}, KeyChord{true, true, false, "Left"}},
         "bravo",
         TextRange{15, 5},
         "BRAVO",
         "alpha zanzibar BRAVO"},
        {"the whole field",
         {KeyChord{true, false, false, "a"}},
         "alpha zanzibar bravo",
         TextRange{0, 20},
         "ALPHA ZANZIBAR BRAVO",
         "ALPHA ZANZIBAR BRAVO"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        App view("/usr/bin/python3", {QString::fromStdString(helpers + "gtk4-text-view.py"),
                                      "alpha zanzibar bravo", "locked", "0", "entry"});
        auto field = focusedText(view.pid());
        ASSERT_TRUE(field) << "the GTK4 entry did not come up";
        for (const KeyChord& chord : each.keys) {
            press(chord);
        }
        ASSERT_TRUE(selectionBecomes(field, {each.range.location, each.range.length}))
            << "the keys did not select " << each.selected;
        SelectionResult result =
            selection.fetchSelection(view.pid(), false, getpid(), std::nullopt, true, {});
        ASSERT_TRUE(result.context);
        ASSERT_EQ(result.context->selectedText, each.selected);
        logger.clear();
        EXPECT_TRUE(replacement.replaceSelection(*result.context, each.answer)) << logger.text();
        // The entry prints its text after each change: accessibility reads it as empty.
        QByteArray printed;
        EXPECT_TRUE(waitUntil(
            [&] {
                while (view.process().canReadLine()) {
                    printed = view.process().readLine().trimmed();
                }
                return printed == QByteArray::fromStdString("text:" + each.after);
            },
            5))
            << printed.toStdString();
        EXPECT_FALSE(
            logger.contains("INFO Replacement: the target asked for the answer but its text does not "
                            "show it; not written."));
    }
}

// A program that answers that it has nothing is told from one that does not answer: once the
// program is stopped, as a hung main loop is, its reads answer absent as well, but they are left
// unanswered, also on an element found before it stopped.
TEST_F(SelectionDesktopTest, AStoppedProgramLeavesItsReadsUnanswered) {
    App view("/usr/bin/python3", {QString::fromStdString(helpers + "gtk4-text-view.py"), "some words"});
    auto field = focusedText(view.pid());
    ASSERT_TRUE(field) << "the GTK4 view did not come up";
    auto& accessibility = *desktop().accessibility;
    auto application = accessibility.applicationElement(view.pid());
    EXPECT_FALSE(accessibility.copyAttribute(*application, AccessibleAttribute::menuBar)) << "it has none";
    EXPECT_EQ(valueOf(field), "some words");
    EXPECT_FALSE(accessibility.leftUnanswered(*application));
    EXPECT_FALSE(accessibility.leftUnanswered(*field));

    ASSERT_EQ(kill(view.pid(), SIGSTOP), 0);
    EXPECT_EQ(valueOf(field), "<none>");
    EXPECT_TRUE(accessibility.leftUnanswered(*field));
    auto stopped = accessibility.applicationElement(view.pid());
    EXPECT_FALSE(accessibility.copyAttribute(*stopped, AccessibleAttribute::focusedElement));
    EXPECT_TRUE(accessibility.leftUnanswered(*stopped));
    kill(view.pid(), SIGCONT);
}

// After a replacement the user types on: nothing may stay selected for the next keystroke to
// delete, and the caret stands right after the answer. The answer shares its end with the old
// line, the part a splice keeps and a toolkit would leave selected.
struct TypingOnTarget {
    const char* name;
    // Starts the program showing the document, with its editable text focused.
    std::function<std::unique_ptr<App>(const std::string& document)> start;
    // The selection's element comes with it, so the paste goes once the element shows the
    // selection as it was read, and the accessibility write is there when no paste can be made;
    // else the paste road alone, with nothing to check it against.
    bool withElement;
};

// Names the case in test listings.
void PrintTo(const TypingOnTarget& target, std::ostream* out) {
    *out << target.name;
}

class TypingAfterReplacementDesktopTest : public SelectionDesktopTest,
                                          public ::testing::WithParamInterface<TypingOnTarget> {};

// The characters of plain text as synthetic keys.
void typeOnKeyboard(const std::string& text) {
    for (char character : text) {
        if (character == ' ') {
            press(key("space"));
        } else {
            const bool upper = std::isupper(static_cast<unsigned char>(character)) != 0;
            press(KeyChord{false, upper, false, std::string(1, character)});
        }
    }
}

std::unique_ptr<App> mousepadShowing(const std::string& document) {
    static TestSupport::TemporaryDirectory directory; // outlives every window on one of its files
    auto file = directory.write("letter.txt", document);
    return std::make_unique<App>("mousepad", QStringList{QString::fromStdString(file.string())});
}

TEST_P(TypingAfterReplacementDesktopTest, TheNextKeysFollowTheAnswer) {
    // The second line is selected forwards first (the caret at its end: the shared end stays
    // selected), then backwards (the caret at its start: a splice moves it only past the words
    // that changed).
    struct Round {
        std::vector<KeyChord> select;
        std::string line;
        std::string answer;
        std::string typed;
    };
    const KeyChord top{true, false, false, "Home"};
    const std::vector<Round> rounds{
        {{top, key("Down"), KeyChord{false, true, false, "End"}},
         "Me and him goes to the market yesterday.",
         "He and I went to the market yesterday.",
         " See you"},
        {{top, key("Down"), key("End"), KeyChord{false, true, false, "Home"}},
         "He and I went to the market yesterday. See you",
         "We went to the market yesterday. See you",
         " soon"},
    };
    auto document = [](const std::string& line) { return "Dear team\n" + line + "\nThanks.\n"; };
    auto target = GetParam().start(document(rounds.front().line));
    auto field = focusedText(target->pid());
    ASSERT_TRUE(field) << GetParam().name << " did not come up";
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.line);
        for (const KeyChord& chord : round.select) {
            press(chord);
        }
        const auto length = static_cast<std::int64_t>(round.line.size());
        ASSERT_TRUE(selectionBecomes(field, {10, length})) << "the keys did not select the second line";
        SelectionResult result =
            selection.fetchSelection(target->pid(), false, getpid(), std::nullopt, true, {});
        ASSERT_TRUE(result.context);
        ASSERT_EQ(result.context->selectedText, round.line);
        SelectionContext context = *result.context;
        if (!GetParam().withElement) {
            context.element = nullptr;
        }
        logger.clear();
        ASSERT_TRUE(replacement.replaceSelection(context, round.answer));
        ASSERT_TRUE(waitUntil([&] { return valueOf(field) == document(round.answer); }, 5)) << valueOf(field);
        // Without the element there is nothing to check the paste against, and nothing else is tried.
        EXPECT_EQ(logger.contains("INFO Replacement: pasting over the selection, one undo step."),
                  GetParam().withElement);
        EXPECT_FALSE(logger.contains("INFO Replacement written; the caret could not be placed."));

        typeOnKeyboard(round.typed);
        EXPECT_TRUE(waitUntil([&] { return valueOf(field) == document(round.answer + round.typed); }, 5))
            << valueOf(field);
    }
}

// One Ctrl+Z after a replacement gives back the user's line whole, as after any paste: the answer
// never lands as a deletion and an insertion that take two undo steps.
TEST_P(TypingAfterReplacementDesktopTest, OneUndoGivesBackTheReplacedLineWhole) {
    const std::string line = "Me and him goes to the market yesterday.";
    const std::string answer = "He and I went to the market yesterday.";
    auto document = [](const std::string& second) { return "Dear team\n" + second + "\nThanks.\n"; };
    auto target = GetParam().start(document(line));
    auto field = focusedText(target->pid());
    ASSERT_TRUE(field) << GetParam().name << " did not come up";
    press(KeyChord{true, false, false, "Home"});
    press(key("Down"));
    press(KeyChord{false, true, false, "End"});
    ASSERT_TRUE(selectionBecomes(field, {10, static_cast<std::int64_t>(line.size())}))
        << "the keys did not select the second line";
    SelectionResult result = selection.fetchSelection(target->pid(), false, getpid(), std::nullopt, true, {});
    ASSERT_TRUE(result.context);
    SelectionContext context = *result.context;
    if (!GetParam().withElement) {
        context.element = nullptr;
    }
    ASSERT_TRUE(replacement.replaceSelection(context, answer));
    ASSERT_TRUE(waitUntil([&] { return valueOf(field) == document(answer); }, 5)) << valueOf(field);

    press(KeyChord{true, false, false, "z"});
    EXPECT_TRUE(waitUntil([&] { return valueOf(field) == document(line); }, 5)) << valueOf(field);
}

// Qt counts text offsets in UTF-16 units, GTK in characters: characters beyond the BMP before or
// inside the selection, and an answer holding letters beyond ASCII, must land exactly in both.
TEST_P(TypingAfterReplacementDesktopTest, AnswersLandExactlyAroundCharactersBeyondAscii) {
    const std::string grin = "\xF0\x9F\x98\x80", wave = "\xF0\x9F\x91\x8B";
    const std::string eAcute = "\xC3\xA9", dash = "\xE2\x80\x94", apostrophe = "\xE2\x80\x99",
                      thumbsUp = "\xF0\x9F\x91\x8D";
    const KeyChord top{true, false, false, "Home"};
    const std::vector<KeyChord> forwards{top, key("Down"), KeyChord{false, true, false, "End"}};
    const std::vector<KeyChord> backwards{top, key("Down"), key("End"), KeyChord{false, true, false, "Home"}};
    struct Case {
        const char* name;
        std::string greeting;
        std::string line;
        std::vector<KeyChord> select;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"emoji before the selection", "Dear team " + grin + " " + wave + ",",
         "Me and him goes to the harbour yesterday.", forwards, "He and I went to the harbour yesterday."},
        {"emoji inside the selection", "Dear team,",
         "Me and him " + grin + " goes to the harbour " + wave + ".", forwards,
         "He and I went to the harbour yesterday."},
        {"an answer beyond ASCII", "Dear team,", "Me and him goes to the caf" + eAcute + " yesterday.",
         forwards,
         "He and I went to the caf" + eAcute + " yesterday " + dash + " it" + apostrophe + "s new " +
             thumbsUp + "."},
        {"the line selected backwards", "Dear team " + grin + ",",
         "Me and him goes to the harbour yesterday.", backwards,
         "He and I went to the caf" + eAcute + " " + thumbsUp + " yesterday."},
        // As a write that read back wrong and was put back leaves it for the next road.
        {"the line selected through accessibility",
         "Dear team " + grin + ",",
         "Me and him " + wave + ".",
         {},
         "He and I " + thumbsUp + "."},
    };
    const std::string typed = " See you";
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        auto document = [&](const std::string& line) { return each.greeting + "\n" + line + "\nThanks.\n"; };
        auto target = GetParam().start(document(each.line));
        auto field = focusedText(target->pid());
        ASSERT_TRUE(field) << GetParam().name << " did not come up";
        const Platform::AccessibleTextRange line{QString::fromStdString(each.greeting + "\n").size(),
                                                 QString::fromStdString(each.line).size()};
        for (const KeyChord& chord : each.select) {
            press(chord);
        }
        if (each.select.empty()) {
            ASSERT_EQ(
                desktop().accessibility->setAttribute(*field, AccessibleAttribute::selectedTextRange, line),
                Platform::AccessibilityError::success);
        }
        ASSERT_TRUE(waitUntil([&] {
            return desktop().accessibility->copyAttribute(*field, AccessibleAttribute::selectedText) ==
                   Platform::AccessibleValue(each.line);
        })) << "the keys did not select the second line";
        EXPECT_EQ(desktop().accessibility->copyAttribute(*field, AccessibleAttribute::selectedTextRange),
                  Platform::AccessibleValue(line));
        SelectionResult result =
            selection.fetchSelection(target->pid(), false, getpid(), std::nullopt, true, {});
        ASSERT_TRUE(result.context);
        ASSERT_EQ(result.context->selectedText, each.line);
        ASSERT_EQ(result.context->selectedRange, (TextRange{line.location, line.length}));
        SelectionContext context = *result.context;
        if (!GetParam().withElement) {
            context.element = nullptr;
        }
        logger.clear();
        ASSERT_TRUE(replacement.replaceSelection(context, each.answer));
        if (!waitUntil([&] { return valueOf(field) == document(each.answer); }, 5)) {
            ADD_FAILURE() << valueOf(field);
            continue; // the next case still shows what it finds
        }
        // Without the element there is nothing to check the paste against, and nothing else is tried.
        EXPECT_EQ(logger.contains("INFO Replacement: pasting over the selection, one undo step."),
                  GetParam().withElement);
        EXPECT_FALSE(logger.contains("INFO Replacement written; the caret could not be placed."));

        typeOnKeyboard(typed);
        EXPECT_TRUE(waitUntil([&] { return valueOf(field) == document(each.answer + typed); }, 5))
            << valueOf(field);
    }
}

// A line selected with its break (Home, Shift+Down) gets an answer without one: the break stays,
// so the line does not join the next. Over a clipboard whose owner does not hand over every
// format no paste is made: the toolkit's accessibility write takes the answer over the range read,
// and where there is none (the paste road alone) the text stays as it was and the caller keeps
// the answer.
TEST_P(TypingAfterReplacementDesktopTest, ALineSelectedWithItsBreakKeepsItOverAnyClipboard) {
    const std::string line = "Me and him goes to the market.\n";
    const std::string answer = "He and I went to the market.";
    auto document = [](const std::string& second) { return "Dear team,\n" + second + "Thanks.\n"; };
    for (bool clipboardWhole : {true, false}) {
        SCOPED_TRACE(clipboardWhole ? "a clipboard read whole" : "a clipboard owner that does not answer");
        auto target = GetParam().start(document(line));
        auto field = focusedText(target->pid());
        ASSERT_TRUE(field) << GetParam().name << " did not come up";
        press(KeyChord{true, false, false, "Home"});
        press(key("Down"));
        press(KeyChord{false, true, false, "Down"});
        ASSERT_TRUE(selectionBecomes(field, {11, static_cast<std::int64_t>(line.size())}))
            << "the keys did not select the second line with its break";
        SelectionResult result =
            selection.fetchSelection(target->pid(), false, getpid(), std::nullopt, true, {});
        ASSERT_TRUE(result.context);
        ASSERT_EQ(result.context->selectedText, line);
        SelectionContext context = *result.context;
        if (!GetParam().withElement) {
            context.element = nullptr;
        }
        std::unique_ptr<App> silentOwner;
        if (!clipboardWhole) {
            silentOwner =
                std::make_unique<App>(QStringLiteral(VELLICOR_BUILD_DIR "/bin/FalteringClipboardOwner"),
                                      QStringList{QStringLiteral("stalls")});
            ASSERT_TRUE(waitUntil([&] { return silentOwner->process().canReadLine(); }));
            ASSERT_EQ(silentOwner->process().readLine().trimmed(), "ready");
        }
        logger.clear();
        const bool written = clipboardWhole || GetParam().withElement;
        EXPECT_EQ(replacement.replaceSelection(context, answer), written);
        const std::string expected = document(written ? answer + "\n" : line);
        EXPECT_TRUE(waitUntil([&] { return valueOf(field) == expected; }, 5)) << valueOf(field);
        EXPECT_EQ(logger.contains("INFO Replacement: AX value range update succeeded."),
                  !clipboardWhole && GetParam().withElement);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Toolkits, TypingAfterReplacementDesktopTest,
    ::testing::Values(TypingOnTarget{"Mousepad", mousepadShowing, true},
                      TypingOnTarget{"Gtk4TextView",
                                     [](const std::string& document) {
                                         return std::make_unique<App>(
                                             "/usr/bin/python3",
                                             QStringList{
                                                 QString::fromStdString(helpers + "gtk4-text-view.py"),
                                                 QString::fromStdString(document)});
                                     },
                                     true},
                      TypingOnTarget{"QtPlainTextEdit",
                                     [](const std::string& document) {
                                         return std::make_unique<App>(
                                             QStringLiteral(VELLICOR_BUILD_DIR "/bin/PlainTextEditor"),
                                             QStringList{QString::fromStdString(document)});
                                     },
                                     true},
                      // The paste road, where the paste itself leaves the caret after the answer.
                      TypingOnTarget{"MousepadPastedInto", mousepadShowing, false}),
    [](const ::testing::TestParamInfo<TypingOnTarget>& info) { return std::string(info.param.name); });

TEST_F(SelectionDesktopTest, XtermNeverReceivesCtrlC) {
    TestSupport::TemporaryDirectory directory;
    const auto record = directory.path() / "tty.log";
    App xterm("xterm", {"-e", "/usr/bin/python3", QString::fromStdString(helpers + "tty-recorder.py"),
                        QString::fromStdString(record.string())});
    ASSERT_TRUE(waitUntil([&] {
        return desktop().windows.frontmostProcessID() == xterm.pid() &&
               readIfPresent(record).find("ready") != std::string::npos;
    })) << "xterm did not come up";

    // Nothing selected in the terminal: no key is sent, nothing is read.
    EXPECT_EQ(selection.selectionViaClipboard(xterm.pid(), getpid(), std::nullopt, "desktop", {}),
              std::nullopt);
    EXPECT_EQ(replacement.replaceSelection(SelectionContext{nullptr, "", std::nullopt, xterm.pid()}, "x"),
              false);
    desktop().windows.activate(xterm.pid());
    ASSERT_TRUE(waitUntil([&] { return desktop().windows.frontmostProcessID() == xterm.pid(); }));
    press(key("z")); // shows that keys do reach the terminal
    ASSERT_TRUE(waitUntil([&] { return readIfPresent(record).find("7a") != std::string::npos; }, 3));
    const std::string seen = readIfPresent(record);
    EXPECT_EQ(seen.find("03\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("INT"), std::string::npos) << seen;
}

// The read the user asked for turns the desktop's accessibility switch on, and says so.
TEST_F(SelectionDesktopTest, WithoutTheAccessibilityBusTheReadSwitchesItOn) {
    ASSERT_TRUE(Platform::setAccessibilityBusEnabled(false));
    SelectionResult result =
        selection.fetchSelection(std::nullopt, false, getpid(), std::string("NOBUS001"), true, {});
    const bool enabled = Platform::isAccessibilityBusEnabled();
    Platform::setAccessibilityBusEnabled(true);
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(result.needsPermission);
    EXPECT_TRUE(logger.contains("INFO Selection detect [NOBUS001] accessibility-enabled context=fetch"));
    EXPECT_FALSE(logger.contains("permission-missing"));
}

} // namespace
