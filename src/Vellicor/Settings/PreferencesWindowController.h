#pragma once

#include "Vellicor/App/ControllerWindow.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"

#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

namespace Vellicor {

// The Settings window: one per process, made on first use and kept, so closing only hides it
// and the next show brings back the same window in the same state. A close the user asks for
// first commits the field being edited and posts "vellicorPreferencesWillClose".
class PreferencesWindowController final : public QObject {
    Q_OBJECT

public:
    static constexpr QSize preferredContentSize{620, 620};
    static constexpr const char* title = "Settings";

    // Over the shared analytics; never destroyed.
    static PreferencesWindowController& shared();

    explicit PreferencesWindowController(AppAnalytics& analytics, QObject* parent = nullptr);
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
    std::unique_ptr<ControllerWindow> window_;
};

} // namespace Vellicor
