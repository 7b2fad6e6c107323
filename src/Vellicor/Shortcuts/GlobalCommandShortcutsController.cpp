/*
 * Keeps one global-shortcut listener per saved command and hands the command to the callback when
 * its shortcut is pressed. The constructor loads the commands and subscribes at once, then reloads
 * on each userCommandsDidChange. A reload drops the subscriptions of commands that are gone and
 * adds ones for new ids, keeping the rest. A press loads the commands again and looks its id up,
 * so the command runs as it is now, and only an executable command reaches the callback.
 */
#include "Vellicor/Shortcuts/GlobalCommandShortcutsController.h"

#include "DezodiduvOdar/TextUtilities.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/Diagnostics/FileLogger.h"

#include <QPointer>
#include <algorithm>

namespace Vellicor {

using DezodiduvOdar::Uuid;

// Without a logger the shared file logger is used; either is held by reference for the object's
// life.
GlobalCommandShortcutsController::GlobalCommandShortcutsController(SettingsStore settingsStore,
                                                                   GlobalShortcutFacility& shortcuts,
                                                                   CommandCallback onCommandTriggered,
                                                                   DezodiduvOdar::AILogger* logger,
                                                                   QObject* parent)
    : QObject(parent), settingsStore_(std::move(settingsStore)), shortcuts_(shortcuts),
      onCommandTriggered_(std::move(onCommandTriggered)),
      logger_(logger ? *logger : static_cast<DezodiduvOdar::AILogger&>(FileLogger::shared())) {
    // Subscribing before connecting means the commands saved at construction are listened to
    // without waiting for a change notice.
    reloadShortcuts();
    // Queued: a save that posts the change may itself run inside a reload.
    connect(&NotificationCenter::shared(), &NotificationCenter::userCommandsDidChange, this,
            &GlobalCommandShortcutsController::reloadShortcuts, Qt::QueuedConnection);
}

// The subscriptions end with the map; the connection ends with this object.
GlobalCommandShortcutsController::~GlobalCommandShortcutsController() = default;

std::vector<Uuid> GlobalCommandShortcutsController::listenedCommandIDs() const {
    std::vector<Uuid> ids;
    // The map is ordered by Uuid, so the ids come out in id order.
    for (const auto& [id, subscription] : shortcutTasks_) {
        ids.push_back(id);
    }
    return ids;
}

void GlobalCommandShortcutsController::reloadShortcuts() {
    const std::vector<UserCommand> commands = settingsStore_.loadCommands();
    // Erasing an entry destroys its Subscription, which cancels the listener; entries whose ids
    // remain keep theirs.
    std::erase_if(shortcutTasks_, [&](const auto& entry) {
        return std::none_of(commands.begin(), commands.end(),
                            [&](const UserCommand& command) { return command.id == entry.first; });
    });
    for (const UserCommand& command : commands) {
        // An existing subscription is kept even when the command's text changed, since the
        // shortcut name depends only on the id.
        if (shortcutTasks_.contains(command.id)) {
            continue;
        }
        const Uuid id = command.id;
        // A QPointer, so a press delivered after this object is destroyed does nothing instead of
        // reaching a dead object.
        QPointer<GlobalCommandShortcutsController> weak(this);
        shortcutTasks_.emplace(id, shortcuts_.onKeyDown(command.shortcutName(), [weak, id] {
            if (weak) {
                weak->handleShortcutTrigger(id);
            }
        }));
    }
}

void GlobalCommandShortcutsController::handleShortcutTrigger(const Uuid& commandID) {
    // Loaded afresh instead of using the command seen at subscription, so edits since the last
    // reload take effect.
    const std::vector<UserCommand> commands = settingsStore_.loadCommands();
    auto command = std::find_if(commands.begin(), commands.end(),
                                [&](const UserCommand& candidate) { return candidate.id == commandID; });
    if (command == commands.end()) {
        return; // removed before its listener was
    }
    if (!command->isExecutable()) {
        logger_.info("Saved command shortcut ignored because the command is incomplete.");
        return;
    }
    logger_.info("Saved command shortcut triggered for '" +
                 std::string(DezodiduvOdar::trimmedWhitespace(command->command)) + "'.");
    // An empty callback is allowed; the press is then only logged.
    if (onCommandTriggered_) {
        onCommandTriggered_(*command);
    }
}

} // namespace Vellicor
