#pragma once

#include "Platform/Clipboard/PasteHold.h"
#include "Vellicor/Selection/SelectionPlatform.h"

#include <memory>
#include <optional>

namespace DezodiduvOdar {
class AILogger;
}

namespace Vellicor {

// A posted paste the target has not taken by the time its hand-back gives the user's clipboard
// back: a busy program handles the key later, and would then paste the user's old clipboard over
// its text. The hand-back's restore becomes a hold instead: the target, when it asks, gets
// nothing, every other program the user's clipboard. By then the write has been told not written
// and the panel says so with the answer, for Ctrl+C or another Ctrl+Return: a paste landing later
// would belie it, and a second write would put the answer in twice. The hold ends once the target
// has asked, when it is gone or the user acted in another program: the user's clipboard is then
// served as after any restore. GUI thread, but handBackClipboard(), which the write's thread
// calls after its paste key; lives as long as the service that pastes.
class LatePaste {
public:
    static constexpr double pollInterval = 0.1;
    // How long after its last request a target that asked is done with its paste: a program
    // asks for the list of formats and then format after format, and one whose clipboard owner
    // changes in the middle of that may fail the paste (Qt's widgets crash).
    static constexpr double quietAfterAsks = 1.0;

    LatePaste(const SelectionPlatform& platform, DezodiduvOdar::AILogger& logger, Platform::PasteHold& hold);
    ~LatePaste();
    LatePaste(const LatePaste&) = delete;
    LatePaste& operator=(const LatePaste&) = delete;

    // The clipboard one paste's hand-back works through: it restores the user's clipboard (user)
    // by holding it while the target, which had fetched fetchesBeforeKeys times (its own fetches,
    // fetchCountBy), has not asked.
    Platform::Clipboard& handBackClipboard(std::int32_t targetPid, const std::string& answer,
                                           const Platform::ClipboardSnapshot& user,
                                           std::int64_t fetchesBeforeKeys);
    // Ends a hold that runs: the user's clipboard is served as usual again (a new paste, quit).
    void finish();

private:
    class HandBackClipboard;
    struct Held;
    bool startHold(std::int32_t target, const std::string& answer, const Platform::ClipboardSnapshot& user);
    void poll(std::uint64_t generation);
    void end(const char* why);

    SelectionPlatform platform_;
    DezodiduvOdar::AILogger& logger_;
    Platform::PasteHold& hold_;
    std::unique_ptr<HandBackClipboard> handBack_;
    std::unique_ptr<Held> held_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<LatePaste*> alive_;
};

} // namespace Vellicor
