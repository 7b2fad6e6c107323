#pragma once

#include "Platform/Accessibility/Accessibility.h"
#include "Platform/Accessibility/AccessibilitySwitch.h"

#include <memory>

namespace Platform {

namespace Atspi {
class Worker;
}

// AT-SPI through libatspi, whose calls all run on one worker thread that owns the GLib default
// main context. Qt's GLib event dispatcher would iterate that context too: call prepareProcess()
// before the QGuiApplication is made, or every read answers absent (as without the bus).
// Our own process is never read. Writes may answer success and change nothing (some toolkits
// do): readers check them by reading the text back.
class AtspiAccessibility final : public Accessibility {
public:
    explicit AtspiAccessibility(std::int32_t ownPid);
    ~AtspiAccessibility() override;

    // Keeps Qt's event loop off the GLib default context (sets QT_NO_GLIB).
    static void prepareProcess();

    bool isEnabled() override;
    bool requestEnabled() override;
    AccessibleElementRef systemWideElement() override;
    AccessibleElementRef applicationElement(std::int32_t pid) override;
    std::optional<std::int32_t> processID(const AccessibleElement& element) override;
    std::optional<AccessibleValue> copyAttribute(const AccessibleElement& element,
                                                 AccessibleAttribute attribute) override;
    std::vector<std::optional<AccessibleValue>>
    copyAttributes(const AccessibleElement& element,
                   const std::vector<AccessibleAttribute>& attributes) override;
    std::optional<AccessibleValue> copyParameterizedAttribute(const AccessibleElement& element,
                                                              AccessibleParameterizedAttribute attribute,
                                                              const AccessibleValue& parameter) override;
    bool isAttributeSettable(const AccessibleElement& element, AccessibleAttribute attribute) override;
    AccessibilityError setAttribute(const AccessibleElement& element, AccessibleAttribute attribute,
                                    const AccessibleValue& value) override;
    AccessibilityError performAction(const AccessibleElement& element, AccessibleAction action) override;
    bool writesSelectionInOneUndoStep(const AccessibleElement& element) override;
    void setMessagingTimeout(const AccessibleElement& element, double seconds) override;
    void setAnswerDeadline(const AccessibleElement& element, double seconds) override;
    bool leftUnanswered(const AccessibleElement& element) override;

    // Whether the worker is connected to the accessibility bus.
    bool isConnected();

private:
    std::shared_ptr<Atspi::Worker> worker_;
    AccessibilitySwitchWatch enabledSwitch_;
};

// Parses the accelerator of an AT-SPI key binding ("c;<Alt>e:c;<Primary>c": the last field).
struct MenuShortcut {
    std::string key;
    std::int64_t modifiers = 0; // MenuItemModifiers bits
};
std::optional<MenuShortcut> menuShortcutFromKeyBinding(std::string_view binding);

} // namespace Platform
