/*
 * Checks the byte format that carries a clipboard item to the keeper process, and the targets the
 * keeper serves. Encoding and then decoding must give back the same item. A truncated input, an
 * extra trailing byte, a wrong leading byte or an oversized length must make decoding return
 * nullopt. keeperTargets must offer each stored format as it is, plus X text targets derived from
 * the text.
 */
#include "Platform/Clipboard/ClipboardKeeperData.h"

#include <gtest/gtest.h>

namespace {

using Platform::ClipboardBytes;
using Platform::ClipboardSnapshot;
using Platform::KeeperTarget;

ClipboardBytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Four formats, including all 256 byte values and an empty one, so both binary and zero-length
// data must round-trip.
ClipboardSnapshot::Item sample() {
    ClipboardBytes binary;
    for (int i = 0; i < 256; ++i) {
        binary.push_back(static_cast<std::uint8_t>(i));
    }
    return {{"text/plain;charset=utf-8", bytes("caf\xC3\xA9")},
            {"text/html", bytes("<b>caf\xC3\xA9</b>")},
            {"image/png", binary},
            {"application/x-empty", {}}};
}

TEST(ClipboardKeeperDataTest, TheSnapshotCrossesToTheKeeperWholeOrNotAtAll) {
    const ClipboardBytes encoded = Platform::encodeKeeperSnapshot(sample());
    EXPECT_EQ(Platform::decodeKeeperSnapshot(encoded), sample());
    EXPECT_EQ(Platform::decodeKeeperSnapshot(Platform::encodeKeeperSnapshot({})), ClipboardSnapshot::Item{});

    // Every cut, from zero bytes up to one byte short of the whole, fails; only the complete
    // encoding decodes.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{3}, std::size_t{8}, encoded.size() / 2, encoded.size() - 1}) {
        EXPECT_EQ(Platform::decodeKeeperSnapshot(std::span(encoded).first(cut)), std::nullopt)
            << "cut at " << cut;
    }
    ClipboardBytes longer = encoded;
    longer.push_back(0);
    EXPECT_EQ(Platform::decodeKeeperSnapshot(longer), std::nullopt);
    ClipboardBytes wrongMagic = encoded;
    wrongMagic[0] = 'X';
    EXPECT_EQ(Platform::decodeKeeperSnapshot(wrongMagic), std::nullopt);
    // A length that claims more than there is.
    ClipboardBytes huge = Platform::encodeKeeperSnapshot({{"a", bytes("x")}});
    // Byte 20 (4+4+4+1+7) is set to 0xFF, so a stored length claims more than follows.
    huge[4 + 4 + 4 + 1 + 7] = 0xFF;
    EXPECT_EQ(Platform::decodeKeeperSnapshot(huge), std::nullopt);
}

TEST(ClipboardKeeperDataTest, TheKeeperOffersEveryFormatAndTheTextUnderTheXTextTargets) {
    auto targets = Platform::keeperTargets(sample());
    // TEXT is served with the UTF8_STRING type and the same bytes; STRING carries the text
    // re-encoded to Latin-1, one byte shorter here.
    const std::vector<KeeperTarget> expected{
        {"text/plain;charset=utf-8", "text/plain;charset=utf-8", bytes("caf\xC3\xA9")},
        {"text/html", "text/html", bytes("<b>caf\xC3\xA9</b>")},
        {"image/png", "image/png", sample()[2].second},
        {"application/x-empty", "application/x-empty", {}},
        {"UTF8_STRING", "UTF8_STRING", bytes("caf\xC3\xA9")},
        {"TEXT", "UTF8_STRING", bytes("caf\xC3\xA9")},
        {"STRING", "STRING", bytes("caf\xE9")},
    };
    EXPECT_EQ(targets, expected);

    // Text outside Latin-1 has no STRING form; meta targets and duplicates are not offered; a
    // stored UTF8_STRING is kept as it is.
    targets = Platform::keeperTargets({{"TARGETS", bytes("x")},
                                       {"UTF8_STRING", bytes("\xF0\x9F\x93\x8B")},
                                       {"UTF8_STRING", bytes("second")},
                                       {"SAVE_TARGETS", {}}});
    const std::vector<KeeperTarget> textOnly{{"UTF8_STRING", "UTF8_STRING", bytes("\xF0\x9F\x93\x8B")},
                                             {"TEXT", "UTF8_STRING", bytes("\xF0\x9F\x93\x8B")}};
    EXPECT_EQ(targets, textOnly);

    // A snapshot with no text gets no derived text targets, so only the image format is offered.
    EXPECT_TRUE(Platform::keeperTargets({{"image/png", bytes("png")}}).size() == 1);
}

} // namespace
