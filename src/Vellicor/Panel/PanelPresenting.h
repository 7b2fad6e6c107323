#pragma once

#include <QString>

namespace Vellicor {

// What the application delegate needs of the command panel: opening it for a session, hiding
// it, focusing its input once a passive opening may take the keyboard, and whether it is up.
// Main thread only.
class PanelPresenting {
public:
    virtual ~PanelPresenting() = default;

    // Opens the panel for a new session (also over an open one, which it then replaces).
    // entryPoint names the session's start for analytics, logSource the opening in the log.
    virtual void show(const QString& entryPoint, const QString& logSource) = 0;
    virtual void hide() = 0;
    virtual void activateForInputIfNeeded() = 0;
    virtual bool isPanelVisible() const = 0;
    // Shown without the keyboard and waiting to take it (the start of a passive opening).
    virtual bool hasPendingActivation() const = 0;
};

} // namespace Vellicor
