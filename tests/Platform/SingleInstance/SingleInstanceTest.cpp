#include "Platform/SingleInstance/SingleInstance.h"

#include "Support/GuiApplication.h"
#include "Support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Platform;
using TestSupport::processEventsUntil;
using Role = SingleInstance::Role;

namespace {

const QString appId = QStringLiteral("com.vellicor.Vellicor.probe");

// A client of the instance's socket that speaks whatever it is given.
class RawClient {
public:
    explicit RawClient(const QString& path) : descriptor_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), static_cast<std::size_t>(encoded.size()));
        connected_ = connect(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~RawClient() { close(descriptor_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    void write(const std::string& bytes) { send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void shutdownWriting() { shutdown(descriptor_, SHUT_WR); }
    // The instance closed its end: a read sees the end of the stream (or a reset).
    bool closedByServer() {
        char byte = 0;
        const ssize_t count = recv(descriptor_, &byte, 1, MSG_DONTWAIT);
        return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

private:
    int descriptor_;
    bool connected_ = false;
};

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

    // Something that is not a whole reopen request is dropped without a signal: another line, a
    // long run without a line end, the request cut short by a hang-up, and silence (after a while).
    struct Stranger {
        const char* says;
        bool hangsUp;
    };
    for (const Stranger stranger :
         {Stranger{"shutdown please\n", false}, Stranger{"reopen-reopen-reopen", false},
          Stranger{"reop", true}, Stranger{"", false}}) {
        SCOPED_TRACE(stranger.says);
        RawClient client(first.socketPath());
        ASSERT_TRUE(client.connected());
        client.write(stranger.says);
        if (stranger.hangsUp) {
            client.shutdownWriting();
        }
        ASSERT_TRUE(processEventsUntil([&] { return client.closedByServer(); }));
    }
    // A request sent in pieces still counts.
    RawClient slow(first.socketPath());
    ASSERT_TRUE(slow.connected());
    slow.write("reo");
    TestSupport::processEventsFor(std::chrono::milliseconds(50));
    slow.write("pen\n");
    ASSERT_TRUE(processEventsUntil([&] { return reopens == 2; }));
    TestSupport::processEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(reopens, 2);
}

// A later start at login tells the running instance that it is one, so that it shows nothing; a
// later launch by the user still asks it to show itself.
TEST_F(SingleInstanceTest, ALaterStartAtLoginIsToldApartFromALaunchByTheUser) {
    SingleInstance first(directory, appId);
    int reopens = 0;
    int loginStarts = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopens; });
    QObject::connect(&first, &SingleInstance::loginStartRequested, [&] { ++loginStarts; });
    ASSERT_EQ(first.tryBecomePrimary(), Role::primary);

    struct Case {
        SingleInstance::Launch launch;
        int reopens;
        int loginStarts;
    };
    for (const Case c :
         {Case{SingleInstance::Launch::atLogin, 0, 1}, Case{SingleInstance::Launch::byUser, 1, 1},
          Case{SingleInstance::Launch::atLogin, 1, 2}}) {
        SingleInstance later(directory, appId, c.launch);
        EXPECT_EQ(later.tryBecomePrimary(), Role::notifiedRunningInstance);
        ASSERT_TRUE(processEventsUntil([&] { return reopens + loginStarts == c.reopens + c.loginStarts; }));
        EXPECT_EQ(reopens, c.reopens);
        EXPECT_EQ(loginStarts, c.loginStarts);
    }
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
    QFile::remove(holder.socketPath());

    SingleInstance second(directory, appId);
    EXPECT_EQ(second.tryBecomePrimary(std::chrono::milliseconds(300)), Role::runningInstanceUnresponsive);
}

} // namespace
