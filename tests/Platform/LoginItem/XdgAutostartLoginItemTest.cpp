/*
 * Tests the XDG autostart login item and the desktop entry helpers against a temporary home
 * directory. The fixture builds a user autostart folder and a list of system folders under that
 * directory, plus a shell program at a path that needs heavy quoting, which writes the path it was
 * started by into a marker file. Tests register and unregister entries, write entries by hand to
 * see which one decides the status, and force filesystem failures to check the errors thrown.
 * Members initialise in declaration order, so home must come before the paths, marker before
 * program, and program before item.
 */
#include "Platform/LoginItem/XdgAutostartLoginItem.h"

#include "Platform/LoginItem/DesktopEntryFormat.h"
#include "Support/GuiApplication.h"
#include "Support/QtPrinting.h"
#include "Support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace Platform;

namespace {

// The entry file is named after this id plus ".desktop", as the expected paths below show.
const QString appId = QStringLiteral("com.vellicor.Vellicor");

QString qpath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

// Returns an empty array when the file cannot be opened, so a missing marker reads the same as one
// not yet written, which the launch test polls on.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are created first, which also lets a test put a file where a folder belongs or a
// folder where the entry belongs.
void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// An executable at a path full of characters the Exec key must quote.
QString makeProgram(const QString& directory, const QString& marker) {
    // The path holds a space, a dollar sign, double quotes, backticks, a backslash and an
    // apostrophe, each of which the Exec encoding must escape or quote.
    const QString path = directory + QStringLiteral("/My Apps $HOME \"quoted\" `x` \\ it's/vellicor");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // An empty path signals failure, and the tests assert a non-empty program before relying
        // on it.
        return {};
    }
    // printf without a newline makes the marker hold exactly the program path, so it can be
    // compared whole with program.
    file.write("#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.toUtf8() + "'\n");
    file.close();
    // Owner execute permission is needed both for gio to start the script and for the status check
    // to find the program.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

class XdgAutostartLoginItemTest : public testing::Test {
protected:
    TestSupport::TemporaryDirectory home;
    QString userDirectory = qpath(home.path() / "config/autostart");
    QString systemDirectory = qpath(home.path() / "xdg/autostart");
    // A system folder that does not exist is listed before the real one, so every lookup runs past
    // a missing folder.
    XdgAutostartLocations locations{userDirectory, {qpath(home.path() / "none/autostart"), systemDirectory}};
    QString marker = qpath(home.path() / "started");
    QString program = makeProgram(qpath(home.path()), marker);
    XdgAutostartLoginItem item{appId, QStringLiteral("Vellicor"), program, locations};
};

// Each argument must encode to the given Exec text and decode back to itself. For example, "100%"
// becomes "100%%", while "a$b" gets quoted with the dollar escaped.
TEST(DesktopEntryFormatTest, ExecArgumentsAreQuotedAndReadBack) {
    struct Case {
        QString argument;
        QString encoded;
    };
    const Case cases[] = {
        {"/usr/bin/vellicor", "/usr/bin/vellicor"},
        {"/opt/My Apps/vellicor", "\"/opt/My Apps/vellicor\""},
        {"/opt/100%/vellicor", "/opt/100%%/vellicor"},
        {"/opt/a$b/vellicor", "\"/opt/a\\\\$b/vellicor\""},
        {"/opt/back\\slash/v", "\"/opt/back\\\\\\\\slash/v\""},
        {"/opt/say \"hi\"/v", "\"/opt/say \\\\\"hi\\\\\"/v\""},
        {"/opt/it's/v", "\"/opt/it's/v\""},
        {"/opt/`cmd`/v", "\"/opt/\\\\`cmd\\\\`/v\""},
        {"/opt/new\nline/v", "\"/opt/new\\nline/v\""},
        {"/opt/tab\there/v", "\"/opt/tab\\there/v\""},
        {"/opt/ünï cödé/v", "\"/opt/ünï cödé/v\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeExecArgument(c.argument), c.encoded) << c.argument.toStdString();
        EXPECT_EQ(decodeExecValue(c.encoded), QStringList{c.argument}) << c.encoded.toStdString();
    }
    // Unquoted spaces split arguments, a quoted part stays one argument, and a field code such as
    // %U comes back as a plain argument.
    EXPECT_EQ(decodeExecValue("vellicor --flag \"two words\" %U"),
              (QStringList{"vellicor", "--flag", "two words", "%U"}));
    // An unterminated quote yields no list at all rather than a partial one.
    EXPECT_EQ(decodeExecValue("\"unterminated"), std::nullopt);
    // Only the [Desktop Entry] group is read, comments are skipped, spaces around key and value
    // are trimmed, and the first of two equal keys wins.
    EXPECT_EQ(readDesktopEntryGroup("# c\n[Other]\nExec=no\n[Desktop Entry]\nExec = yes \nExec=second\n"),
              (QMap<QString, QString>{{"Exec", "yes"}}));
}

TEST_F(XdgAutostartLoginItemTest, RegisterWritesAnEntryThatStartsThisProgramAndUnregisterRemovesIt) {
    ASSERT_FALSE(program.isEmpty());
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    EXPECT_EQ(item.userEntryPath(), userDirectory + "/com.vellicor.Vellicor.desktop");

    const QMap<QString, QString> keys = readDesktopEntryGroup(readAll(item.userEntryPath()));
    EXPECT_EQ(keys.value("Type"), "Application");
    EXPECT_EQ(keys.value("Name"), "Vellicor");
    EXPECT_EQ(decodeExecValue(keys.value("Exec")), QStringList{program});

    // The desktop's own reader (GLib) starts exactly this program from the entry.
    QProcess gio;
    // Launching through GLib checks that the written Exec is decoded by the desktop's own parser
    // into this exact program path.
    gio.start("gio", {"launch", item.userEntryPath()});
    ASSERT_TRUE(gio.waitForFinished(10000));
    ASSERT_EQ(gio.exitCode(), 0) << gio.readAllStandardError().toStdString();
    // The launched script runs on its own, so the marker is polled until it has been written.
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return !readAll(marker).isEmpty(); }));
    EXPECT_EQ(QString::fromUtf8(readAll(marker)), program);

    item.unregisterItem();
    EXPECT_FALSE(QFileInfo::exists(item.userEntryPath()));
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // A second unregister with no entry left must not throw.
    item.unregisterItem(); // nothing to remove is no failure
}

// The autostart entry is the menu's own desktop entry (compiled into the application) with Exec
// pointed at this program, so both show the same name, icon and translations; Exec adds the
// argument by which the program knows it was started at login.
TEST_F(XdgAutostartLoginItemTest, RegisterRepeatsTheApplicationsDesktopEntry) {
    ASSERT_FALSE(program.isEmpty());
    QFile shipped(QStringLiteral(":/vellicor/com.vellicor.Vellicor.desktop"));
    ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
    // The appended lines test what gets copied: a translated name that must be kept, Hidden=true
    // that must be dropped, and an action group that must not appear.
    const QByteArray menuEntry = shipped.readAll() +
                                 "Name[de]=Vellicor DE\nHidden=true\n"
                                 "[Desktop Action quit]\nName=Quit\nExec=vellicor --quit\n";
    XdgAutostartLoginItem fromEntry{appId,          QStringLiteral("Vellicor"), program, locations, menuEntry,
                                    {"--autostart"}};
    fromEntry.registerItem();
    EXPECT_EQ(fromEntry.status(), LoginItemStatus::enabled);

    const QByteArray written = readAll(fromEntry.userEntryPath());
    QMap<QString, QString> keys = readDesktopEntryGroup(written);
    // take() removes the keys the item rewrites, so what remains can be compared with the menu
    // entry minus Exec, TryExec and Hidden.
    EXPECT_EQ(decodeExecValue(keys.take("Exec")), (QStringList{program, "--autostart"}));
    EXPECT_EQ(decodeExecValue(keys.take("TryExec")), QStringList{program});
    EXPECT_EQ(keys.take("X-GNOME-Autostart-enabled"), "true");
    QMap<QString, QString> expected = readDesktopEntryGroup(menuEntry);
    expected.remove("Exec");
    expected.remove("TryExec");
    expected.remove("Hidden");
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.value("Icon"), appId);
    EXPECT_EQ(keys.value("Name[de]"), "Vellicor DE");
    EXPECT_FALSE(written.contains("Desktop Action")) << written.toStdString();
}

TEST_F(XdgAutostartLoginItemTest, StatusFollowsTheEntryThatWins) {
    const QString user = userDirectory + "/com.vellicor.Vellicor.desktop";
    const QString system = systemDirectory + "/com.vellicor.Vellicor.desktop";
    const QByteArray runsProgram =
        "[Desktop Entry]\nType=Application\nName=V\nExec=" + encodeExecArgument(program).toUtf8() +
        " --hidden\n";
    struct Case {
        const char* name;
        QByteArray userEntry; // empty: none
        QByteArray systemEntry;
        LoginItemStatus status;
    };
    // A user entry overrides a system entry of the same name. Hidden or
    // X-GNOME-Autostart-enabled=false means notRegistered, a missing Exec or TryExec program means
    // notFound, and a bare command is looked up in PATH.
    const Case cases[] = {
        {"system entry only", {}, runsProgram, LoginItemStatus::enabled},
        {"user entry hides the system one", "[Desktop Entry]\nHidden=true\n", runsProgram,
         LoginItemStatus::notRegistered},
        {"switched off the GNOME way",
         runsProgram + "X-GNOME-Autostart-enabled=false\n",
         {},
         LoginItemStatus::notRegistered},
        {"program gone", "[Desktop Entry]\nExec=/nonexistent/vellicor\n", {}, LoginItemStatus::notFound},
        {"no Exec", "[Desktop Entry]\nType=Application\n", {}, LoginItemStatus::notFound},
        {"TryExec gone", runsProgram + "TryExec=/nonexistent/vellicor\n", {}, LoginItemStatus::notFound},
        {"program found in PATH", "[Desktop Entry]\nExec=sh -c true\n", {}, LoginItemStatus::enabled},
    };
    // Both entries are removed first so that no case inherits files from the one before it.
    for (const Case& c : cases) {
        QFile::remove(user);
        QFile::remove(system);
        if (!c.userEntry.isEmpty()) {
            writeFile(user, c.userEntry);
        }
        if (!c.systemEntry.isEmpty()) {
            writeFile(system, c.systemEntry);
        }
        EXPECT_EQ(item.status(), c.status) << c.name;
    }
}

// A system-wide entry cannot be removed by the user: it is overridden with Hidden=true.
TEST_F(XdgAutostartLoginItemTest, UnregisterHidesASystemEntry) {
    writeFile(systemDirectory + "/com.vellicor.Vellicor.desktop",
              "[Desktop Entry]\nType=Application\nName=V\nExec=" + encodeExecArgument(program).toUtf8() +
                  "\n");
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // The system file is left in place; unregister instead writes a user entry with Hidden=true,
    // which the later register replaces.
    EXPECT_EQ(readDesktopEntryGroup(readAll(item.userEntryPath())).value("Hidden"), "true");
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST_F(XdgAutostartLoginItemTest, ChangesThatCannotBeMadeThrowAndLeaveNothingHalfWritten) {
    // The autostart folder cannot be created: a file stands where it should be.
    writeFile(userDirectory, "not a folder");
    try {
        item.registerItem();
        FAIL() << "registered";
    } catch (const LoginItemError& error) {
        EXPECT_NE(error.description().find("Could not create the folder"), std::string::npos);
    }
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    // The file is removed so the next step can create the real folder.
    QFile::remove(userDirectory);

    // The entry cannot be removed: a non-empty folder stands in its place.
    writeFile(userDirectory + "/com.vellicor.Vellicor.desktop/inside", "x");
    EXPECT_THROW(item.unregisterItem(), LoginItemError);
    EXPECT_THROW(item.registerItem(), LoginItemError);

    // With no program path, register has nothing to put in Exec and must throw.
    XdgAutostartLoginItem unknownProgram(appId, "Vellicor", QString(), locations);
    EXPECT_THROW(unknownProgram.registerItem(), LoginItemError);
}

TEST(XdgAutostartLocationsTest, FollowTheXdgVariables) {
    qputenv("XDG_CONFIG_HOME", "/home/u/.cfg");
    // The relative entry is expected to be skipped, leaving only the absolute folders.
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg/xdg-ubuntu:relative:/etc/xdg");
    XdgAutostartLocations locations = XdgAutostartLocations::fromEnvironment();
    EXPECT_EQ(locations.userDirectory, "/home/u/.cfg/autostart");
    EXPECT_EQ(locations.systemDirectories,
              (QStringList{"/etc/xdg/xdg-ubuntu/autostart", "/etc/xdg/autostart"}));
    // With both variables unset, the defaults are ~/.config/autostart and /etc/xdg/autostart.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_DIRS");
    locations = XdgAutostartLocations::fromEnvironment();
    EXPECT_EQ(locations.userDirectory, QDir::homePath() + "/.config/autostart");
    EXPECT_EQ(locations.systemDirectories, QStringList{"/etc/xdg/autostart"});
    // applicationFilePath needs an application instance, hence it is created here.
    TestSupport::guiApplication();
    EXPECT_EQ(XdgAutostartLoginItem::currentExecutablePath(), QCoreApplication::applicationFilePath());
}

} // namespace
