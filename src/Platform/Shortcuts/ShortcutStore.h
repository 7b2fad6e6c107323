#pragma once

#include "Platform/Shortcuts/KeyboardShortcut.h"

#include <QObject>
#include <memory>
#include <optional>
#include <string>

namespace Platform {

// The recorded global shortcuts, by name ("toggleVellicor", "userCommandShortcut_" + a command's
// id). Only the record: grabbing the keys is the global-shortcut service's work, which follows
// shortcutChanged. Safe to call from any thread; the signal is emitted on the calling thread.
class ShortcutStore : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual std::optional<KeyboardShortcut> shortcut(const std::string& name) const = 0;
    // Records a shortcut for the name; none clears it. Emits shortcutChanged when the record
    // changed.
    virtual void setShortcut(const std::string& name, const std::optional<KeyboardShortcut>& shortcut) = 0;
    void clearShortcut(const std::string& name) { setShortcut(name, std::nullopt); }

signals:
    void shortcutChanged(const QString& name);
};

} // namespace Platform
