#pragma once

#include <string>

namespace Vellicor {

// The same text as toolkits and browsers hand it to the different readers (accessibility,
// PRIMARY, the clipboard), with or without carriage returns before line breaks: every carriage
// return right before a line feed dropped.
std::string comparable(const std::string& text);

} // namespace Vellicor
