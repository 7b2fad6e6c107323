#pragma once

#include "Platform/Clipboard/ClipboardHandover.h"

namespace Platform {

// A desktop for the handover held in memory: who owns the clipboard, whether a manager runs and
// how it and the keeper answer are set by the test, which reads back what was asked of them.
class FakeClipboardHandoverDesktop final : public ClipboardHandoverDesktop {
public:
    enum class ManagerAnswer { saves, refuses, takesWithoutAnswering };

    bool ownsClipboard() override { return owns; }
    bool clipboardManagerRuns() override { return managerRuns; }
    bool saveToClipboardManager(std::chrono::milliseconds timeout, std::string& failure) override;
    ClipboardSnapshot ownSnapshot() override { return owns ? snapshot : ClipboardSnapshot{}; }
    KeeperStart startKeeper(const ClipboardSnapshot::Item& formats) override;

    bool owns = false;
    bool managerRuns = false;
    ManagerAnswer managerAnswer = ManagerAnswer::saves;
    bool keeperStarts = true;
    ClipboardSnapshot snapshot;

    int saveRequests = 0;
    std::chrono::milliseconds lastTimeout{0};
    std::optional<ClipboardSnapshot::Item> keptFormats; // what the keeper was given
    ClipboardSnapshot::Item managerCopy;                // what the manager saved
};

} // namespace Platform
