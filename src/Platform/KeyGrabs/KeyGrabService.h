#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <QtGui/qwindowdefs.h>
#include <cstdint>
#include <optional>

namespace Platform {

// What became of one registered key combination.
enum class KeyGrabStatus {
    active,               // presses of the combination are delivered
    heldByAnotherProgram, // another X client grabbed it first (BadAccess): the window manager, a desktop
    keyNotOnKeyboard,     // the current keyboard layout has no key for it
    unsupportedKey,       // not a combination a global grab can hold (a bare modifier, an unknown key)
    suspended,            // every grab is released while a shortcut recorder records
    unavailable,          // no X11 display (a Wayland session without XWayland, a headless run)
};

// A short English sentence for a settings view or a log line.
QString describeKeyGrabStatus(KeyGrabStatus status);

// Desktop-wide key combinations under ids the caller chooses (shortcut names): one pressed() per
// physical press, auto-repeat aside, whichever application has the focus. A combination that
// cannot be grabbed is a status, never a failure of the process. Main thread only.
class KeyGrabService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~KeyGrabService() override;

    // Registers or replaces the combination of id and answers its status.
    virtual KeyGrabStatus setGrab(const QString& id, QKeyCombination combination) = 0;
    // Releases id's combination; unknown ids are ignored.
    virtual void removeGrab(const QString& id) = 0;
    // The status of id; absent when id is not registered.
    virtual std::optional<KeyGrabStatus> status(const QString& id) const = 0;
    virtual std::optional<QKeyCombination> combination(const QString& id) const = 0;

    // Releases every grab (true) or takes them again (false), so that a shortcut recorder
    // receives the keys itself. Registrations made while suspended wait for the resume.
    virtual void setSuspended(bool suspended) = 0;
    virtual bool isSuspended() const = 0;

    // Tries again every combination that is not active, for instance after the program that
    // held it let go. Keyboard layout changes are followed without this call; a combination
    // another program holds stays its own through them.
    virtual void retryInactiveGrabs() = 0;

    // The whole keyboard for window while a recorder records, so that a combination another
    // program holds reaches it too. Refused while another program holds the keyboard.
    virtual bool grabKeyboard(WId window) = 0;
    virtual void releaseKeyboard() = 0;
    virtual bool holdsKeyboard() const = 0;

signals:
    // serverTime: the X server's time of the press, 0 where none is known.
    void pressed(const QString& id, std::uint32_t serverTime);
    void statusChanged(const QString& id, Platform::KeyGrabStatus status);
};

} // namespace Platform
