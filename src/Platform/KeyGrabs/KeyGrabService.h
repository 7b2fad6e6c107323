#pragma once

#include <QKeyCombination>
#include <QObject>
#include <QString>
#include <QtGui/qwindowdefs.h>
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

// Desktop-wide key combinations, each registered under an id chosen by the caller (a shortcut
// name). Every physical press of a registered combination emits pressed() once on the main
// thread, whichever application has the focus; a held key's auto-repeat emits nothing more.
// Two ids may hold the same combination: a press then emits pressed() for each, in the order
// the ids were first registered. A combination that cannot be grabbed is reported through the
// answer and statusChanged(), never as a failure of the process. Main thread only.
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

    // Takes the whole keyboard for window (an active grab, as a shortcut editor holds while it
    // records): every key then reaches that window, also a combination another program holds,
    // whose grab cannot start meanwhile. Answers whether the keyboard was taken; it is refused
    // while another program holds the keyboard or the window is not on screen. Taking it again
    // moves it to the new window. Held until releaseKeyboard() or the service's end.
    virtual bool grabKeyboard(WId window) = 0;
    virtual void releaseKeyboard() = 0;
    virtual bool holdsKeyboard() const = 0;

signals:
    void pressed(const QString& id);
    void statusChanged(const QString& id, Platform::KeyGrabStatus status);
};

} // namespace Platform
