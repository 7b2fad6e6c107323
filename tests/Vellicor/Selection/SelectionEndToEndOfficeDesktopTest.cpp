// The selection road end to end in LibreOffice: lines, paragraphs, a whole document and a table
// selected in Writer, a line in an Impress text box and text in a Calc cell, read when Alt+Space
// opens the panel and replaced whole by Ctrl+Return, or told unread and left alone.
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "SelectionEndToEndDesk.h"
#include "Support/AccessibleTexts.h"
#include "Support/DesktopEvidence.h"
#include "Support/InstalledApplication.h"
#include "Support/LoopbackServer.h"
#include "Support/OfficeDocument.h"
#include "Support/TestEnvironment.h"

#include <QProcess>
#include <cstdio>
#include <gtest/gtest.h>

using namespace TestSupport;
using namespace Vellicor::TestDesktop;
using namespace std::chrono_literals;

namespace {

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
    ASSERT_NO_FATAL_FAILURE(startAgent());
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
        ASSERT_NO_FATAL_FAILURE(askThePanelToFixGrammar());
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
    // Read by the opening, or, where Writer had not yet claimed PRIMARY then, by the read
    // Ctrl+Return makes again: either way through PRIMARY, not a paragraph's part.
    EXPECT_TRUE(app.waitForLogLine(" primary-over-accessibility reason=")) << app.log();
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
    ASSERT_NO_FATAL_FAILURE(startAgent());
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
        ASSERT_NO_FATAL_FAILURE(askThePanelToFixGrammar());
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
    ASSERT_NO_FATAL_FAILURE(startAgent());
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
        ASSERT_NO_FATAL_FAILURE(askThePanelToFixGrammar());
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
    ASSERT_NO_FATAL_FAILURE(startAgent());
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

} // namespace
