#include "Vellicor/Panel/InlineMarkdown.h"

#include <algorithm>
#include <cmark.h>
#include <memory>

namespace Vellicor {

namespace {

// cmark parses blocks before inlines. Wrapping every line in a character that cmark counts as
// Unicode white space but not as indentation turns the whole text into one paragraph: no line
// is blank, no line starts a block, and no leading or trailing white space is stripped, while
// the wrapped line still looks like a line start or end to the emphasis rules. The character
// must not occur in the text, so that removing it afterwards restores the text exactly.
constexpr char16_t sentinelCandidates[] = {0x2007, 0x2008, 0x2009, 0x200A, 0x2000, 0x2001, 0x2002, 0x2003,
                                           0x2004, 0x2005, 0x2006, 0x202F, 0x205F, 0x3000, 0x1680};

std::optional<QChar> pickSentinel(const QString& text) {
    for (char16_t candidate : sentinelCandidates) {
        if (!text.contains(QChar(candidate))) {
            return QChar(candidate);
        }
    }
    return std::nullopt;
}

// Each line (ended by LF, CR LF or CR) becomes sentinel + line + sentinel, joined with LF.
QByteArray neutralisedSource(const QString& text, QChar sentinel) {
    QString out;
    out.reserve(text.size() + text.size() / 16 + 8);
    qsizetype lineStart = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar ch = text[i];
        if (ch != u'\n' && ch != u'\r') {
            continue;
        }
        out += sentinel;
        out += QStringView(text).sliced(lineStart, i - lineStart);
        out += sentinel;
        out += u'\n';
        if (ch == u'\r' && i + 1 < size && text[i + 1] == u'\n') {
            ++i;
        }
        lineStart = i + 1;
    }
    out += sentinel;
    out += QStringView(text).sliced(lineStart);
    out += sentinel;
    return out.toUtf8();
}

// Answers are outside input: only web and mail links become links; others show as their text.
QString safeLinkDestination(const char* utf8) {
    const QString url = QString::fromUtf8(utf8);
    for (QLatin1StringView scheme :
         {QLatin1StringView("https:"), QLatin1StringView("http:"), QLatin1StringView("mailto:")}) {
        if (url.startsWith(scheme, Qt::CaseInsensitive)) {
            return url;
        }
    }
    return {};
}

struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterDeleter {
    void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

class RunBuilder {
public:
    explicit RunBuilder(QChar sentinel) : sentinel_(sentinel) {}

    void appendLiteral(const char* utf8, const InlineStyle& style) {
        QString fragment = QString::fromUtf8(utf8);
        fragment.remove(sentinel_);
        append(fragment, style);
    }

    // A line break inside a code span arrives as sentinel, space, sentinel; inside raw HTML
    // as sentinel, line feed, sentinel.
    void appendWithBreaks(const char* utf8, QChar breakMark, const InlineStyle& style) {
        QString fragment = QString::fromUtf8(utf8);
        const QString lineBreak = QString(sentinel_) + breakMark + sentinel_;
        fragment.replace(lineBreak, QStringLiteral("\n"));
        fragment.remove(sentinel_);
        append(fragment, style);
    }

    void append(const QString& fragment, const InlineStyle& style) {
        if (fragment.isEmpty()) {
            return;
        }
        if (!result_.runs.empty() && result_.runs.back().style == style) {
            result_.runs.back().length += fragment.size();
        } else {
            result_.runs.push_back(StyledRun{result_.text.size(), fragment.size(), style});
        }
        result_.text += fragment;
    }

    StyledText take() { return std::move(result_); }

private:
    QChar sentinel_;
    StyledText result_;
};

void mergeEqualNeighbours(std::vector<StyledRun>& runs) {
    if (runs.empty()) {
        return;
    }
    std::size_t kept = 0;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].style == runs[kept].style) {
            runs[kept].length += runs[i].length;
        } else {
            runs[++kept] = std::move(runs[i]);
        }
    }
    runs.resize(kept + 1);
}

// Splits the run containing position (strictly inside it) in two; returns the index of the
// run that starts at position.
std::size_t splitAt(std::vector<StyledRun>& runs, qsizetype position) {
    auto it = std::upper_bound(runs.begin(), runs.end(), position,
                               [](qsizetype value, const StyledRun& run) { return value < run.start; });
    // it points past the run whose start <= position.
    std::size_t index = static_cast<std::size_t>(std::distance(runs.begin(), it)) - 1;
    StyledRun& run = runs[index];
    if (run.start == position) {
        return index;
    }
    StyledRun tail{position, run.start + run.length - position, run.style};
    run.length = position - run.start;
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(tail));
    return index + 1;
}

} // namespace

std::optional<StyledText> parseInlineMarkdown(const QString& markdown) {
    if (markdown.contains(QChar(u'\0'))) {
        return std::nullopt; // cmark would turn it into U+FFFD and change the text
    }
    const std::optional<QChar> sentinel = pickSentinel(markdown);
    if (!sentinel) {
        return std::nullopt;
    }
    const QByteArray source = neutralisedSource(markdown, *sentinel);
    std::unique_ptr<cmark_node, NodeDeleter> document(
        cmark_parse_document(source.constData(), static_cast<size_t>(source.size()), CMARK_OPT_DEFAULT));
    if (!document) {
        return std::nullopt;
    }
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(document.get()));
    if (!iter) {
        return std::nullopt;
    }

    RunBuilder builder(*sentinel);
    std::vector<InlineStyle> styles{InlineStyle{}};
    int paragraphs = 0;
    for (cmark_event_type event; (event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        const bool entering = event == CMARK_EVENT_ENTER;
        const InlineStyle& current = styles.back();
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT:
            break;
        case CMARK_NODE_PARAGRAPH:
            // The neutralised source always forms exactly one paragraph; anything else means
            // the text was not read the way it is shown.
            if (entering && ++paragraphs > 1) {
                return std::nullopt;
            }
            break;
        case CMARK_NODE_TEXT:
            builder.appendLiteral(cmark_node_get_literal(node), current);
            break;
        case CMARK_NODE_CODE: {
            InlineStyle code = current;
            code.code = true;
            builder.appendWithBreaks(cmark_node_get_literal(node), u' ', code);
            break;
        }
        case CMARK_NODE_HTML_INLINE:
            builder.appendWithBreaks(cmark_node_get_literal(node), u'\n', current);
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            builder.append(QStringLiteral("\n"), current);
            break;
        case CMARK_NODE_EMPH:
        case CMARK_NODE_STRONG:
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE: {
            if (!entering) {
                styles.pop_back();
                break;
            }
            InlineStyle nested = current;
            const cmark_node_type type = cmark_node_get_type(node);
            if (type == CMARK_NODE_EMPH) {
                nested.emphasis = true;
            } else if (type == CMARK_NODE_STRONG) {
                nested.strong = true;
            } else if (type == CMARK_NODE_LINK) {
                nested.link = safeLinkDestination(cmark_node_get_url(node));
            }
            // An image shows its description as text.
            styles.push_back(std::move(nested));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    if (paragraphs != 1) {
        return std::nullopt;
    }
    return builder.take();
}

void applyHeadingLevel(StyledText& styled, qsizetype start, qsizetype length, int level) {
    if (length <= 0 || start < 0 || start + length > styled.text.size() || styled.runs.empty()) {
        return;
    }
    const qsizetype end = start + length;
    std::size_t first = splitAt(styled.runs, start);
    if (end < styled.text.size()) {
        splitAt(styled.runs, end);
    }
    for (std::size_t i = first; i < styled.runs.size() && styled.runs[i].start < end; ++i) {
        styled.runs[i].style.headingLevel = level;
    }
    mergeEqualNeighbours(styled.runs);
}

} // namespace Vellicor
