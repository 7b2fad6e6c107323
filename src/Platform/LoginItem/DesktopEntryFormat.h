#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace Platform {

// Pieces of the freedesktop.org Desktop Entry format that an autostart file needs.

// One argument of an Exec value, quoted when it holds a reserved character, with '%' doubled
// and the string escapes applied: ready to follow "Exec=".
QString encodeExecArgument(const QString& argument);

// A whole Exec value: the program, then each argument, every one encoded as above.
QString encodeExecValue(const QString& program, const QStringList& arguments);

// The arguments of an Exec value as written in the file (escapes still in it); absent when the
// quoting is broken. Field codes other than "%%" are left as they are.
std::optional<QStringList> decodeExecValue(const QString& value);

// The keys of the [Desktop Entry] group, values as written (not unescaped).
QMap<QString, QString> readDesktopEntryGroup(const QByteArray& contents);

// The application's own desktop entry (the one installed in the menu) turned into an autostart
// entry for the program at executablePath: Exec starts that program with the given arguments,
// TryExec names it, autostart is switched on, and the [Desktop Entry] group's other keys (name,
// icon, translations) are kept. Other groups (actions) are dropped: autostart has no use for them.
QByteArray autostartEntryFrom(const QByteArray& applicationEntry, const QString& executablePath,
                              const QStringList& arguments = {});

} // namespace Platform
