/*
 * Builds the process's one test desktop, preparing accessibility before Qt starts, and polls
 * conditions while pausing on the shared clock.
 */
#include "SelectionDesktop.h"

#include <QApplication>
#include <chrono>
#include <unistd.h>

namespace Vellicor::TestDesktop {

Desktop::Desktop() {
    Platform::AtspiAccessibility::prepareProcess();
    // These are static because QApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "vellicor-desktop-tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the process
    accessibility = std::make_unique<Platform::AtspiAccessibility>(getpid());
    clipboard = std::make_unique<Platform::QtClipboard>();
}

Desktop& desktop() {
    // Leaked on purpose, so the QApplication is never destroyed before exit.
    static Desktop* instance = new Desktop;
    return *instance;
}

bool waitUntil(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + Platform::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        desktop().clock.pause(0.02);
    }
    // A last check after the deadline lets a zero timeout still test the condition once.
    return condition();
}

} // namespace Vellicor::TestDesktop
