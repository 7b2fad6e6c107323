/*
 * Owns a QProcess that the constructor starts and the destructor kills; nextLine polls its output,
 * turning this thread's events while it waits.
 */
#include "Support/ChildProgram.h"

#include <QCoreApplication>
#include <thread>

namespace TestSupport {

ChildProgram::ChildProgram(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& environment) {
    process_.setProgram(program);
    process_.setArguments(arguments);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    process_.waitForStarted(5000);
}

ChildProgram::~ChildProgram() {
    process_.kill();
    process_.waitForFinished(3000);
}

std::optional<QByteArray> ChildProgram::nextLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checks for a whole line every 5 ms and answers none once the deadline has passed.
    while (!process_.canReadLine()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // readLine keeps the line ending, which trimmed removes along with any other surrounding
    // whitespace.
    return process_.readLine().trimmed();
}

} // namespace TestSupport
