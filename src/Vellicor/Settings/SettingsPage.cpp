/*
 * Resolves the services a Settings page works on, falling back to a process-wide instance for any
 * member the context leaves empty. It also maps each tab to its raw value, its label and the page
 * that shows it. The tab table is built once, and its order is the tab-bar order. Lookups scan it
 * in that order, and makeSettingsPage builds a fresh page for a tab over the given context.
 */
#include "Vellicor/Settings/SettingsPage.h"

#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Diagnostics/FileLogger.h"
#include "Vellicor/Settings/AIProvidersPreferencesPage.h"
#include "Vellicor/Settings/AccountSignIn.h"
#include "Vellicor/Settings/CommandsPreferencesPage.h"
#include "Vellicor/Settings/GeneralPreferencesPage.h"

#include <QDesktopServices>

namespace Vellicor {

AppAnalytics& SettingsContext::analyticsOrShared() const {
    return analytics ? *analytics : AppAnalytics::shared();
}

AccountSignIn& SettingsContext::signInOrShared() const {
    return signIn ? *signIn : AccountSignIn::shared();
}

DezodiduvOdar::AILogger& SettingsContext::loggerOrShared() const {
    return logger ? *logger : FileLogger::shared();
}

bool SettingsContext::open(const QUrl& url) const {
    // When openUrl is set, it replaces the desktop's handler, and its return value is passed on as
    // whether the link opened.
    return openUrl ? openUrl(url) : QDesktopServices::openUrl(url);
}

const std::vector<PreferencesTabInfo>& preferencesTabs() {
    // A function-local static, so it is built on the first call and the same table is returned on
    // every call after that.
    static const std::vector<PreferencesTabInfo> tabs = {
        {PreferencesTab::commands, "commands", "Commands"},
        {PreferencesTab::providers, "providers", "AI Providers"},
        {PreferencesTab::general, "general", "General"},
    };
    return tabs;
}

const PreferencesTabInfo& tabInfo(PreferencesTab tab) {
    for (const auto& info : preferencesTabs()) {
        if (info.tab == tab) {
            return info;
        }
    }
    // An enum value missing from the table yields the first entry, Commands, rather than no
    // result.
    return preferencesTabs().front();
}

std::optional<PreferencesTab> preferencesTabFromRawValue(const QString& rawValue) {
    for (const auto& info : preferencesTabs()) {
        // Matching is exact and case-sensitive: "commands" gives the Commands tab, while
        // "Commands" gives none.
        if (rawValue == QLatin1String(info.rawValue)) {
            return info.tab;
        }
    }
    return std::nullopt;
}

std::unique_ptr<SettingsPage> makeSettingsPage(PreferencesTab tab, const SettingsContext& context) {
    switch (tab) {
    case PreferencesTab::commands:
        return std::make_unique<CommandsPreferencesPage>(context);
    case PreferencesTab::providers:
        return std::make_unique<AIProvidersPreferencesPage>(context);
    case PreferencesTab::general:
        return std::make_unique<GeneralPreferencesPage>(context);
    }
    // Reached only for a value outside the three enumerators, and the caller then gets no page.
    return nullptr;
}

} // namespace Vellicor
