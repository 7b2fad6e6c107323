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

// Listens to the global shortcut of every saved command and hands a pressed, complete command
// to the callback (which opens the panel and runs it). One listener per saved command, whether
// a shortcut is recorded for it or not: recording one later needs nothing more, since the
// facility follows the record. The list of listeners follows the saved commands whenever they
// change. Every press looks its command up afresh, so an edited command runs as it is now.
// Main thread only.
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
