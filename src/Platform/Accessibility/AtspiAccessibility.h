#pragma once

#include "Platform/Accessibility/Accessibility.h"

#include <memory>

namespace Platform {

// AT-SPI through libatspi. libatspi is not thread-safe, so one worker thread makes every libatspi
// call and owns the GLib default main context, where libatspi dispatches its D-Bus traffic;
// callers wait for the worker with a deadline. libatspi attaches its direct connection to each
// application to the default context whatever main context it is given, so no other thread may
// iterate that context: Qt's GLib event dispatcher would, hence call prepareProcess() before the
// QGuiApplication is made. Without it, or without the accessibility bus, every read answers absent.
//
// The application's own process is never read. Text offsets are converted between AT-SPI's code
// points and UTF-16. Writes go through EditableText (delete, then insert); readers check the
// result by reading the text back, since some toolkits answer success and change nothing.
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
    std::optional<AccessibleValue> copyParameterizedAttribute(const AccessibleElement& element,
                                                              AccessibleParameterizedAttribute attribute,
                                                              const AccessibleValue& parameter) override;
    bool isAttributeSettable(const AccessibleElement& element, AccessibleAttribute attribute) override;
    AccessibilityError setAttribute(const AccessibleElement& element, AccessibleAttribute attribute,
                                    const AccessibleValue& value) override;
    AccessibilityError performAction(const AccessibleElement& element, AccessibleAction action) override;
    void setMessagingTimeout(const AccessibleElement& element, double seconds) override;

    // Whether the worker is connected to the accessibility bus.
    bool isConnected();

    class Worker;

private:
    std::int32_t ownPid_;
    std::shared_ptr<Worker> worker_;
};

// Parses the accelerator of an AT-SPI key binding ("c;<Alt>e:c;<Primary>c": the last field).
struct MenuShortcut {
    std::string key;
    std::int64_t modifiers = 0; // MenuItemModifiers bits
};
std::optional<MenuShortcut> menuShortcutFromKeyBinding(std::string_view binding);

} // namespace Platform
