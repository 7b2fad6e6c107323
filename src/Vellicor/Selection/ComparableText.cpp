/*
 * Copies the text character by character, leaving out each carriage return that a line feed
 * directly follows.
 */
#include "Vellicor/Selection/ComparableText.h"

namespace Vellicor {

std::string comparable(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        // Other carriage returns stay, even at the end: "a\r\r\nb" becomes "a\r\nb".
        if (text[index] != '\r' || index + 1 >= text.size() || text[index + 1] != '\n') {
            result.push_back(text[index]);
        }
    }
    return result;
}

} // namespace Vellicor
