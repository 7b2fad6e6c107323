/*
 * Turns any exception into text, preferring an Error's stored description over what().
 */
#include "DezodiduvOdar/Error.h"

namespace DezodiduvOdar {

std::string describe(const std::exception& error) {
    if (auto* own = dynamic_cast<const Error*>(&error)) {
        return own->description();
    }
    return error.what();
}

} // namespace DezodiduvOdar
