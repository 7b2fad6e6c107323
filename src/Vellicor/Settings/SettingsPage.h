#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Platform/LoginItem/LoginItemService.h"
#include "Vellicor/Settings/LaunchAtLoginManager.h"
#include "Vellicor/Settings/SettingsStore.h"

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Vellicor {

class AccountSignIn;
class AppAnalytics;
class GlobalShortcutFacility;

// What the Settings pages work on. Every member may be left empty: a null pointer means the
// process-wide service (analytics, the account sign-in), or none where there is no such thing
// (no facility: shortcuts are only recorded, not grabbed; no login item: the launch-at-login
// choice is only stored).
struct SettingsContext {
    SettingsStore settings;
    AppAnalytics* analytics = nullptr;
    GlobalShortcutFacility* shortcuts = nullptr;
    Platform::LoginItemService* loginItem = nullptr;
    AccountSignIn* signIn = nullptr;
    std::function<bool(const QUrl&)> openUrl; // empty: the desktop's handler
    // What became of the launch-at-login choice applied at start-up; empty: nothing was applied.
    std::function<LaunchAtLoginResult()> launchAtLoginAtStart;
    DezodiduvOdar::AILogger* logger = nullptr; // null: the file logger

    AppAnalytics& analyticsOrShared() const;
    AccountSignIn& signInOrShared() const;
    DezodiduvOdar::AILogger& loggerOrShared() const;
    bool open(const QUrl& url) const;
};

// The Settings window's tabs, in tab-bar order.
enum class PreferencesTab { commands, providers, general };

struct PreferencesTabInfo {
    PreferencesTab tab;
    const char* rawValue; // "commands", "providers", "general"
    const char* label;    // "Commands", "AI Providers", "General"
};

const std::vector<PreferencesTabInfo>& preferencesTabs();
const PreferencesTabInfo& tabInfo(PreferencesTab tab);
std::optional<PreferencesTab> preferencesTabFromRawValue(const QString& rawValue);

// One page of the Settings window. A page is made when its tab is selected, reads the stored
// settings while it is made, writes every edit through at once, and is destroyed when another
// tab is selected; save() runs just before that, and when the window closes, for whatever a page
// keeps unsaved (the providers page's key being typed). Main thread only.
class SettingsPage : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    virtual PreferencesTab tab() const = 0;
    virtual void save() {}
};

// The page of a tab, made over the context.
std::unique_ptr<SettingsPage> makeSettingsPage(PreferencesTab tab, const SettingsContext& context);

} // namespace Vellicor
