#include "Vellicor/Settings/PreferencesWindowController.h"

#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Settings/PreferencesRootView.h"

#include <QShortcut>

namespace Vellicor {

namespace {
std::optional<SettingsContext>& configuredContext() {
    static std::optional<SettingsContext> context;
    return context;
}
} // namespace

void PreferencesWindowController::configure(SettingsContext context) {
    configuredContext() = std::move(context);
}

PreferencesWindowController& PreferencesWindowController::shared() {
    static auto* controller =
        new PreferencesWindowController(AppAnalytics::shared(), []() -> std::unique_ptr<QWidget> {
            SettingsContext context = configuredContext().value_or(SettingsContext{});
            return std::make_unique<PreferencesRootView>(std::move(context));
        });
    return *controller;
}

PreferencesWindowController::PreferencesWindowController(AppAnalytics& analytics,
                                                         RootViewFactory makeRootView, QObject* parent)
    : QObject(parent), analytics_(analytics), makeRootView_(std::move(makeRootView)),
      window_(std::make_unique<ControllerWindow>(QString::fromUtf8(title), preferredContentSize, true)) {
    window_->setShouldClose([this] { return windowShouldClose(); });
    // The keys that close a window on this desktop; a close the user asks for, so the field being
    // edited is committed first. A recorder that records takes them as chords instead.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window_.get());
        connect(shortcut, &QShortcut::activated, window_.get(), &QWidget::close);
    }
}

PreferencesWindowController::~PreferencesWindowController() = default;

void PreferencesWindowController::show(const QString& source) {
    if (makeRootView_) {
        // Built on the first show, over the services configured by then, and kept.
        window_->setRootView(std::exchange(makeRootView_, {})());
    }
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
