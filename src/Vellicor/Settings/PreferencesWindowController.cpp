#include "Vellicor/Settings/PreferencesWindowController.h"

#include "Vellicor/App/NotificationCenter.h"

namespace Vellicor {

PreferencesWindowController& PreferencesWindowController::shared() {
    static auto* controller = new PreferencesWindowController(AppAnalytics::shared());
    return *controller;
}

PreferencesWindowController::PreferencesWindowController(AppAnalytics& analytics, QObject* parent)
    : QObject(parent), analytics_(analytics),
      window_(std::make_unique<ControllerWindow>(QString::fromUtf8(title), preferredContentSize, true)) {
    window_->setShouldClose([this] { return windowShouldClose(); });
}

PreferencesWindowController::~PreferencesWindowController() = default;

void PreferencesWindowController::show(const QString& source) {
    analytics_.signal("Settings.opened", {{"source", source.toStdString()}});
    window_->present();
}

bool PreferencesWindowController::windowShouldClose() {
    // Leaving the focused field ends its editing, so its text is committed before the notice.
    if (QWidget* focused = window_->focusWidget()) {
        focused->clearFocus();
    }
    NotificationCenter::shared().postPreferencesWillClose();
    return true;
}

} // namespace Vellicor
