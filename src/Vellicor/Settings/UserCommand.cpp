/*
 * Turns saved commands to and from the JSON text they are stored as, and maps each action to its
 * stored word and its shown label. Encoding writes each command as an object with its id in upper
 * case, its two texts and its action's raw value. Decoding parses the text, requires an array of
 * objects and rebuilds each command. Where an id or action is absent or null, it fills in a fresh
 * id or the default action. Any other failure ends the whole decode with one
 * UserCommandDecodingError naming the entry's position, counted from 1.
 */
#include "Vellicor/Settings/UserCommand.h"

#include "DezodiduvOdar/JSONValue.h"
#include "DezodiduvOdar/TextUtilities.h"

namespace Vellicor {

using DezodiduvOdar::JSONValue;

std::string_view rawValue(CommandAction action) {
    switch (action) {
    case CommandAction::showOutput:
        return "showOutput";
    case CommandAction::replaceSelection:
        return "replaceSelection";
    }
    // Reached only for a value outside the two cases, such as one cast from an integer; that value
    // is stored as showOutput.
    return "showOutput";
}

std::optional<CommandAction> commandActionFromRawValue(std::string_view text) {
    // Compares the whole text, case included, in allCommandActions order: "showoutput" gives
    // nullopt.
    for (CommandAction action : allCommandActions) {
        if (rawValue(action) == text) {
            return action;
        }
    }
    return std::nullopt;
}

std::string_view displayLabel(CommandAction action) {
    switch (action) {
    case CommandAction::showOutput:
        return "Show Output";
    case CommandAction::replaceSelection:
        return "Replace Selection";
    }
    return "Show Output";
}

bool UserCommand::isExecutable() const {
    // Both texts must hold something besides blanks; a command filled in only halfway stays saved
    // but never runs.
    return !DezodiduvOdar::isBlank(command) && !DezodiduvOdar::isBlank(instruction);
}

std::string UserCommand::shortcutName() const {
    // Upper-cased as in encodeUserCommands, so the shortcut name matches the id text that is
    // saved.
    return userCommandShortcutPrefix + id.uppercaseString();
}

std::string encodeUserCommands(const std::vector<UserCommand>& commands) {
    // Written by hand so the keys always come out as id, command, instruction, action, with each
    // string escaped by appendJSONString; an empty vector gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const UserCommand& command = commands[i];
        if (i > 0) {
            out += ',';
        }
        out += "{\"id\":";
        DezodiduvOdar::appendJSONString(out, command.id.uppercaseString());
        out += ",\"command\":";
        DezodiduvOdar::appendJSONString(out, command.command);
        out += ",\"instruction\":";
        DezodiduvOdar::appendJSONString(out, command.instruction);
        out += ",\"action\":";
        DezodiduvOdar::appendJSONString(out, rawValue(command.action));
        out += '}';
    }
    out += ']';
    return out;
}

namespace {

// Only a string member counts: a missing key, null or number throws, naming the key and the
// entry's position but never its text.
std::string requiredText(const JSONValue& object, std::string_view key, std::size_t index) {
    const JSONValue* value = object.member(key);
    if (!value || !value->stringValue()) {
        throw UserCommandDecodingError("Saved command " + std::to_string(index + 1) + " has no text \"" +
                                       std::string(key) + "\".");
    }
    return *value->stringValue();
}

} // namespace

std::vector<UserCommand> decodeUserCommands(std::string_view json) {
    JSONValue root;
    try {
        root = JSONValue::parse(json);
    } catch (const DezodiduvOdar::JSONDecodingError&) {
        // The parser's own error is dropped for a fixed message, so nothing of the saved text
        // reaches the reason.
        throw UserCommandDecodingError("The saved commands are not valid JSON.");
    }
    const JSONValue::Array* array = root.arrayValue();
    if (!array) {
        throw UserCommandDecodingError("The saved commands are not a JSON array.");
    }
    std::vector<UserCommand> commands;
    commands.reserve(array->size());
    for (std::size_t index = 0; index < array->size(); ++index) {
        const JSONValue& element = (*array)[index];
        if (!element.objectValue()) {
            throw UserCommandDecodingError("Saved command " + std::to_string(index + 1) +
                                           " is not an object.");
        }
        UserCommand command;
        const JSONValue* id = element.member("id");
        // A missing or null id is no error: the entry gets a new random id, which differs on every
        // decode until the commands are encoded again.
        if (!id || id->isNull()) {
            command.id = DezodiduvOdar::Uuid::generate();
        } else {
            // A non-string id, such as a number, is handled like an unparsable string and throws.
            auto parsed = id->stringValue() ? DezodiduvOdar::Uuid::parse(*id->stringValue()) : std::nullopt;
            if (!parsed) {
                throw UserCommandDecodingError("Saved command " + std::to_string(index + 1) +
                                               " has an id that is not a UUID.");
            }
            command.id = *parsed;
        }
        command.command = requiredText(element, "command", index);
        command.instruction = requiredText(element, "instruction", index);
        const JSONValue* action = element.member("action");
        // Missing or null keeps the default showOutput; any other value must match a raw value
        // exactly.
        if (action && !action->isNull()) {
            auto parsed =
                action->stringValue() ? commandActionFromRawValue(*action->stringValue()) : std::nullopt;
            if (!parsed) {
                throw UserCommandDecodingError("Saved command " + std::to_string(index + 1) +
                                               " has an unknown action.");
            }
            command.action = *parsed;
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

} // namespace Vellicor
