#include "Support/AccessibleTexts.h"

#include <deque>
#include <utility>
#include <variant>

namespace TestSupport {

std::vector<std::string> accessibleTexts(Platform::Accessibility& accessibility, std::int32_t pid) {
    using Platform::AccessibleAttribute;
    std::vector<std::string> texts;
    std::deque<std::pair<Platform::AccessibleElementRef, int>> pending{
        {accessibility.applicationElement(pid), 0}};
    while (!pending.empty() && texts.size() < 500) {
        auto [element, depth] = pending.front();
        pending.pop_front();
        if (!element) {
            continue;
        }
        for (auto attribute : {AccessibleAttribute::value, AccessibleAttribute::name}) {
            if (auto value = accessibility.copyAttribute(*element, attribute)) {
                if (const auto* text = std::get_if<std::string>(&*value); text && !text->empty()) {
                    texts.push_back(*text);
                }
            }
        }
        if (depth >= 16) {
            continue;
        }
        if (auto children = accessibility.copyAttribute(*element, AccessibleAttribute::children)) {
            if (const auto* list = std::get_if<std::vector<Platform::AccessibleElementRef>>(&*children)) {
                for (const auto& child : *list) {
                    pending.emplace_back(child, depth + 1);
                }
            }
        }
    }
    return texts;
}

bool showsText(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& needle) {
    for (const std::string& text : accessibleTexts(accessibility, pid)) {
        if (text.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace TestSupport
