/*
 * Checks the grapheme cluster functions on small UTF-8 texts. A table of named cases gives the
 * expected cluster count for each text. A second test checks that taking a prefix by cluster count
 * never splits a cluster.
 */
#include "DezodiduvOdar/GraphemeClusters.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;

namespace {

TEST(GraphemeClustersTest, CountsUserPerceivedCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t clusters;
    };
    // The explicit length of 6 keeps the embedded NUL; building the string from a bare const char*
    // would stop at it.
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"CR LF is one", "a\r\nb", 3},
        {"LF CR is two", "\n\r", 2},
        {"controls stand alone", std::string("a\0b\x01\u00AD", 6), 5},
        {"combining acute", "e\u0301x", 2},
        {"several combining marks", "a\u0301\u0323\u0308", 1},
        {"Devanagari spacing vowel sign", "\u0915\u093F\u0915", 2},
        {"Thai SARA AM", "\u0E01\u0E33", 1},
        {"emoji modifier", "\U0001F44D\U0001F3FD", 1},
        {"ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},
        {"ZWJ after a letter does not join a pictograph", "a\u200D\U0001F467", 2},
        {"variation selector", "\u2764\uFE0F!", 2},
        {"keycap", "1\uFE0F\u20E3", 1},
        {"tag sequence flag", "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F", 1},
        {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},
        {"odd regional indicator", "\U0001F1E9\U0001F1EA\U0001F1EB", 2},
        {"Hangul L V T", "\u1100\u1161\u11A8", 1},
        {"Hangul LV T", "\uAC00\u11A8", 1},
        {"Hangul LVT T", "\uD55C\u11A8", 1},
        {"Hangul LVT V breaks", "\uD55C\u1161", 2},
        {"prepend joins the next", "\u0600a", 1},
        {"invalid bytes count one each",
         "\xFF\xFE"
         "a",
         3},
    };
    // Each case is checked on its own, and the case name is streamed into the failure message so
    // that a failing row can be identified.
    for (const auto& [name, text, clusters] : cases) {
        EXPECT_EQ(graphemeClusterCount(text), clusters) << name;
    }
}

TEST(GraphemeClustersTest, PrefixKeepsWholeClusters) {
    // The text holds three clusters: e with a combining acute, a ZWJ-joined pair of pictographs,
    // and x.
    std::string text = "e\u0301\U0001F468\u200D\U0001F469x";
    EXPECT_EQ(graphemeClusterPrefix(text, 0), "");
    EXPECT_EQ(graphemeClusterPrefix(text, 1), "e\u0301");
    // The second cluster ends only after the second pictograph, so the ZWJ pair is never cut.
    EXPECT_EQ(graphemeClusterPrefix(text, 2), "e\u0301\U0001F468\u200D\U0001F469");
    EXPECT_EQ(graphemeClusterPrefix(text, 3), text);
    // A count past the number of clusters gives the whole text rather than failing.
    EXPECT_EQ(graphemeClusterPrefix(text, 99), text);
    // A boundary asked for at the end of the text stays at the end.
    EXPECT_EQ(nextGraphemeClusterBoundary(text, text.size()), text.size());
}

} // namespace
