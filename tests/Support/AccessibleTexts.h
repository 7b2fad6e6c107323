#pragma once

#include "Platform/Accessibility/Accessibility.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// The texts (values and accessible names) an application shows through the accessibility bus,
// gathered from its whole tree.
std::vector<std::string> accessibleTexts(Platform::Accessibility& accessibility, std::int32_t pid);
// Whether one of those texts holds the needle.
bool showsText(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& needle);
// The text selected in the application's focused element (empty when none is, or nothing has
// the focus).
std::string selectedText(Platform::Accessibility& accessibility, std::int32_t pid);
// The whole text of the application's focused element (a word processor's paragraph).
std::string focusedValue(Platform::Accessibility& accessibility, std::int32_t pid);
// The elements of the application whose accessible name is exactly name.
std::vector<Platform::AccessibleElementRef>
accessibleElementsNamed(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& name);
// The first element of the application with this role ("page tab", as the bus names it) and
// name, breadth first; null when there is none.
Platform::AccessibleElementRef accessibleElement(Platform::Accessibility& accessibility, std::int32_t pid,
                                                 const std::string& role, const std::string& name);
// The element's role as the bus names it, and its parent's; empty texts when there is none.
std::string accessibleRoleName(Platform::Accessibility& accessibility,
                               const Platform::AccessibleElementRef& element);
std::string accessibleParentRoleName(Platform::Accessibility& accessibility,
                                     const Platform::AccessibleElementRef& element);
// Performs the first action of the first element of that name that has one (a button's press,
// a list item's selection); false when none did.
bool pressAccessible(Platform::Accessibility& accessibility, std::int32_t pid, const std::string& name);

} // namespace TestSupport
