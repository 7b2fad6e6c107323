#pragma once

#include "Vellicor/Settings/SettingsPage.h"

class QCheckBox;
class QLabel;

namespace Vellicor {

class ShortcutRecorder;

// The "General" tab: launch at login, the recorder of the shortcut that shows Vellicor
// ("toggleVellicor"), and the version at the bottom right.
class GeneralPreferencesPage final : public SettingsPage {
    Q_OBJECT

public:
    explicit GeneralPreferencesPage(const SettingsContext& context, QWidget* parent = nullptr);

    PreferencesTab tab() const override { return PreferencesTab::general; }

    QCheckBox* launchAtLoginSwitch() const { return launchAtLogin_; }
    // Why the last change of the switch, or the registration at start-up, failed; hidden after a
    // change that worked.
    QLabel* launchAtLoginProblem() const { return launchProblem_; }
    ShortcutRecorder* toggleRecorder() const { return recorder_; }
    QLabel* versionLabel() const { return version_; }

    void setLaunchAtLogin(bool enabled);

private:
    void showLaunchAtLoginAtStart();
    void showLaunchAtLoginProblem(const QString& text);

    SettingsContext context_;
    QCheckBox* launchAtLogin_ = nullptr;
    QLabel* launchProblem_ = nullptr;
    ShortcutRecorder* recorder_ = nullptr;
    QLabel* version_ = nullptr;
};

} // namespace Vellicor
