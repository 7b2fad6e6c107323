#include "Platform/SingleInstance/SingleInstance.h"

#include "Support/GuiApplication.h"
#include "Support/TestEnvironment.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using namespace Platform;
using TestSupport::processEventsUntil;
using Role = SingleInstance::Role;

namespace {

const QString appId = QStringLiteral("com.vellicor.Vellicor.probe");

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override { TestSupport::guiApplication(); }

    // A launch of the probe program: another process with the same runtime directory.
    std::unique_ptr<QProcess> launch() {
        auto process = std::make_unique<QProcess>();
        process->setProgram(QCoreApplication::applicationDirPath() + "/SingleInstanceProbe");
        process->setArguments({directory});
        process->start();
        return process;
    }

    static bool waitForLine(QProcess& process, const QByteArray& line) {
        return processEventsUntil([&] {
            process.waitForReadyRead(10);
            return process.canReadLine() && process.readLine() == line + "\n";
        });
    }

    TestSupport::TemporaryDirectory runtime;
    QString directory = QString::fromStdString(runtime.path().string());
};

TEST_F(SingleInstanceTest, SecondInstanceInTheSameProcessAsksTheFirstToReopen) {
    SingleInstance first(directory, appId);
    int reopens = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
    ASSERT_EQ(first.tryBecomePrimary(), Role::primary);
    EXPECT_TRUE(first.listenError().isEmpty());
    EXPECT_EQ(QFileInfo(first.socketPath()).permissions() & (QFile::ReadOther | QFile::WriteOther), 0);

    SingleInstance second(directory, appId);
    EXPECT_EQ(second.tryBecomePrimary(), Role::notifiedRunningInstance);
    ASSERT_TRUE(processEventsUntil([&] { return reopens == 1; }));

    // Something that is not a reopen request is dropped without a signal.
    QLocalSocket stranger;
    stranger.connectToServer(first.socketPath());
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write("shutdown please\n");
    stranger.flush();
    ASSERT_TRUE(processEventsUntil([&] { return stranger.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(reopens, 1);
}

TEST_F(SingleInstanceTest, SecondLaunchAsksTheRunningProcessToReopenAndExits) {
    auto primary = launch();
    ASSERT_TRUE(waitForLine(*primary, "primary"));

    auto second = launch();
    ASSERT_TRUE(second->waitForFinished(10000));
    EXPECT_EQ(second->exitCode(), 3);
    EXPECT_EQ(second->readAllStandardOutput(), "notified\n");
    EXPECT_TRUE(waitForLine(*primary, "reopen"));

    // This process cannot become primary either while the probe runs.
    SingleInstance here(directory, appId);
    EXPECT_EQ(here.tryBecomePrimary(), Role::notifiedRunningInstance);
    EXPECT_TRUE(waitForLine(*primary, "reopen"));

    // SIGTERM takes the primary's normal quit road.
    primary->terminate();
    ASSERT_TRUE(primary->waitForFinished(10000));
    EXPECT_EQ(primary->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(primary->exitCode(), 0);
    EXPECT_EQ(primary->readAllStandardOutput(), "terminating 15\nquit\n");
    EXPECT_FALSE(QFileInfo::exists(here.socketPath())) << "the socket outlived a normal quit";
}

// A primary that crashed leaves its socket file; the next launch must not be locked out.
TEST_F(SingleInstanceTest, SocketLeftByACrashedInstanceIsReplaced) {
    auto crashed = launch();
    ASSERT_TRUE(waitForLine(*crashed, "primary"));
    const QString socket = directory + "/" + appId + ".socket";
    ::kill(static_cast<pid_t>(crashed->processId()), SIGKILL);
    ASSERT_TRUE(crashed->waitForFinished(10000));
    ASSERT_TRUE(QFileInfo::exists(socket));

    SingleInstance next(directory, appId);
    int reopens = 0;
    QObject::connect(&next, &SingleInstance::reopenRequested, [&] { ++reopens; });
    ASSERT_EQ(next.tryBecomePrimary(), Role::primary);
    EXPECT_TRUE(next.listenError().isEmpty());
    auto later = launch();
    ASSERT_TRUE(
        processEventsUntil([&] { return later->state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
    EXPECT_EQ(later->exitCode(), 3);
    EXPECT_TRUE(processEventsUntil([&] { return reopens == 1; }));
}

// A process holding the lock that never listens (hung at start) is not waited for forever.
TEST_F(SingleInstanceTest, LockHolderThatNeverListensIsReportedUnresponsive) {
    SingleInstance holder(directory, appId);
    ASSERT_EQ(holder.tryBecomePrimary(), Role::primary);
    QLocalServer::removeServer(holder.socketPath());

    SingleInstance second(directory, appId);
    EXPECT_EQ(second.tryBecomePrimary(std::chrono::milliseconds(300)), Role::runningInstanceUnresponsive);
}

} // namespace
