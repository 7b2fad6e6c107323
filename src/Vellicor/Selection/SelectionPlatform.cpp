#include "Vellicor/Selection/SelectionPlatform.h"

#include <QString>
#include <QTextDocumentFragment>
#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

namespace Vellicor {

// Pid 0 is labelled without asking the inspector. For example, pid 42 running /usr/bin/foo gives
// "pid=42 bundle=foo", and a running process with no known path ends in "unknown".
std::string appDescriptor(const Platform::ProcessInspector& processes, std::int32_t pid) {
    if (pid == 0) {
        return "pid=0";
    }
    const std::string prefix = "pid=" + std::to_string(pid) + " bundle=";
    if (!processes.isRunning(pid)) {
        return prefix + "unresolved";
    }
    auto executable = processes.executablePath(pid);
    return prefix + (executable ? executable->filename().string() : std::string("unknown"));
}

namespace {

// Absent bytes stay absent, while present bytes, even an empty buffer, are decoded as UTF-8.
std::optional<std::string> decodedText(const std::optional<Platform::ClipboardBytes>& bytes) {
    if (!bytes) {
        return std::nullopt;
    }
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes->data()),
                             static_cast<qsizetype>(bytes->size()))
        .toStdString();
}

} // namespace

std::optional<std::string> readClipboardString(Platform::Clipboard& clipboard, const std::string& sentinel) {
    // Text from text() is returned as given, even when empty; the byte formats are read only when
    // text() yields nothing.
    if (auto text = clipboard.text()) {
        if (*text == sentinel) {
            return std::nullopt;
        }
        return text;
    }
    // The charset-tagged format is tried first, and an empty decode moves on to the next format.
    for (const char* format : {"text/plain;charset=utf-8", "text/plain"}) {
        auto text = decodedText(clipboard.data(format));
        if (text && !text->empty()) {
            if (*text == sentinel) {
                return std::nullopt;
            }
            return text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> readClipboardRichString(Platform::Clipboard& clipboard,
                                                   const std::string& sentinel) {
    std::optional<std::string> found;
    // The first RTF format that gives non-empty plain text wins, and HTML is read only when none
    // does.
    for (const char* format : {"text/rtf", "application/rtf", "text/richtext"}) {
        if (auto rtf = decodedText(clipboard.data(format))) {
            std::string plain = plainTextFromRtf(*rtf);
            if (!plain.empty()) {
                found = plain;
                break;
            }
        }
    }
    if (!found) {
        if (auto html = decodedText(clipboard.data("text/html"))) {
            std::string plain =
                QTextDocumentFragment::fromHtml(QString::fromStdString(*html)).toPlainText().toStdString();
            if (!plain.empty()) {
                found = plain;
            }
        }
    }
    // The sentinel is checked once, after both sources, so a sentinel found in RTF does not fall
    // through to HTML.
    if (found && *found == sentinel) {
        return std::nullopt;
    }
    return found;
}

std::string plainTextFromRtf(const std::string& rtf) {
    // Groups that hold document data rather than text.
    static const std::set<QString> skippedDestinations{"fonttbl",
                                                       "colortbl",
                                                       "stylesheet",
                                                       "info",
                                                       "pict",
                                                       "header",
                                                       "footer",
                                                       "object",
                                                       "generator",
                                                       "listtable",
                                                       "listoverridetable",
                                                       "themedata",
                                                       "datastore",
                                                       "xmlnstbl"};
    QString out;
    // There is one flag per open group, and the bottom entry is the document level. A new group
    // copies its parent's flag, so a skipped destination also skips everything nested inside it.
    std::vector<bool> skipStack{false};
    int unicodeSkip = 1;
    int pendingSkip = 0;
    const std::size_t size = rtf.size();
    for (std::size_t i = 0; i < size;) {
        const char c = rtf[i];
        bool skipping = skipStack.back();
        if (c == '{') {
            skipStack.push_back(skipping);
            ++i;
            continue;
        }
        if (c == '}') {
            // A stray closing brace never pops the bottom entry, so back() always has an element.
            if (skipStack.size() > 1) {
                skipStack.pop_back();
            }
            ++i;
            continue;
        }
        if (c == '\\') {
            // A backslash as the last character ends the scan.
            if (i + 1 >= size) {
                break;
            }
            const char next = rtf[i + 1];
            if (next == '\\' || next == '{' || next == '}') {
                if (!skipping && pendingSkip == 0) {
                    out += QChar(next);
                } else if (pendingSkip > 0) {
                    --pendingSkip;
                }
                i += 2;
                continue;
            }
            // \* marks the current group as an ignorable destination, so the rest of the group is
            // skipped.
            if (next == '*') {
                skipStack.back() = true;
                i += 2;
                continue;
            }
            if (next == '\'') {
                // \'hh is one byte read as Latin-1, so \'e9 gives é. All four characters are
                // consumed even when skipped or cut short.
                if (i + 3 < size && !skipping) {
                    const int value =
                        static_cast<int>(std::strtol(rtf.substr(i + 2, 2).c_str(), nullptr, 16));
                    if (pendingSkip > 0) {
                        --pendingSkip;
                    } else {
                        out += QChar::fromLatin1(static_cast<char>(value));
                    }
                }
                i += 4;
                continue;
            }
            // Among the other control symbols only \~ produces text, a no-break space; the rest
            // are dropped.
            if (!std::isalpha(static_cast<unsigned char>(next))) {
                if (next == '~' && !skipping) {
                    out += QChar(0x00A0);
                }
                i += 2;
                continue;
            }
            std::size_t j = i + 1;
            while (j < size && std::isalpha(static_cast<unsigned char>(rtf[j]))) {
                ++j;
            }
            const std::string word = rtf.substr(i + 1, j - i - 1);
            std::string number;
            if (j < size && (rtf[j] == '-' || std::isdigit(static_cast<unsigned char>(rtf[j])))) {
                std::size_t k = j + 1;
                while (k < size && std::isdigit(static_cast<unsigned char>(rtf[k]))) {
                    ++k;
                }
                number = rtf.substr(j, k - j);
                j = k;
            }
            if (j < size && rtf[j] == ' ') {
                ++j;
            }
            i = j;
            // A listed destination word marks its enclosing group as skipped and emits nothing.
            if (skippedDestinations.count(QString::fromStdString(word)) != 0) {
                skipStack.back() = true;
                continue;
            }
            if (skipping) {
                continue;
            }
            // Only these words produce text or change state; any other control word is dropped.
            if (word == "par" || word == "line" || word == "sect" || word == "page") {
                out += '\n';
            } else if (word == "tab") {
                out += '\t';
            } else if (word == "uc" && !number.empty()) {
                unicodeSkip = static_cast<int>(std::strtol(number.c_str(), nullptr, 10));
            } else if (word == "u" && !number.empty()) {
                int code = static_cast<int>(std::strtol(number.c_str(), nullptr, 10));
                if (code < 0) {
                    code += 65536;
                }
                out += QChar(static_cast<char16_t>(code));
                pendingSkip = unicodeSkip;
            }
            continue;
        }
        // Raw line breaks in the source are formatting, not text; only \par, \line, \sect and
        // \page make new lines.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (!skipping) {
            if (pendingSkip > 0) {
                --pendingSkip;
            } else {
                out += QChar::fromLatin1(c);
            }
        }
        ++i;
    }
    // Trailing newlines, such as those from a final \par, are removed.
    while (out.endsWith('\n')) {
        out.chop(1);
    }
    return out.toStdString();
}

} // namespace Vellicor
