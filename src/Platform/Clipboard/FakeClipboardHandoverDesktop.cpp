/*
 * Plays both handover routes for tests, recording each request. saveToClipboardManager copies the
 * snapshot into managerCopy or fails as managerAnswer says. startKeeper keeps the formats it was
 * given. Each route that takes the data clears owns.
 */
#include "Platform/Clipboard/FakeClipboardHandoverDesktop.h"

namespace Platform {

bool FakeClipboardHandoverDesktop::saveToClipboardManager(std::chrono::milliseconds timeout,
                                                          std::string& failure) {
    ++saveRequests;
    lastTimeout = timeout;
    switch (managerAnswer) {
    case ManagerAnswer::saves:
        for (const auto& item : snapshot.items) {
            managerCopy.insert(managerCopy.end(), item.begin(), item.end());
        }
        owns = false; // the manager serves it from now on
        return true;
    case ManagerAnswer::refuses:
        failure = "it refused";
        return false;
    // The manager takes the clipboard without confirming, so owns falls while the save fails with
    // failure left unset.
    case ManagerAnswer::takesWithoutAnswering:
        owns = false;
        return false;
    }
    return false;
}

ClipboardHandoverDesktop::KeeperStart
FakeClipboardHandoverDesktop::startKeeper(const ClipboardSnapshot::Item& formats) {
    if (!keeperStarts) {
        // A zero pid with a reason reports that no keeper started.
        return {0, "no display"};
    }
    keptFormats = formats;
    owns = false;
    return {4242, ""};
}

} // namespace Platform
