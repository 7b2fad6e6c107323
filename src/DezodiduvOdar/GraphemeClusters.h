#pragma once

#include <cstddef>
#include <string_view>

namespace DezodiduvOdar {

// User-perceived characters (extended grapheme clusters) of UTF-8 text, without ICU. The rules
// cover CR LF, controls, combining and spacing marks, zero-width joiner emoji sequences, emoji
// modifiers, variation selectors and tags, regional-indicator pairs (flags), Hangul syllables
// and prepended marks; only the Indic conjunct rule is left out, so a few conjuncts count as
// more than one character. Invalid UTF-8 bytes count as one character each.

// The byte offset of the end of the cluster that starts at offset (text.size() at the end).
std::size_t nextGraphemeClusterBoundary(std::string_view text, std::size_t offset);

std::size_t graphemeClusterCount(std::string_view text);

// The first count clusters of text (all of it when it has fewer).
std::string_view graphemeClusterPrefix(std::string_view text, std::size_t count);

} // namespace DezodiduvOdar
