#pragma once

#include "Platform/Clipboard/ClipboardHandover.h"

#include <filesystem>

namespace Platform {

// The handover on Qt's own X connection: the save request to the clipboard manager goes out on
// it so that Qt's clipboard answers the manager's reads, and the keeper is the executable beside
// this program's own. GUI thread only, after the QGuiApplication; outside X11 the clipboard is
// never ours.
class X11ClipboardHandoverDesktop final : public ClipboardHandoverDesktop {
public:
    // clipboard: where the formats we serve are read from.
    explicit X11ClipboardHandoverDesktop(Clipboard& clipboard);
    X11ClipboardHandoverDesktop(Clipboard& clipboard, std::filesystem::path keeperExecutable);

    bool ownsClipboard() override;
    bool clipboardManagerRuns() override;
    bool saveToClipboardManager(std::chrono::milliseconds timeout, std::string& failure) override;
    ClipboardSnapshot ownSnapshot() override;
    KeeperStart startKeeper(const ClipboardSnapshot::Item& formats) override;

    static constexpr auto keeperStartTimeout = std::chrono::seconds(3);

private:
    Clipboard& clipboard_;
    std::filesystem::path keeperExecutable_;
};

} // namespace Platform
