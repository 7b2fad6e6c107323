#include "Platform/LoginItem/XdgAutostartLoginItem.h"

#include "Platform/LoginItem/DesktopEntryFormat.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace Platform {
namespace {

QString environmentPath(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

bool isTrue(const QString& value) {
    return value.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

bool isFalse(const QString& value) {
    return value.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0;
}

// A program named in an entry: an absolute path, or a name looked up in PATH as the session does.
bool programExists(const QString& program) {
    if (program.isEmpty()) {
        return false;
    }
    if (program.contains('/')) {
        QFileInfo info(program);
        return info.isAbsolute() && info.isFile() && info.isExecutable();
    }
    return !QStandardPaths::findExecutable(program).isEmpty();
}

} // namespace

XdgAutostartLocations XdgAutostartLocations::fromEnvironment() {
    XdgAutostartLocations locations;
    QString configHome = environmentPath("XDG_CONFIG_HOME");
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome)) {
        configHome = QDir::homePath() + QStringLiteral("/.config");
    }
    locations.userDirectory = configHome + QStringLiteral("/autostart");
    QString configDirs = environmentPath("XDG_CONFIG_DIRS");
    if (configDirs.isEmpty()) {
        configDirs = QStringLiteral("/etc/xdg");
    }
    for (const QString& directory : configDirs.split(':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(directory)) {
            locations.systemDirectories << directory + QStringLiteral("/autostart");
        }
    }
    return locations;
}

XdgAutostartLoginItem::XdgAutostartLoginItem(QString applicationId, QString displayName,
                                             QString executablePath, XdgAutostartLocations locations,
                                             QByteArray applicationEntry, QStringList launchArguments)
    : applicationId_(std::move(applicationId)), displayName_(std::move(displayName)),
      executablePath_(std::move(executablePath)), locations_(std::move(locations)),
      applicationEntry_(std::move(applicationEntry)), launchArguments_(std::move(launchArguments)) {}

XdgAutostartLoginItem XdgAutostartLoginItem::forCurrentProcess(const QString& applicationId,
                                                               const QString& displayName,
                                                               QByteArray applicationEntry,
                                                               QStringList launchArguments) {
    return XdgAutostartLoginItem(applicationId, displayName, currentExecutablePath(),
                                 XdgAutostartLocations::fromEnvironment(), std::move(applicationEntry),
                                 std::move(launchArguments));
}

QString XdgAutostartLoginItem::currentExecutablePath() {
    QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString deletedSuffix = QStringLiteral(" (deleted)");
    if (path.endsWith(deletedSuffix) && !QFileInfo::exists(path)) {
        path.chop(deletedSuffix.size());
    }
    return path;
}

QString XdgAutostartLoginItem::entryFileName() const {
    return applicationId_ + QStringLiteral(".desktop");
}

QString XdgAutostartLoginItem::userEntryPath() const {
    return locations_.userDirectory + '/' + entryFileName();
}

bool XdgAutostartLoginItem::systemEntryExists() const {
    for (const QString& directory : locations_.systemDirectories) {
        if (QFileInfo::exists(directory + '/' + entryFileName())) {
            return true;
        }
    }
    return false;
}

QString XdgAutostartLoginItem::effectiveEntryPath() const {
    if (QFileInfo::exists(userEntryPath())) {
        return userEntryPath();
    }
    for (const QString& directory : locations_.systemDirectories) {
        const QString path = directory + '/' + entryFileName();
        if (QFileInfo::exists(path)) {
            return path;
        }
    }
    return {};
}

LoginItemStatus XdgAutostartLoginItem::status() const {
    const QString path = effectiveEntryPath();
    if (path.isEmpty()) {
        return LoginItemStatus::notRegistered;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return LoginItemStatus::notFound;
    }
    const QMap<QString, QString> keys = readDesktopEntryGroup(file.readAll());
    if (isTrue(keys.value(QStringLiteral("Hidden"))) ||
        isFalse(keys.value(QStringLiteral("X-GNOME-Autostart-enabled")))) {
        return LoginItemStatus::notRegistered;
    }
    const std::optional<QStringList> arguments = decodeExecValue(keys.value(QStringLiteral("Exec")));
    if (!arguments || arguments->isEmpty() || !programExists(arguments->first())) {
        return LoginItemStatus::notFound;
    }
    const QString tryExec = keys.value(QStringLiteral("TryExec"));
    if (!tryExec.isEmpty() && !programExists(decodeExecValue(tryExec).value_or(QStringList{}).value(0))) {
        return LoginItemStatus::notFound;
    }
    return LoginItemStatus::enabled;
}

bool XdgAutostartLoginItem::isUpToDate() const {
    if (effectiveEntryPath() != userEntryPath() || status() != LoginItemStatus::enabled) {
        return true;
    }
    QFile file(userEntryPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return true;
    }
    // Both as written in an entry, escapes and quoting included, so the two compare alike.
    const std::optional<QStringList> written =
        decodeExecValue(readDesktopEntryGroup(file.readAll()).value(QStringLiteral("Exec")));
    const std::optional<QStringList> wanted =
        decodeExecValue(encodeExecValue(executablePath_, launchArguments_));
    if (!written || written->isEmpty() || !wanted || written->first() != wanted->first()) {
        return true; // another program's entry: that installation keeps it
    }
    return *written == *wanted;
}

void XdgAutostartLoginItem::registerItem() {
    if (executablePath_.isEmpty() || !QDir::isAbsolutePath(executablePath_)) {
        throw LoginItemError("The location of the " + displayName_.toStdString() + " program is unknown.");
    }
    if (!applicationEntry_.isEmpty()) {
        writeUserEntry(autostartEntryFrom(applicationEntry_, executablePath_, launchArguments_));
        return;
    }
    QByteArray contents;
    contents += "[Desktop Entry]\n";
    contents += "Type=Application\n";
    contents += "Version=1.5\n";
    contents += "Name=" + displayName_.toUtf8() + "\n";
    contents += "Exec=" + encodeExecValue(executablePath_, launchArguments_).toUtf8() + "\n";
    contents += "Icon=" + applicationId_.toUtf8() + "\n";
    contents += "Terminal=false\n";
    contents += "X-GNOME-Autostart-enabled=true\n";
    writeUserEntry(contents);
}

void XdgAutostartLoginItem::unregisterItem() {
    if (systemEntryExists()) {
        QByteArray contents;
        contents += "[Desktop Entry]\n";
        contents += "Type=Application\n";
        contents += "Name=" + displayName_.toUtf8() + "\n";
        contents += "Hidden=true\n";
        writeUserEntry(contents);
        return;
    }
    QFile file(userEntryPath());
    if (file.exists() && !file.remove()) {
        throw LoginItemError("Could not remove " + userEntryPath().toStdString() + ": " +
                             file.errorString().toStdString());
    }
}

void XdgAutostartLoginItem::writeUserEntry(const QByteArray& contents) const {
    if (!QDir().mkpath(locations_.userDirectory)) {
        throw LoginItemError("Could not create the folder " + locations_.userDirectory.toStdString() + ".");
    }
    QSaveFile file(userEntryPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()) {
        throw LoginItemError("Could not write " + userEntryPath().toStdString() + ": " +
                             file.errorString().toStdString());
    }
}

} // namespace Platform
