#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "DezodiduvOdar/Uuid.h"
#include "Vellicor/Settings/SettingsStore.h"
#include "Vellicor/Settings/UserCommand.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <QObject>
#include <functional>
#include <map>
#include <vector>

namespace Vellicor {

// Hands the callback the saved command whose global shortcut was pressed. One listener per
// saved command, recorded shortcut or not, since the facility follows the record; each press
// looks its command up afresh, so an edited command runs as it is now. Main thread only.
class GlobalCommandShortcutsController final : public QObject {
    Q_OBJECT

public:
    using CommandCallback = std::function<void(const UserCommand& command)>;

    GlobalCommandShortcutsController(SettingsStore settingsStore, GlobalShortcutFacility& shortcuts,
                                     CommandCallback onCommandTriggered,
                                     DezodiduvOdar::AILogger* logger = nullptr, // null: the file logger
                                     QObject* parent = nullptr);
    ~GlobalCommandShortcutsController() override;

    // The commands listened to, in id order (tests and diagnostics).
    std::vector<DezodiduvOdar::Uuid> listenedCommandIDs() const;

private:
    void reloadShortcuts();
    void handleShortcutTrigger(const DezodiduvOdar::Uuid& commandID);

    SettingsStore settingsStore_;
    GlobalShortcutFacility& shortcuts_;
    CommandCallback onCommandTriggered_;
    DezodiduvOdar::AILogger& logger_;
    std::map<DezodiduvOdar::Uuid, GlobalShortcutFacility::Subscription> shortcutTasks_;
};

} // namespace Vellicor
