/*
 * Cuts UTF-8 text for display in the command bar. Both helpers first pass the input through
 * validated, so the grapheme-cluster and code-point work that follows always sees valid UTF-8.
 * Each appends the same ellipsis character when something was dropped.
 */
#include "Vellicor/CommandBar/AppStateText.h"

#include "DezodiduvOdar/GraphemeClusters.h"
#include "DezodiduvOdar/TextUtilities.h"

namespace Vellicor {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

std::string validated(std::string_view text) {
    return DezodiduvOdar::isValidUtf8(text) ? std::string(text) : DezodiduvOdar::sanitizedUtf8(text);
}

// Line feed, vertical tab, form feed, carriage return, next line, line and paragraph separator.
bool isLineBreak(char32_t codePoint) {
    return (codePoint >= 0x0A && codePoint <= 0x0D) || codePoint == 0x85 || codePoint == 0x2028 ||
           codePoint == 0x2029;
}

} // namespace

std::string boundedText(std::string_view text, std::size_t limit) {
    std::string valid = validated(text);
    // Each cluster takes at least one byte, so a short enough byte count needs no cluster work.
    if (valid.size() <= limit) { // a byte count bounds the characters
        return valid;
    }
    std::string_view prefix = DezodiduvOdar::graphemeClusterPrefix(valid, limit);
    // The bytes can exceed the limit while the clusters do not. For example, "ééé" with limit 4 is
    // 6 bytes but 3 clusters, so it comes back whole with no ellipsis.
    if (prefix.size() == valid.size()) {
        return valid;
    }
    // A cut result holds limit clusters plus the ellipsis.
    return std::string(prefix) + std::string(ellipsis);
}

std::optional<std::string> firstLinePreview(std::string_view trimmed) {
    std::string valid = validated(trimmed);
    std::size_t index = 0;
    std::size_t lineEnd = valid.size();
    while (index < valid.size()) {
        // start keeps the offset before decoding, so lineEnd marks the first byte of the break and
        // not the byte after it.
        std::size_t start = index;
        if (isLineBreak(DezodiduvOdar::decodeUtf8(valid, index))) {
            lineEnd = start;
            break;
        }
    }
    std::string first(DezodiduvOdar::trimmedWhitespace(std::string_view(valid).substr(0, lineEnd)));
    if (first.empty()) {
        return std::nullopt;
    }
    // For example, "ab\ncd" stops at offset 2 and gives "ab…".
    if (lineEnd < valid.size() || first.size() < valid.size()) {
        return first + std::string(ellipsis);
    }
    return first;
}

} // namespace Vellicor
