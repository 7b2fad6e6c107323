#pragma once

#include <QApplication>
#include <chrono>
#include <functional>

namespace TestSupport {

// The process's one QApplication (see qtApplication()): offscreen unless a display or a
// platform is given, so desktop tests get the real X server.
QApplication& guiApplication();

// Turns the event loop until the condition holds or the time is up; answers the condition.
// Makes guiApplication() when no application object exists yet.
bool processEventsUntil(const std::function<bool()>& condition,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Turns the event loop for the given time (to show that nothing more arrives).
void processEventsFor(std::chrono::milliseconds duration);

} // namespace TestSupport
