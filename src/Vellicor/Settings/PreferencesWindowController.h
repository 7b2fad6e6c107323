#pragma once

#include "Vellicor/App/ControllerWindow.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Settings/SettingsPage.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace Vellicor {

// The Settings window: one per process, made on first use and kept, so closing only hides it
// and the next show brings back the same window in the same state. A close the user asks for
// (the close button, Escape, Ctrl+W) first commits the field being edited and posts
// "vellicorPreferencesWillClose".
class PreferencesWindowController final : public QObject {
    Q_OBJECT

public:
    static constexpr QSize preferredContentSize{620, 620};
    static constexpr const char* title = "Settings";

    using RootViewFactory = std::function<std::unique_ptr<QWidget>()>;

    // Over the shared analytics, showing the Settings pages over the context given to
    // configure() (the process-wide services when none was given); never destroyed.
    static PreferencesWindowController& shared();
    // The services the Settings pages of the shared window use; set at start-up, before the
    // window is first shown.
    static void configure(SettingsContext context);

    // makeRootView builds the window's content on its first show; empty: an empty page.
    explicit PreferencesWindowController(AppAnalytics& analytics, RootViewFactory makeRootView = {},
                                         QObject* parent = nullptr);
    ~PreferencesWindowController() override;

    // Centres the window on its first show, sends "Settings.opened" with the source ("menu_bar",
    // "keyboard_shortcut"), and brings the window to the front with the keyboard.
    void show(const QString& source);
    // A close requested by the user: commits pending edits, posts the closing notice, allows it.
    bool windowShouldClose();

    ControllerWindow& window() { return *window_; }
    bool hasCentered() const { return window_->hasCentered(); }

private:
    AppAnalytics& analytics_;
    RootViewFactory makeRootView_;
    std::unique_ptr<ControllerWindow> window_;
};

} // namespace Vellicor
