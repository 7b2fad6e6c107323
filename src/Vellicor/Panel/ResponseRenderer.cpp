/*
 * Turns a markdown response into plain text plus format ranges for a QTextDocument. Heading
 * markers are stripped line by line first, the rest goes through parseInlineMarkdown, and heading
 * levels are put back by finding each heading's text in the parsed result. Text without any marker
 * character skips parsing. updateDocument rewrites a document only from the first difference, and
 * ResponseMeasurement keeps one document to measure successive renderings that way.
 * ResponseRenderingState re-renders only when the source text changes, and pins the height at the
 * available height once a streaming response reaches it.
 */
#include "Vellicor/Panel/ResponseRenderer.h"

#include "Vellicor/Panel/InlineMarkdown.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cmath>

namespace Vellicor {

namespace {

// Fonts are sized in device-independent pixels; fractional heading sizes need a point size,
// converted with the resolution Qt uses for fonts.
qreal pixelsToPoints(qreal pixels) {
    qreal dpi = 96;
    if (!QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            dpi = qRound(screen->logicalDotsPerInchY());
        }
    }
    // Using the same rounded DPI as Qt's fonts: at 96 DPI, 16 pixels become 12 points.
    return pixels * 72.0 / dpi;
}

QFont uiFont(qreal pixelSize, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    font.setPointSizeF(pixelsToPoints(pixelSize));
    font.setWeight(weight);
    // Clears any italic the application font carries, so only emphasis makes text italic.
    font.setItalic(false);
    return font;
}

bool isBlank(QStringView grapheme) {
    // Only a space or a tab counts as blank.
    return grapheme == u" " || grapheme == u"\t";
}

QTextCharFormat charFormat(const InlineStyle& style, const QStringList& fixedFamilies) {
    QTextCharFormat format;
    if (style.headingLevel > 0) {
        format.setFontPointSize(ResponseRenderer::headingFont(style.headingLevel).pointSizeF());
        format.setFontWeight(QFont::DemiBold);
    }
    if (style.strong) {
        // Set after the heading weight, so strong text inside a heading is Bold rather than
        // DemiBold.
        format.setFontWeight(QFont::Bold);
    }
    if (style.emphasis) {
        format.setFontItalic(true);
    }
    if (style.code) {
        format.setFontFamilies(fixedFamilies);
        format.setFontFixedPitch(true);
    }
    if (!style.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(style.link);
        format.setForeground(QColor::fromRgba(ResponseRenderer::linkColor));
    }
    return format;
}

RenderedResponse toRendered(StyledText styled) {
    RenderedResponse rendered;
    rendered.text = std::move(styled.text);
    const QStringList fixedFamilies = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
    for (const StyledRun& run : styled.runs) {
        // Plain runs produce no range. Because runs are ordered and do not overlap, the formats
        // stay sorted, as insertFrom and firstDifference need.
        if (!run.style.isPlain()) {
            rendered.formats.append({static_cast<int>(run.start), static_cast<int>(run.length),
                                     charFormat(run.style, fixedFamilies)});
        }
    }
    return rendered;
}

bool containsMarker(const QString& text) {
    // Any single marker character sends the text through the full parse.
    for (const QChar ch : text) {
        const char16_t unit = ch.unicode();
        if (std::find(ResponseRenderer::markdownMarkers.begin(), ResponseRenderer::markdownMarkers.end(),
                      unit) != ResponseRenderer::markdownMarkers.end()) {
            return true;
        }
    }
    return false;
}

QString withLineFeeds(QString text) {
    if (text.contains(u'\r')) {
        // CR LF is replaced first so it becomes one line feed, not two; then any lone CR becomes
        // one.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    return text;
}

// Inserts rendered.text from position `from` to its end with its formats.
void insertFrom(QTextCursor& cursor, const RenderedResponse& rendered, qsizetype from) {
    const QStringView text(rendered.text);
    const QTextCharFormat plain;
    qsizetype position = from;
    for (const QTextLayout::FormatRange& range : rendered.formats) {
        const qsizetype end = range.start + range.length;
        // Ranges ending at or before from were already inserted and are skipped. A range that
        // straddles from is inserted only from position onwards.
        if (end <= position) {
            continue;
        }
        if (range.start > position) {
            // The gap before a range is inserted with an empty format, as are any trailing
            // characters after the last range.
            cursor.insertText(text.sliced(position, range.start - position).toString(), plain);
            position = range.start;
        }
        cursor.insertText(text.sliced(position, end - position).toString(), range.format);
        position = end;
    }
    if (position < text.size()) {
        cursor.insertText(text.sliced(position).toString(), plain);
    }
}

// The first position at which the two renderings differ in a character or its format.
qsizetype firstDifference(const RenderedResponse& a, const RenderedResponse& b) {
    const qsizetype common = std::min(a.text.size(), b.text.size());
    // The first differing character within the common length, or that length when one text is a
    // prefix of the other.
    const auto mismatch = std::mismatch(a.text.cbegin(), a.text.cbegin() + common, b.text.cbegin());
    qsizetype position = mismatch.first - a.text.cbegin();
    auto left = a.formats.cbegin();
    auto right = b.formats.cbegin();
    while (left != a.formats.cend() && right != b.formats.cend() && *left == *right) {
        ++left;
        ++right;
    }
    if (left != a.formats.cend()) {
        // The start of the first unequal or extra format range can move the position earlier. For
        // example, texts "ab" and "ab" where only the second bolds [1, 2) differ at 1.
        position = std::min<qsizetype>(position, left->start);
    }
    if (right != b.formats.cend()) {
        position = std::min<qsizetype>(position, right->start);
    }
    return position;
}

} // namespace

QFont ResponseRenderer::baseFont() {
    return uiFont(basePixelSize(), QFont::Normal);
}

QFont ResponseRenderer::headingFont(int level) {
    // Levels outside 1..6 are clamped, so 0 gives the level-1 size and 9 the level-6 size.
    const int index = std::clamp(level, 1, 6) - 1;
    return uiFont(basePixelSize() * headingScaleFactors[static_cast<std::size_t>(index)], QFont::DemiBold);
}

std::optional<HeadingSegment> ResponseRenderer::parseHeadingLine(QStringView line) {
    if (line.size() < 2 || line.front() != u'#') {
        return std::nullopt;
    }
    // Whole user-perceived characters: a '#' or blank carrying a combining mark is neither.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype position = 0;
    auto nextCharacter = [&]() -> QStringView {
        const qsizetype next = finder.toNextBoundary();
        // Past the end this returns an empty view, which is neither '#' nor blank, so both loops
        // stop.
        if (next < 0) {
            return {};
        }
        QStringView character = line.sliced(position, next - position);
        return character;
    };
    int level = 0;
    QStringView character = nextCharacter();
    while (level < 6 && character == u"#") {
        ++level;
        position += character.size();
        character = nextCharacter();
    }
    if (level == 0 || !isBlank(character)) {
        // "#Title" fails here; "## Title" gives level 2 and "Title". "# " gives level 1 with empty
        // text, which renderMarkdown later skips.
        return std::nullopt; // also a line of markers only, and a seventh '#'
    }
    while (isBlank(character)) {
        position += character.size();
        character = nextCharacter();
    }
    return HeadingSegment{level, line.sliced(position).toString()};
}

HeadingRemoval ResponseRenderer::removingHeadingMarkers(const QString& text) {
    HeadingRemoval removal;
    // Without any '#', the text is returned as is with no segments.
    if (!text.contains(u'#')) {
        removal.markdown = text;
        return removal;
    }
    removal.markdown.reserve(text.size());
    bool firstLine = true;
    // Empty parts are kept, so the rejoined text has the same number of lines as the input.
    for (QStringView line : QStringView(text).tokenize(u'\n')) {
        if (!firstLine) {
            removal.markdown += u'\n';
        }
        firstLine = false;
        // A CR LF line ending is a line ending too; the CR stays in the text.
        const bool endsWithCarriageReturn = line.endsWith(u'\r');
        const QStringView body = endsWithCarriageReturn ? line.chopped(1) : line;
        if (std::optional<HeadingSegment> heading = parseHeadingLine(body)) {
            // The heading line is replaced by its text without markers. Segments follow the order
            // of the headings in the text.
            removal.markdown += heading->rawText;
            if (endsWithCarriageReturn) {
                removal.markdown += u'\r';
            }
            removal.segments.push_back(std::move(*heading));
        } else {
            removal.markdown += line;
        }
    }
    return removal;
}

RenderedResponse ResponseRenderer::renderMarkdown(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    if (!containsMarker(text)) {
        // Text without markers is returned unparsed, with CR line endings turned into LF.
        return RenderedResponse{withLineFeeds(text), {}};
    }
    HeadingRemoval removal = removingHeadingMarkers(text);
    std::optional<StyledText> parsed = parseInlineMarkdown(removal.markdown);
    if (!parsed) {
        // If the parser rejects the text, the heading-stripped text is shown plain.
        return RenderedResponse{withLineFeeds(std::move(removal.markdown)), {}};
    }
    if (removal.segments.empty() || parsed->text.isEmpty()) {
        return toRendered(std::move(*parsed));
    }
    qsizetype cursor = 0;
    for (const HeadingSegment& segment : removal.segments) {
        QString heading;
        if (!segment.rawText.isEmpty()) {
            std::optional<StyledText> headingParsed = parseInlineMarkdown(segment.rawText);
            // The heading is parsed alone to get its visible text without inline markers. If that
            // parse fails, the raw text is used.
            heading = headingParsed ? std::move(headingParsed->text) : segment.rawText;
        }
        if (heading.isEmpty()) {
            continue;
        }
        // Searching from cursor lets repeated headings match their occurrences in order. A heading
        // found only before cursor is styled there but does not move cursor.
        qsizetype found = parsed->text.indexOf(heading, cursor);
        if (found >= 0) {
            cursor = found + heading.size();
        } else {
            found = parsed->text.indexOf(heading);
            if (found < 0) {
                continue;
            }
        }
        applyHeadingLevel(*parsed, found, heading.size(), segment.level);
    }
    return toRendered(std::move(*parsed));
}

qreal ResponseRenderer::measuredResponseHeight(const RenderedResponse& rendered, qreal width) {
    // Non-positive and NaN widths both fail the test and give 0.
    if (!(width > 0) || rendered.isEmpty()) {
        return 0;
    }
    QTextDocument document;
    document.setTextWidth(width);
    fillDocument(document, rendered);
    return std::ceil(document.size().height());
}

void ResponseRenderer::fillDocument(QTextDocument& document, const RenderedResponse& rendered) {
    document.setUndoRedoEnabled(false);
    document.clear();
    document.setDefaultFont(baseFont());
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    // Long words without break points still wrap, at any character.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);

    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    insertFrom(cursor, rendered, 0);
    cursor.endEditBlock();
}

void ResponseRenderer::updateDocument(QTextDocument& document, const RenderedResponse& shown,
                                      const RenderedResponse& next) {
    const qsizetype from = firstDifference(shown, next);
    // Any difference at the start, or a document that does not hold shown (its count includes one
    // final paragraph separator), means a full refill.
    if (from == 0 || document.characterCount() != shown.text.size() + 1) {
        fillDocument(document, next);
        return;
    }
    // Identical renderings leave the document untouched.
    if (from == shown.text.size() && from == next.text.size()) {
        return;
    }
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(static_cast<int>(from));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // Everything from the first difference to the end is replaced with next's tail.
    cursor.removeSelectedText();
    insertFrom(cursor, next, from);
    cursor.endEditBlock();
}

ResponseMeasurement::ResponseMeasurement() : document_(std::make_unique<QTextDocument>()) {}

ResponseMeasurement::~ResponseMeasurement() = default;

qreal ResponseMeasurement::measure(const RenderedResponse& rendered, qreal width) {
    if (!(width > 0) || rendered.isEmpty()) {
        return 0;
    }
    // The text width is set only when it changes.
    if (width != width_) {
        document_->setTextWidth(width);
        width_ = width;
    }
    ResponseRenderer::updateDocument(*document_, contents_, rendered);
    // contents_ records what the document now holds, so the next call diffs against it.
    contents_ = rendered;
    return std::ceil(document_->size().height());
}

qreal ResponseRenderer::availableHeight(const QScreen* screen, qreal chromeHeight) {
    // Half the available screen height, or the fallback without a screen, minus the chrome, never
    // below 0.
    const qreal half = screen ? screen->availableGeometry().height() / 2.0 : fallbackScreenHalfHeight;
    return std::max<qreal>(half - chromeHeight, 0);
}

ResponseRenderingState::ResponseRenderingState()
    : ResponseRenderingState([measurement = std::make_shared<ResponseMeasurement>()](
                                 const RenderedResponse& rendered, qreal width) {
          return measurement->measure(rendered, width);
      }) {}

ResponseRenderingState::ResponseRenderingState(Measure measure) : measure_(std::move(measure)) {}

bool ResponseRenderingState::refreshRenderedResponseIfNeeded(const QString& responseText, bool isLoading,
                                                             qreal availableHeight, qreal width) {
    // Returns whether the state changed; the same source text recomputes nothing.
    if (responseText == renderedResponseSource_) {
        return false;
    }
    renderedResponseSource_ = responseText;
    renderedResponse_ = ResponseRenderer::renderMarkdown(responseText);
    if (responseText.isEmpty()) {
        renderedResponseHeight_ = 0;
        streamedResponseReachedVisibleLimit_ = false;
        return true;
    }
    if (!isLoading) {
        // A finished response always gets a full measurement.
        streamedResponseReachedVisibleLimit_ = false;
    }
    if (isLoading && streamedResponseReachedVisibleLimit_) {
        // While streaming past the limit, new text is not measured at all and the height stays
        // pinned.
        renderedResponseHeight_ = availableHeight;
        return true;
    }
    renderedResponseHeight_ = measure_(renderedResponse_, std::max<qreal>(width, 0));
    // Once the streamed text first reaches the available height, the height is pinned there and
    // the flag is set for later chunks.
    if (isLoading && availableHeight <= renderedResponseHeight_) {
        renderedResponseHeight_ = availableHeight;
        streamedResponseReachedVisibleLimit_ = true;
    }
    return true;
}

} // namespace Vellicor
