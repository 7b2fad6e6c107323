// A clipboard manager beside the copy probe and the paste: CopyQ, as a user runs it, records
// every new clipboard. What Vellicor puts there for a moment (the probe's marker, the answer on
// its way into the paste) is marked the way password managers mark theirs and stays out of the
// history; the user's own clipboard, put back, is recorded as before.
#include "SelectionClipboardDesk.h"
#include "Support/ClipboardHistory.h"

#include <QProcess>
#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

using namespace Vellicor;
using namespace Vellicor::TestDesktop;
using Platform::KeyChord;
using TestSupport::ChildProgram;
using TestSupport::ClipboardHistory;

namespace {

class ClipboardHistoryDesktopTest : public SelectionClipboardFixture {};

std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) {
        text += "\n  \"" + item + "\"";
    }
    return text;
}

// Readings by copy and replacements by paste in a browser-like host, CopyQ recording beside
// them. Its history then holds what the user copied and what the host copied for the readings
// (the host owns that copy; nothing marks it), never a marker or an answer.
TEST_F(ClipboardHistoryDesktopTest, ReadingsAndReplacementsLeaveOnlyTheUsersCopiesInTheHistory) {
    ClipboardHistory history;
    ASSERT_TRUE(history.ready()) << history.diagnostics();

    ChildProgram owner("/usr/bin/python3", {pythonHelpers + "clipboard-owner.py"});
    ASSERT_EQ(owner.nextLine(), "ready");
    const std::string usersClipboard = "the user's clipboard \xF0\x9F\x93\x8B";
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto items = history.items();
            return items && !items->empty() && items->front() == usersClipboard;
        },
        30))
        << "CopyQ never recorded the user's clipboard";
    const Platform::ClipboardSnapshot snapshot = desktop().clipboard->snapshot();
    ASSERT_EQ(snapshot.incomplete, "");

    TestSupport::TemporaryDirectory directory;
    std::string document = "Round 0: their first draft";
    const QString editor = browserLikeCopy(directory, "/usr/bin/mousepad");
    ChildProgram host(editor, {QString::fromStdString(directory.write("note.txt", document).string())});
    ASSERT_TRUE(waitUntil([&] { return desktop().windows.frontmostProcessID() == host.pid(); }, 30))
        << "the host did not come up";

    std::set<std::string> allowed{usersClipboard};
    std::vector<std::string> answers;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A host too slow for the probe's time budget (a loaded machine) is asked again.
        std::optional<std::string> copied;
        for (int attempt = 0; attempt < 3 && !copied; ++attempt) {
            ASSERT_TRUE(bringForward(host.pid()));
            desktop().keyboard.post(KeyChord{true, false, false, "a"});
            desktop().clock.pause(0.05);
            copied = selection.selectionViaClipboard(host.pid(), getpid(), std::nullopt, "history", {});
        }
        ASSERT_EQ(copied, document) << logger.text();
        allowed.insert(document);

        const std::string answer = "Round " + std::to_string(round) + ": the answer";
        ASSERT_TRUE(replacement.replaceSelection(
            SelectionContext{nullptr, document, std::nullopt, host.pid()}, answer))
            << logger.text();
        answers.push_back(answer);
        document = answer;
        ASSERT_TRUE(waitUntil([&] { return desktop().clipboard->snapshot() == snapshot; }, 30))
            << logger.text();
    }

    // The user copies once more: CopyQ reads changes in their order, so once this is in its
    // history every change before it has been judged.
    const std::string lastCopy = "the user's last copy";
    ChildProgram copy("xclip", {"-quiet", "-selection", "clipboard"});
    copy.process().write(QByteArray::fromStdString(lastCopy));
    copy.process().closeWriteChannel();
    std::vector<std::string> items;
    ASSERT_TRUE(waitUntil(
        [&] {
            items = history.items().value_or(std::vector<std::string>{});
            return !items.empty() && items.front() == lastCopy;
        },
        30))
        << "CopyQ never recorded the user's last copy; it holds:" << listed(items);
    allowed.insert(lastCopy);

    for (const auto& item : items) {
        EXPECT_TRUE(allowed.count(item)) << "not the user's in the history: \"" << item << "\"";
    }
    EXPECT_TRUE(std::find(items.begin(), items.end(), usersClipboard) != items.end());
    std::printf("CopyQ's history after 3 readings and replacements:%s\n", listed(items).c_str());
}

} // namespace
