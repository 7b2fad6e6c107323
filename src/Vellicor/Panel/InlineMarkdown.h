#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace Vellicor {

// How one run of an answer is drawn. Plain runs use the answer's base font.
struct InlineStyle {
    bool emphasis = false;
    bool strong = false;
    bool code = false;
    QString link;         // destination of an http, https or mailto link; empty otherwise
    int headingLevel = 0; // 1 to 6 inside a heading's text, 0 elsewhere

    bool isPlain() const { return *this == InlineStyle{}; }
    friend bool operator==(const InlineStyle&, const InlineStyle&) = default;
};

struct StyledRun {
    qsizetype start = 0;
    qsizetype length = 0;
    InlineStyle style;
    friend bool operator==(const StyledRun&, const StyledRun&) = default;
};

// Text with runs that cover it from start to end, in order, without gaps; adjacent runs differ.
struct StyledText {
    QString text;
    std::vector<StyledRun> runs;
};

// Interprets the inline syntax of CommonMark (emphasis, strong emphasis, code spans, links,
// autolinks, escapes, entities; links of other schemes show as plain text) over the whole text as one
// paragraph, keeping every line break and all white space as written; block syntax (lists, quotes, headings,
// fences, indented code, blank lines) stays literal text. Line breaks come back as "\n". Returns nothing for
// text the parser rejects.
std::optional<StyledText> parseInlineMarkdown(const QString& markdown);

// Sets headingLevel on [start, start + length), splitting runs at the ends and merging equal
// neighbours. The range must lie inside the text.
void applyHeadingLevel(StyledText& styled, qsizetype start, qsizetype length, int level);

} // namespace Vellicor
