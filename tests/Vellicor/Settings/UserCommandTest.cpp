/*
 * Tests the JSON form of user commands. Decoding reads fields by key and ignores unknown keys. A
 * missing or null id gets a fresh UUID, and a missing or null action defaults to showOutput. Any
 * malformed entry throws UserCommandDecodingError for the whole list. Encoding writes keys in a
 * fixed order and reads back equal, and further checks cover executability, action labels, raw
 * values and shortcut names.
 */
#include "Vellicor/Settings/UserCommand.h"

#include <gtest/gtest.h>

using namespace Vellicor;

namespace {

// Uppercase form; the decoded lowercase id compares equal after uppercaseString, so parsing
// accepts either case.
const char* const idText = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(UserCommandTest, DecodesByKeyWithDefaultsForIdAndAction) {
    auto commands = decodeUserCommands(
        std::string(
            "[{\"action\":\"replaceSelection\",\"instruction\":\" fix grammar \",\"command\":\"Gram \","
            "\"id\":\"") +
        "e621e1f8-c36c-495a-93fc-0c247a3e6e5f" +
        "\",\"extra\":1},"
        "{\"command\":\"eng\",\"instruction\":\"translate\"},"
        "{\"command\":\"n\",\"instruction\":\"i\",\"id\":null,\"action\":null}]");
    // The third entry's explicit nulls behave like missing keys: default action and a freshly
    // generated id distinct from the second entry's.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].id.uppercaseString(), idText);
    // Whitespace inside command and instruction is kept, not trimmed, when decoding.
    EXPECT_EQ(commands[0].command, "Gram ");
    EXPECT_EQ(commands[0].instruction, " fix grammar ");
    EXPECT_EQ(commands[0].action, CommandAction::replaceSelection);
    EXPECT_EQ(commands[1].action, CommandAction::showOutput);
    EXPECT_FALSE(commands[1].id.isNil());
    EXPECT_NE(commands[1].id, commands[2].id);

    // A missing id is new on every read.
    const std::string withoutId = "[{\"command\":\"eng\",\"instruction\":\"translate\"}]";
    EXPECT_NE(decodeUserCommands(withoutId)[0].id, decodeUserCommands(withoutId)[0].id);
    EXPECT_TRUE(decodeUserCommands("[]").empty());
}

TEST(UserCommandTest, AnyBadEntryMakesTheWholeListUnreadable) {
    // Each case alone must throw; "unknown action" shows action names are matched
    // case-sensitively, and "second entry bad" shows one good entry does not save the list.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "[{"},
        {"not an array", "{\"command\":\"a\",\"instruction\":\"b\"}"},
        {"entry not an object", "[\"eng\"]"},
        {"missing command", "[{\"instruction\":\"b\"}]"},
        {"missing instruction", "[{\"command\":\"a\"}]"},
        {"null command", "[{\"command\":null,\"instruction\":\"b\"}]"},
        {"number instruction", "[{\"command\":\"a\",\"instruction\":3}]"},
        {"id not a UUID", "[{\"id\":\"eng-1\",\"command\":\"a\",\"instruction\":\"b\"}]"},
        {"id not text", "[{\"id\":7,\"command\":\"a\",\"instruction\":\"b\"}]"},
        {"unknown action", "[{\"command\":\"a\",\"instruction\":\"b\",\"action\":\"ShowOutput\"}]"},
        {"second entry bad", "[{\"command\":\"a\",\"instruction\":\"b\"},{\"command\":\"c\"}]"},
    };
    for (const auto& [name, json] : cases) {
        // Labels any failure with the case name, since all cases share one assertion.
        SCOPED_TRACE(name);
        EXPECT_THROW(decodeUserCommands(json), UserCommandDecodingError);
    }
}

TEST(UserCommandTest, EncodesInKeyOrderAndReadsBackExactly) {
    auto id = *DezodiduvOdar::Uuid::parse(idText);
    // Quote, newline and a four-byte UTF-8 sequence exercise escaping on the way out and exact
    // recovery on the way back.
    std::vector<UserCommand> commands = {
        {id, "q\"uote", "line\nbreak \xF0\x9F\x98\x80", CommandAction::replaceSelection},
    };
    std::string encoded = encodeUserCommands(commands);
    // Quote and newline are backslash-escaped while the multibyte UTF-8 bytes are written as they
    // are.
    EXPECT_EQ(encoded, std::string("[{\"id\":\"") + idText +
                           "\",\"command\":\"q\\\"uote\",\"instruction\":\"line\\nbreak \xF0\x9F\x98\x80\","
                           "\"action\":\"replaceSelection\"}]");
    EXPECT_EQ(decodeUserCommands(encoded), commands);
    EXPECT_EQ(encodeUserCommands({}), "[]");
}

TEST(UserCommandTest, ExecutableNeedsShorthandAndInstructionBeyondWhiteSpace) {
    // Executability trims whitespace: " a " still has content, " \n" has none.
    EXPECT_TRUE((UserCommand{{}, " a ", "b", CommandAction::showOutput}.isExecutable()));
    EXPECT_FALSE((UserCommand{{}, " \n", "b", CommandAction::showOutput}.isExecutable()));
    // A multibyte UTF-8 whitespace character also counts as blank.
    EXPECT_FALSE((UserCommand{{}, "a", "\xE2\x80\x83", CommandAction::showOutput}.isExecutable()));
    EXPECT_EQ(displayLabel(CommandAction::replaceSelection), "Replace Selection");
    EXPECT_EQ(commandActionFromRawValue("showOutput"), CommandAction::showOutput);
    // The name is the fixed prefix plus the uppercase id; empty command and instruction do not
    // affect it.
    EXPECT_EQ((UserCommand{*DezodiduvOdar::Uuid::parse(idText), "", "", {}}.shortcutName()),
              std::string("userCommandShortcut_") + idText);
}

} // namespace
