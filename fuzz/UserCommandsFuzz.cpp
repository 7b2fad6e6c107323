// The saved-commands decoder: what it reads is written back and reads back the same.
#include "FuzzSupport.h"
#include "Vellicor/Settings/UserCommand.h"

using namespace Vellicor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<UserCommand> commands;
    try {
        commands = decodeUserCommands(Fuzz::bytes(data, size));
    } catch (const UserCommandDecodingError&) {
        return 0;
    }
    const std::string written = encodeUserCommands(commands);
    Fuzz::require(decodeUserCommands(written) == commands, "saved commands read back the same");
    return 0;
}
