#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <optional>

namespace TestSupport {

// A program started for one test (a clipboard owner, a stand-in target), its standard error
// passed through to the test's, killed when the object goes.
class ChildProgram {
public:
    ChildProgram(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    std::int32_t pid() const { return static_cast<std::int32_t>(process_.processId()); }
    QProcess& process() { return process_; }
    // The next line it prints, trimmed, or none when none came in time. This thread's event loop
    // turns meanwhile (this process may serve the clipboard the program reads); the user's input
    // events wait.
    std::optional<QByteArray> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    QProcess process_;
};

} // namespace TestSupport
