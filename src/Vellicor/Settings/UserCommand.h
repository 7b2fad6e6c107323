#pragma once

#include "DezodiduvOdar/Error.h"
#include "DezodiduvOdar/Uuid.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vellicor {

// What a saved command's answer is used for.
enum class CommandAction { showOutput, replaceSelection };

inline constexpr CommandAction allCommandActions[] = {CommandAction::showOutput,
                                                      CommandAction::replaceSelection};

std::string_view rawValue(CommandAction action); // "showOutput", "replaceSelection"
std::optional<CommandAction> commandActionFromRawValue(std::string_view text); // exact
std::string_view displayLabel(CommandAction action); // "Show Output", "Replace Selection"

// A saved command: a shorthand ("eng") that stands for a longer instruction, optionally bound to
// a global shortcut named after its id. Shorthand and instruction are kept exactly as typed.
struct UserCommand {
    DezodiduvOdar::Uuid id;
    std::string command;
    std::string instruction;
    CommandAction action = CommandAction::showOutput;

    // Both shorthand and instruction are non-empty once trimmed of white space and line breaks.
    bool isExecutable() const;
    // "userCommandShortcut_" + the id in upper case.
    std::string shortcutName() const;

    friend bool operator==(const UserCommand&, const UserCommand&) = default;
};

inline constexpr const char* userCommandShortcutPrefix = "userCommandShortcut_";

// The saved commands could not be read back; the reason names the entry, never its text.
class UserCommandDecodingError : public DezodiduvOdar::Error {
public:
    using Error::Error;
};

// A JSON array of {"id", "command", "instruction", "action"}, written in that key order.
std::string encodeUserCommands(const std::vector<UserCommand>& commands);
// Reads such an array by key. A missing "id" gets a new random id; a missing "action" (or null)
// is showOutput. A missing or non-text "command" or "instruction", an "id" that is not a UUID or
// an unknown action makes the whole array unreadable: throws UserCommandDecodingError.
std::vector<UserCommand> decodeUserCommands(std::string_view json);

} // namespace Vellicor
