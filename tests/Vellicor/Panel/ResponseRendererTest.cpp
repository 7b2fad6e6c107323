/*
 * Checks the answer renderer and its rendering state. Heading lines are turned into marker-free
 * text plus level segments. The rest is read as inline markdown into plain text and character
 * format ranges, with headings enlarged by per-level scale factors and plain marker-stripped text
 * as the fallback when the parser would change the text. Measurement, filling a QTextDocument and
 * updating one in place must agree with a fresh render. ResponseRenderingState is driven with a
 * fake 40 px-per-line measurer so its caching and height pinning can be checked with exact
 * numbers.
 */
#include "Vellicor/Panel/ResponseRenderer.h"

#include "Support/QtTestApplication.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>
#include <gtest/gtest.h>

using Vellicor::HeadingSegment;
using Vellicor::RenderedResponse;
using Vellicor::ResponseRenderer;
using Vellicor::ResponseRenderingState;

namespace {

class ResponseRendererTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::qtApplication(); }
};

// Converts a format's point size to pixels at the primary screen's logical DPI, rounded, so it can
// be compared with pixel sizes. At 96 DPI, 10.5 pt gives 14 px.
qreal pixelSizeOf(const QTextCharFormat& format) {
    const qreal dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchY());
    return format.fontPointSize() * dpi / 72.0;
}

// The format covering position, or an empty one when the position is plain.
QTextCharFormat formatAt(const RenderedResponse& rendered, qsizetype position) {
    // Ranges are searched in order, the first one covering the position wins, and each range's end
    // is exclusive.
    for (const QTextLayout::FormatRange& range : rendered.formats) {
        if (position >= range.start && position < range.start + range.length) {
            return range.format;
        }
    }
    return {};
}

// Returns the level whose scaled base size matches the format's pixel size within 0.01, or 0. A
// plain format has point size 0, so body text always reports 0.
int headingLevelAt(const RenderedResponse& rendered, qsizetype position) {
    const qreal size = pixelSizeOf(formatAt(rendered, position));
    for (int level = 1; level <= 6; ++level) {
        const qreal expected =
            ResponseRenderer::basePixelSize() * ResponseRenderer::headingScaleFactors[level - 1];
        if (std::abs(size - expected) < 0.01) {
            return level;
        }
    }
    return 0;
}

// Each candidate is added once. Text holding all of them leaves the parser no free character, so
// the fallback path is used.
QString allSentinelCandidates() {
    QString text;
    for (char16_t unit : {0x2007, 0x2008, 0x2009, 0x200A, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005,
                          0x2006, 0x202F, 0x205F, 0x3000, 0x1680}) {
        text += QChar(unit);
    }
    return text;
}

TEST_F(ResponseRendererTest, ParsesHeadingLines) {
    struct Case {
        QString line;
        std::optional<HeadingSegment> expected;
    };
    // A heading is 1–6 `#` at the very start, then at least one blank or tab. Leading blanks after
    // that are dropped, but the rest is kept verbatim, including trailing blanks and closing
    // hashes.
    const std::vector<Case> cases = {
        {"# Title", HeadingSegment{1, "Title"}},
        {"#\tTitle", HeadingSegment{1, "Title"}},
        {"###### Six", HeadingSegment{6, "Six"}},
        {"## \t  Spaced  words ", HeadingSegment{2, "Spaced  words "}},
        {"## Closing ##", HeadingSegment{2, "Closing ##"}},
        {"#   ", HeadingSegment{1, ""}},
        {"####### Seven", std::nullopt},
        {"#Title", std::nullopt},
        {"####", std::nullopt},
        {"#", std::nullopt},
        {" # Indented", std::nullopt},
        {"", std::nullopt},
        {"text # not", std::nullopt},
        // A blank carrying a combining mark is a different character.
        {QString("# ") + QChar(0x0301) + "x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResponseRenderer::parseHeadingLine(c.line), c.expected) << c.line.toStdString();
    }
}

TEST_F(ResponseRendererTest, RemovesHeadingMarkersLineByLine) {
    // Only heading lines lose their markers, and "body # x" stays. "#   " becomes an empty line
    // plus a level-1 segment with empty text.
    const auto removal = ResponseRenderer::removingHeadingMarkers("# A\nbody # x\n\n## B\n#   \n");
    EXPECT_EQ(removal.markdown, "A\nbody # x\n\nB\n\n");
    EXPECT_EQ(removal.segments, (std::vector<HeadingSegment>{HeadingSegment{1, "A"}, HeadingSegment{2, "B"},
                                                             HeadingSegment{1, ""}}));

    // Lines ended by CR LF are lines too; the CR stays.
    const auto crlf = ResponseRenderer::removingHeadingMarkers("# A\r\nbody\r\n## B");
    EXPECT_EQ(crlf.markdown, "A\r\nbody\r\nB");
    EXPECT_EQ(crlf.segments, (std::vector<HeadingSegment>{HeadingSegment{1, "A"}, HeadingSegment{2, "B"}}));
}

TEST_F(ResponseRendererTest, RendersInlineMarkdownKeepingWhiteSpace) {
    struct Case {
        QString markdown;
        QString text;
    };
    const std::vector<Case> cases = {
        {"", ""},
        // No marker: the parser is skipped, so links and entities stay as typed.
        {"See [docs](https://example.com) &amp; more\n\n  indented",
         "See [docs](https://example.com) &amp; more\n\n  indented"},
        // One marker anywhere sends the whole text through the parser.
        {"See [docs](https://example.com) &amp; more *", "See docs & more *"},
        {"**bold** and *it* and `code`", "bold and it and code"},
        // Block syntax stays literal; blank lines, indentation and trailing blanks stay.
        {"- item *one*\n\n    indented   \n> quote\n1. x\n```\n---\nTitle\n===",
         "- item one\n\n    indented   \n> quote\n1. x\n```\n---\nTitle\n==="},
        {"a  \nb *c*\\\nd", "a  \nb c\\\nd"},
        {"*a\nb*", "a\nb"},
        {"`a\nb` _x_", "a\nb x"},
        {"\\*not\\* _x_", "*not* x"},
        {"a\r\n*b*\rc", "a\nb\nc"},
        {"no markers\r\nCR LF\rCR", "no markers\nCR LF\nCR"},
        {"<span>*x*</span>", "<span>x</span>"},
        {"tab\there *x*\t", "tab\there x\t"},
        // Figure spaces in the answer itself survive the parser's own use of white space.
        {QString("a") + QChar(0x2007) + "b _x_\n" + QChar(0x2007),
         QString("a") + QChar(0x2007) + "b x\n" + QChar(0x2007)},
    };
    // Only the plain text is compared here. Format ranges are checked separately.
    for (const Case& c : cases) {
        EXPECT_EQ(ResponseRenderer::renderMarkdown(c.markdown).text, c.text) << c.markdown.toStdString();
    }
}

TEST_F(ResponseRendererTest, StylesInlineRuns) {
    // Text with no markers skips the parser, so it carries no format ranges at all.
    const RenderedResponse plain = ResponseRenderer::renderMarkdown("no markers at all");
    EXPECT_TRUE(plain.formats.isEmpty());

    const RenderedResponse styled =
        ResponseRenderer::renderMarkdown("**bold** *it* `code` [docs](https://example.com) x");
    // Positions in "bold it code docs x": bold at 0, it at 5, code at 8, docs at 13, plain x at
    // 18.
    ASSERT_EQ(styled.text, "bold it code docs x");
    EXPECT_EQ(formatAt(styled, 0).fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(styled, 5).fontItalic());
    EXPECT_TRUE(formatAt(styled, 8).fontFixedPitch());
    EXPECT_EQ(formatAt(styled, 13).anchorHref(), "https://example.com");
    EXPECT_EQ(formatAt(styled, 18), QTextCharFormat());
    // Only web and mail links become links.
    const RenderedResponse links = ResponseRenderer::renderMarkdown(
        "[a](javascript:alert(1)) [b](file:///etc/passwd) <mailto:x@example.com> [c](HTTP://example.com) *");
    EXPECT_EQ(links.text, "a b mailto:x@example.com c *");
    EXPECT_EQ(formatAt(links, 0), QTextCharFormat());
    EXPECT_EQ(formatAt(links, 2), QTextCharFormat());
    EXPECT_EQ(formatAt(links, 4).anchorHref(), "mailto:x@example.com");
    EXPECT_EQ(formatAt(links, 25).anchorHref(), "HTTP://example.com");

    // Runs are exact: the spaces between styled words stay plain.
    EXPECT_EQ(formatAt(styled, 4), QTextCharFormat());
    EXPECT_EQ(formatAt(styled, 7), QTextCharFormat());
}

TEST_F(ResponseRendererTest, EnlargesHeadings) {
    // "Title" occupies 0–4, and position 5 is the line break, which stays body-sized. Level 1 is
    // 1.56 times the 14 px base, with demi-bold weight.
    const RenderedResponse one = ResponseRenderer::renderMarkdown("# Title\nBody");
    EXPECT_EQ(one.text, "Title\nBody");
    EXPECT_EQ(headingLevelAt(one, 0), 1);
    EXPECT_EQ(headingLevelAt(one, 4), 1);
    EXPECT_EQ(headingLevelAt(one, 5), 0);
    EXPECT_EQ(formatAt(one, 0).fontWeight(), QFont::DemiBold);
    EXPECT_NEAR(pixelSizeOf(formatAt(one, 0)), 14 * 1.56, 0.01);

    EXPECT_EQ(headingLevelAt(ResponseRenderer::renderMarkdown("#\tTab"), 0), 1);
    EXPECT_EQ(headingLevelAt(ResponseRenderer::renderMarkdown("###### Six"), 0), 6);
    EXPECT_EQ(headingLevelAt(ResponseRenderer::renderMarkdown("### Three"), 0), 3);

    // Not headings: the line reaches the inline parser unchanged.
    for (const QString& line :
         {QString("####### Seven"), QString("#Word"), QString("####"), QString(" # Indented")}) {
        const RenderedResponse rendered = ResponseRenderer::renderMarkdown(line);
        EXPECT_EQ(rendered.text, line);
        EXPECT_TRUE(rendered.formats.isEmpty()) << line.toStdString();
    }

    // An empty heading leaves an empty line and changes no font.
    const RenderedResponse empty = ResponseRenderer::renderMarkdown("#   \nx *y*");
    EXPECT_EQ(empty.text, "\nx y");
    EXPECT_EQ(headingLevelAt(empty, 0), 0);
    EXPECT_EQ(headingLevelAt(empty, 1), 0);

    // A heading with strong emphasis is found by its rendered characters and keeps the bold run.
    const RenderedResponse strong = ResponseRenderer::renderMarkdown("## A **big** deal\nbig");
    EXPECT_EQ(strong.text, "A big deal\nbig");
    EXPECT_EQ(headingLevelAt(strong, 0), 2);
    EXPECT_EQ(headingLevelAt(strong, 2), 2);
    EXPECT_EQ(formatAt(strong, 2).fontWeight(), QFont::Bold);
    EXPECT_EQ(headingLevelAt(strong, 9), 2);
    EXPECT_EQ(headingLevelAt(strong, 11), 0);

    // CR LF line endings: the heading is found and line breaks come back as line feeds.
    const RenderedResponse crlf = ResponseRenderer::renderMarkdown("# Title\r\nBody *x*");
    EXPECT_EQ(crlf.text, "Title\nBody x");
    EXPECT_EQ(headingLevelAt(crlf, 0), 1);
    EXPECT_EQ(headingLevelAt(crlf, 6), 0);
}

TEST_F(ResponseRendererTest, MatchesHeadingsInOrder) {
    // Two headings with the same text: each takes the first occurrence after the previous match.
    const RenderedResponse same = ResponseRenderer::renderMarkdown("# Same\ntext\n## Same");
    EXPECT_EQ(same.text, "Same\ntext\nSame");
    EXPECT_EQ(headingLevelAt(same, 0), 1);
    EXPECT_EQ(headingLevelAt(same, 5), 0);
    EXPECT_EQ(headingLevelAt(same, 10), 2);

    // A heading whose text also occurs in the body before it enlarges that earlier occurrence.
    const RenderedResponse earlier = ResponseRenderer::renderMarkdown("# One\nTwo words\n# Two");
    EXPECT_EQ(earlier.text, "One\nTwo words\nTwo");
    EXPECT_EQ(headingLevelAt(earlier, 4), 1);
    EXPECT_EQ(headingLevelAt(earlier, 14), 0);
}

TEST_F(ResponseRendererTest, RejectedMarkdownRendersAsMarkerStrippedPlainText) {
    // Text the parser cannot read back unchanged: it holds every one of the parser's reserved
    // blanks, or a NUL character.
    const QString reserved = "# Title\n*a* " + allSentinelCandidates();
    // In the fallback only heading markers are removed. Inline markers such as `*a*` stay literal
    // and no formats are produced.
    const RenderedResponse rejected = ResponseRenderer::renderMarkdown(reserved);
    EXPECT_EQ(rejected.text, "Title\n*a* " + allSentinelCandidates());
    EXPECT_TRUE(rejected.formats.isEmpty());

    const QString withNul = QString("## T\n**b**") + QChar(u'\0');
    const RenderedResponse nul = ResponseRenderer::renderMarkdown(withNul);
    EXPECT_EQ(nul.text, QString("T\n**b**") + QChar(u'\0'));
    EXPECT_TRUE(nul.formats.isEmpty());
}

TEST_F(ResponseRendererTest, MeasuresWholeGrowingHeights) {
    const qreal width = 608;
    // An empty response, or any width of zero or less, measures 0.
    EXPECT_EQ(ResponseRenderer::measuredResponseHeight({}, width), 0);
    const RenderedResponse line = ResponseRenderer::renderMarkdown("One line");
    EXPECT_EQ(ResponseRenderer::measuredResponseHeight(line, 0), 0);
    EXPECT_EQ(ResponseRenderer::measuredResponseHeight(line, -5), 0);

    qreal previous = 0;
    QString text;
    for (int lines = 1; lines <= 5; ++lines) {
        // Each step appends a line with an emphasized number. Every height must be a whole number
        // and strictly taller than the one before.
        text += (lines > 1 ? "\nline *" : "line *") + QString::number(lines) + "*";
        const qreal height =
            ResponseRenderer::measuredResponseHeight(ResponseRenderer::renderMarkdown(text), width);
        EXPECT_EQ(height, std::floor(height));
        EXPECT_GT(height, previous) << lines;
        previous = height;
    }

    // A heading is taller than the same words as body text.
    const qreal body =
        ResponseRenderer::measuredResponseHeight(ResponseRenderer::renderMarkdown("Title"), width);
    const qreal heading =
        ResponseRenderer::measuredResponseHeight(ResponseRenderer::renderMarkdown("# Title"), width);
    EXPECT_GT(heading, body);

    // Wrapping: at word boundaries, and inside a word that does not fit the width.
    const RenderedResponse words = ResponseRenderer::renderMarkdown(QString("word ").repeated(200));
    // At 200 px the same 200 words wrap onto more lines than at 608.
    EXPECT_GT(ResponseRenderer::measuredResponseHeight(words, 200),
              ResponseRenderer::measuredResponseHeight(words, width));
    const RenderedResponse longWord = ResponseRenderer::renderMarkdown(QString("x").repeated(300));
    // 300 unbroken characters at 100 px must break inside the word, giving more than three body
    // lines.
    EXPECT_GT(ResponseRenderer::measuredResponseHeight(longWord, 100), body * 3);

    // CR LF is one line break.
    EXPECT_EQ(ResponseRenderer::measuredResponseHeight(ResponseRenderer::renderMarkdown("a\r\nb"), width),
              ResponseRenderer::measuredResponseHeight(ResponseRenderer::renderMarkdown("a\nb"), width));
}

TEST_F(ResponseRendererTest, FillsTheDocumentThatIsShown) {
    QTextDocument document;
    // The CR LF becomes a line feed, which gives three blocks. The document has no margin, a 14 px
    // default font, and wraps anywhere when a word does not fit.
    ResponseRenderer::fillDocument(document,
                                   ResponseRenderer::renderMarkdown("# Head\nsome **bold**\r\nend"));
    EXPECT_EQ(document.toPlainText(), "Head\nsome bold\nend");
    EXPECT_EQ(document.blockCount(), 3);
    EXPECT_EQ(document.documentMargin(), 0);
    EXPECT_EQ(document.defaultTextOption().wrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(QFontInfo(document.defaultFont()).pixelSize(), 14);
    QTextCursor cursor(document.findBlockByNumber(0));
    cursor.movePosition(QTextCursor::Right);
    EXPECT_NEAR(pixelSizeOf(cursor.charFormat()), 14 * 1.56, 0.01);
    QTextCursor bold(document.findBlockByNumber(1));
    // A cursor reports the format of the character before it. Seven steps into "some bold" lands
    // inside "bold".
    bold.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 7);
    EXPECT_EQ(bold.charFormat().fontWeight(), QFont::Bold);

    // Refilling replaces the content.
    ResponseRenderer::fillDocument(document, ResponseRenderer::renderMarkdown("plain"));
    EXPECT_EQ(document.toPlainText(), "plain");
}

TEST_F(ResponseRendererTest, UpdatesDocumentsFromTheFirstDifference) {
    // A streamed answer: growing text, a heading that appears, a word that turns bold once its
    // closing marker arrives, and a new request that starts over.
    const std::vector<QString> stream = {
        "Intro",
        "Intro line\nsecond",
        "Intro line\nsecond\n# Hea",
        "Intro line\nsecond\n# Heading\nbody **bo",
        "Intro line\nsecond\n# Heading\nbody **bold** end",
        "Intro line\nsecond\n# Heading\nbody **bold** end\n\n## Intro",
        "Other",
        "",
        "Fresh *start*",
    };
    QTextDocument incremental;
    ResponseRenderer::fillDocument(incremental, {});
    RenderedResponse shown;
    // One measurement object is reused across the whole stream.
    Vellicor::ResponseMeasurement measurement;
    for (const QString& text : stream) {
        SCOPED_TRACE(text.toStdString());
        const RenderedResponse next = ResponseRenderer::renderMarkdown(text);
        // The update is given the previously shown rendering and the next one. Its result must
        // match a fresh fill exactly, in raw text and in each block's format runs and fonts.
        ResponseRenderer::updateDocument(incremental, shown, next);
        shown = next;

        QTextDocument full;
        ResponseRenderer::fillDocument(full, next);
        ASSERT_EQ(incremental.toRawText(), full.toRawText());
        for (QTextBlock a = incremental.begin(), b = full.begin(); a.isValid() && b.isValid();
             a = a.next(), b = b.next()) {
            const QList<QTextLayout::FormatRange> left = a.textFormats();
            const QList<QTextLayout::FormatRange> right = b.textFormats();
            ASSERT_EQ(left.size(), right.size());
            for (qsizetype i = 0; i < left.size(); ++i) {
                EXPECT_EQ(left[i].start, right[i].start);
                EXPECT_EQ(left[i].length, right[i].length);
                EXPECT_EQ(left[i].format.font(), right[i].format.font());
            }
        }
        // The widths alternate at every step, so a height remembered for one width must not be
        // returned for the other.
        EXPECT_EQ(measurement.measure(next, 608), ResponseRenderer::measuredResponseHeight(next, 608));
        EXPECT_EQ(measurement.measure(next, 200), ResponseRenderer::measuredResponseHeight(next, 200));
    }
}

TEST_F(ResponseRendererTest, AvailableHeightIsHalfTheScreenLessTheChrome) {
    // Without a screen the budget is 400 less the chrome, floored at 0: 100 gives 300 and 500
    // gives 0.
    EXPECT_EQ(ResponseRenderer::availableHeight(nullptr, 100), 300);
    EXPECT_EQ(ResponseRenderer::availableHeight(nullptr, 500), 0);
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(ResponseRenderer::availableHeight(screen, 10), screen->availableGeometry().height() / 2.0 - 10);
}

// The pin: a fake measurement makes the heights known.
class ResponseRenderingStateTest : public ResponseRendererTest {
protected:
    // The fake measurer counts its calls, records the width it was given, and returns 40 px per
    // line, so "1\n2\n3" measures 120.
    ResponseRenderingState state{[this](const RenderedResponse& rendered, qreal width) {
        ++measurements;
        lastWidth = width;
        return static_cast<qreal>(rendered.text.count(u'\n') + 1) * 40;
    }};
    int measurements = 0;
    qreal lastWidth = -1;
};

TEST_F(ResponseRenderingStateTest, RefreshesOnlyWhenTheTextChanges) {
    // Returns true only when the source text changes. The same text again neither re-renders nor
    // re-measures, so there is one measurement.
    EXPECT_FALSE(state.refreshRenderedResponseIfNeeded("", false, 300, 608)); // initial text is empty
    EXPECT_TRUE(state.refreshRenderedResponseIfNeeded("a *b*", false, 300, 608));
    EXPECT_EQ(state.renderedResponseSource(), "a *b*");
    EXPECT_EQ(state.renderedResponse().text, "a b");
    EXPECT_EQ(state.renderedResponseHeight(), 40);
    EXPECT_EQ(lastWidth, 608);
    EXPECT_FALSE(state.refreshRenderedResponseIfNeeded("a *b*", false, 300, 608));
    EXPECT_EQ(measurements, 1);

    // A negative width reaches the measurer as 0.
    EXPECT_TRUE(state.refreshRenderedResponseIfNeeded("x", false, 300, -3));
    EXPECT_EQ(lastWidth, 0);

    // An empty text resets the height to 0 without measuring, so the count stays at 2.
    EXPECT_TRUE(state.refreshRenderedResponseIfNeeded("", false, 300, 608));
    EXPECT_EQ(state.renderedResponseHeight(), 0);
    EXPECT_TRUE(state.renderedResponse().isEmpty());
    EXPECT_EQ(measurements, 2);
}

TEST_F(ResponseRenderingStateTest, PinsAStreamedAnswerAtTheAvailableHeight) {
    const qreal available = 100;
    // While streaming, heights of 40 and then 80 stay under the 100 px budget.
    state.refreshRenderedResponseIfNeeded("1", true, available, 608);
    EXPECT_EQ(state.renderedResponseHeight(), 40);
    state.refreshRenderedResponseIfNeeded("1\n2", true, available, 608);
    EXPECT_EQ(state.renderedResponseHeight(), 80);
    EXPECT_FALSE(state.streamedResponseReachedVisibleLimit());

    // The first height that reaches the space available pins it.
    state.refreshRenderedResponseIfNeeded("1\n2\n3", true, available, 608);
    EXPECT_EQ(state.renderedResponseHeight(), available);
    EXPECT_TRUE(state.streamedResponseReachedVisibleLimit());
    EXPECT_EQ(measurements, 3);

    // Later partial answers are rendered but not measured.
    state.refreshRenderedResponseIfNeeded("1\n2\n3\n4", true, 90, 608);
    EXPECT_EQ(state.renderedResponseHeight(), 90);
    EXPECT_EQ(state.renderedResponse().text, "1\n2\n3\n4");
    EXPECT_EQ(measurements, 3);

    // The request ends without a new text: the pin stays until the next change.
    EXPECT_FALSE(state.refreshRenderedResponseIfNeeded("1\n2\n3\n4", false, 90, 608));
    EXPECT_TRUE(state.streamedResponseReachedVisibleLimit());
    // The text changes with streaming off, which clears the pin and measures 5 × 40 = 200.
    state.refreshRenderedResponseIfNeeded("1\n2\n3\n4\n5", false, 90, 608);
    EXPECT_FALSE(state.streamedResponseReachedVisibleLimit());
    EXPECT_EQ(state.renderedResponseHeight(), 200);
    EXPECT_EQ(measurements, 4);

    // A new request clears the text first, which resets the pin.
    state.refreshRenderedResponseIfNeeded("1\n2\n3", true, available, 608);
    EXPECT_TRUE(state.streamedResponseReachedVisibleLimit());
    state.refreshRenderedResponseIfNeeded("", true, available, 608);
    EXPECT_FALSE(state.streamedResponseReachedVisibleLimit());
    state.refreshRenderedResponseIfNeeded("1", true, available, 608);
    EXPECT_EQ(state.renderedResponseHeight(), 40);
}

} // namespace
