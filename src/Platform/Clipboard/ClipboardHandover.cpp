/*
 * Decides at quit what happens to clipboard contents this process owns, asking the desktop in a
 * fixed order: ownership, its own formats, a running clipboard manager, then a keeper process. The
 * result holds the outcome, format and byte totals and any failure texts, and describe turns it
 * into one log line without the contents.
 */
#include "Platform/Clipboard/ClipboardHandover.h"

#include "Platform/Clipboard/ClipboardKeeperData.h"

namespace Platform {

ClipboardHandoverResult handOverClipboardOnQuit(ClipboardHandoverDesktop& desktop) {
    ClipboardHandoverResult result;
    if (!desktop.ownsClipboard()) {
        return result;
    }
    // Formats of all items are flattened into one list for the keeper; e.g. one item with formats
    // of 10, 20 and 5 bytes gives formats 3 and bytes 35.
    ClipboardSnapshot::Item formats;
    for (auto& item : desktop.ownSnapshot().items) {
        formats.insert(formats.end(), item.begin(), item.end());
    }
    result.formats = formats.size();
    for (const auto& [format, bytes] : formats) {
        result.bytes += bytes.size();
    }
    if (formats.empty()) {
        result.outcome = ClipboardHandoverResult::Outcome::empty;
        return result;
    }
    if (desktop.clipboardManagerRuns()) {
        if (desktop.saveToClipboardManager(clipboardManagerTimeout, result.managerFailure)) {
            result.outcome = ClipboardHandoverResult::Outcome::savedByManager;
            return result;
        }
        // Filled when the manager gave no reason, so the log line always says why.
        if (result.managerFailure.empty()) {
            result.managerFailure = "it did not answer";
        }
        // A manager may have taken the clipboard without answering; then it is no longer ours.
        if (!desktop.ownsClipboard()) {
            result.outcome = ClipboardHandoverResult::Outcome::notOwned;
            return result;
        }
    }
    // Reached when no manager runs, or when one failed while the clipboard stayed ours.
    const auto keeper = desktop.startKeeper(formats);
    if (keeper.pid != 0) {
        result.outcome = ClipboardHandoverResult::Outcome::keptByKeeper;
        result.keeperPid = keeper.pid;
    } else {
        result.outcome = ClipboardHandoverResult::Outcome::lost;
        // An empty failure text is replaced so the lost line always names a reason.
        result.keeperFailure = keeper.failure.empty() ? "it did not start" : keeper.failure;
    }
    return result;
}

// Only counts and failure texts enter the line; notOwned and empty omit the size, and notOwned
// still shows a manager failure when the manager took the clipboard without answering.
std::string describe(const ClipboardHandoverResult& result) {
    using Outcome = ClipboardHandoverResult::Outcome;
    const std::string size =
        " (" + std::to_string(result.formats) + " formats, " + std::to_string(result.bytes) + " bytes)";
    const std::string manager = result.managerFailure.empty()
                                    ? ""
                                    : "; the clipboard manager did not take it: " + result.managerFailure;
    switch (result.outcome) {
    case Outcome::notOwned:
        return "Clipboard on quit: owned by another program; left as it is" + manager + ".";
    case Outcome::empty:
        return "Clipboard on quit: ours but empty; nothing to keep.";
    case Outcome::savedByManager:
        return "Clipboard on quit: handed to the clipboard manager" + size + ".";
    case Outcome::keptByKeeper:
        return std::string("Clipboard on quit: kept by ") + clipboardKeeperExecutableName + " pid " +
               std::to_string(result.keeperPid) + size + manager + ".";
    case Outcome::lost:
        return "Clipboard on quit: lost" + size + manager +
               "; the keeper did not take it: " + result.keeperFailure + ".";
    }
    return {};
}

} // namespace Platform
