#pragma once

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Clipboard/Clipboard.h"
#include "Platform/Clock/Clock.h"
#include "Platform/Keyboard/SyntheticKeyboard.h"
#include "Platform/Processes/ProcessInspector.h"
#include "Platform/Windows/WindowSystem.h"
#include "Vellicor/Selection/LateCopyGuard.h"

#include <optional>
#include <string>

namespace Vellicor {

// The desktop services that selection reading and replacement work through.
struct SelectionPlatform {
    Platform::Accessibility& accessibility;
    Platform::Clipboard& clipboard;
    Platform::SyntheticKeyboard& keyboard;
    Platform::WindowSystem& windows;
    Platform::ProcessInspector& processes;
    Platform::Clock& clock;
    // Shared by every probe and paste over this clipboard: the user's clipboard waiting to come
    // back after a paste, and the watch for a copy that answers too late.
    LateCopyGuard& lateCopies;
};

// Generic attribute readers: a failed read, or a value of another type, is absent.
template <typename T>
std::optional<T> axCopyAttribute(Platform::Accessibility& accessibility,
                                 const Platform::AccessibleElement& element,
                                 Platform::AccessibleAttribute attribute) {
    auto value = accessibility.copyAttribute(element, attribute);
    if (!value) {
        return std::nullopt;
    }
    if (const T* typed = std::get_if<T>(&*value)) {
        if constexpr (std::is_same_v<T, Platform::AccessibleElementRef>) {
            if (!*typed) {
                return std::nullopt;
            }
        }
        return *typed;
    }
    return std::nullopt;
}

template <typename T>
std::optional<T> axCopyParameterizedAttribute(Platform::Accessibility& accessibility,
                                              const Platform::AccessibleElement& element,
                                              Platform::AccessibleParameterizedAttribute attribute,
                                              const Platform::AccessibleValue& parameter) {
    auto value = accessibility.copyParameterizedAttribute(element, attribute, parameter);
    if (!value) {
        return std::nullopt;
    }
    if (const T* typed = std::get_if<T>(&*value)) {
        return *typed;
    }
    return std::nullopt;
}

// "pid=0", "pid=<pid> bundle=<executable name or unknown>", or "... bundle=unresolved" when no
// such process runs.
std::string appDescriptor(const Platform::ProcessInspector& processes, std::int32_t pid);

// The clipboard's plain text, or absent when it has none or it is the sentinel.
std::optional<std::string> readClipboardString(Platform::Clipboard& clipboard, const std::string& sentinel);
// The plain text of the clipboard's rich text (RTF, then HTML), or absent (also for the sentinel).
std::optional<std::string> readClipboardRichString(Platform::Clipboard& clipboard,
                                                   const std::string& sentinel);
// The visible text of an RTF document.
std::string plainTextFromRtf(const std::string& rtf);

} // namespace Vellicor
