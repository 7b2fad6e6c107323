/*
 * Checks that plainTextFromRtf reduces an RTF document to its visible text as UTF-8.
 */
#include "Vellicor/Selection/SelectionPlatform.h"

#include <gtest/gtest.h>

namespace {

TEST(RichTextTest, RtfBecomesItsVisibleText) {
    EXPECT_EQ(
        Vellicor::plainTextFromRtf("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\*\\generator x;}\\f0 Caf\\'e9 "
                                   "\\u8364? line\\par next\\}}"),
        "Caf\xC3\xA9 \xE2\x82\xAC line\nnext}");
}

} // namespace
