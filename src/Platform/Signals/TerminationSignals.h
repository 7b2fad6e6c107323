#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <initializer_list>
#include <memory>
#include <vector>

namespace Platform {

// Turns SIGTERM and SIGINT into a signal on the main thread, so that a session logout, a
// `kill` or Ctrl+C in a terminal ends the application through its normal quit road. The
// handler only writes the signal number into a pipe; the main thread reads it. Each handler
// fires once: a second SIGTERM while the quit hangs ends the process the default way.
// One instance per process (a second throws std::logic_error); the previous handlers come
// back when it goes.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();

    int readDescriptor_ = -1;
    int writeDescriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::vector<std::pair<int, struct sigaction>> previousActions_;
};

} // namespace Platform
