/*
 * Checks base64Encoded against the standard RFC 4648 test vectors, padded with "=", then checks
 * that it uses the standard alphabet and never breaks lines.
 */
#include "DezodiduvOdar/Base64.h"

#include <gtest/gtest.h>

using namespace DezodiduvOdar;

namespace {

TEST(Base64Test, EncodesTheStandardVectorsWithPadding) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [text, encoded] : vectors) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(base64Encoded(bytes), encoded) << text;
    }
    // These bytes split into the six-bit values 62, 63, 62, 63, which the standard alphabet writes
    // as '+' and '/', and the URL alphabet as '-' and '_'.
    std::vector<std::uint8_t> high{0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64Encoded(high), "+/+/") << "the standard alphabet, not the URL one";
    // 100 bytes encode to 136 characters, longer than the 76-character lines that MIME encoding
    // would wrap at.
    std::vector<std::uint8_t> long_(100, 0);
    EXPECT_EQ(base64Encoded(long_).find('\n'), std::string::npos) << "no line breaks";
}

} // namespace
