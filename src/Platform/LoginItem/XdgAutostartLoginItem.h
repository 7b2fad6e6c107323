#pragma once

#include "Platform/LoginItem/LoginItemService.h"

#include <QString>
#include <QStringList>

namespace Platform {

// Where autostart entries live: the user's folder ($XDG_CONFIG_HOME/autostart) and the
// system folders ($XDG_CONFIG_DIRS/*/autostart), most important first.
struct XdgAutostartLocations {
    QString userDirectory;
    QStringList systemDirectories;

    static XdgAutostartLocations fromEnvironment();
};

// The login item as an XDG autostart entry, "<application id>.desktop", whose Exec is the
// running program's real path followed by the launch arguments (by which the program tells a
// start at login from one by the user). Given the application's own desktop entry, the autostart entry is
// that entry (same name, icon and translations) with Exec pointed at this program. The user's entry overrides
// a system one of the same name: Hidden=true (or GNOME's X-GNOME-Autostart-enabled=false) switches it off. An
// entry whose program no longer exists (the build moved, the package was removed) is notFound.
class XdgAutostartLoginItem final : public LoginItemService {
public:
    XdgAutostartLoginItem(QString applicationId, QString displayName, QString executablePath,
                          XdgAutostartLocations locations, QByteArray applicationEntry = {},
                          QStringList launchArguments = {});

    // The entry for this process: the path from /proc/self/exe and the XDG folders.
    static XdgAutostartLoginItem forCurrentProcess(const QString& applicationId, const QString& displayName,
                                                   QByteArray applicationEntry = {},
                                                   QStringList launchArguments = {});
    // /proc/self/exe resolved; after an upgrade replaced the file, the path it was started from.
    static QString currentExecutablePath();

    LoginItemStatus status() const override;
    // False when the user's own entry, enabled, starts this program with other arguments than
    // this build's (an entry an older build wrote, without the argument of a start at login). An
    // entry for another program (another installation) or a system entry is left as it is.
    bool isUpToDate() const override;
    // Writes the user's entry (replacing any) so that it starts this program.
    void registerItem() override;
    // Removes the user's entry, or writes one with Hidden=true when a system entry would
    // otherwise still start the program.
    void unregisterItem() override;

    QString userEntryPath() const;

private:
    QString entryFileName() const;
    QString effectiveEntryPath() const;
    bool systemEntryExists() const;
    void writeUserEntry(const QByteArray& contents) const;

    QString applicationId_;
    QString displayName_;
    QString executablePath_;
    XdgAutostartLocations locations_;
    QByteArray applicationEntry_;
    QStringList launchArguments_;
};

} // namespace Platform
