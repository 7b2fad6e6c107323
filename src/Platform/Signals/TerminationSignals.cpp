/*
 * Uses a self-pipe. The constructor makes a non-blocking pipe, publishes its write end in a
 * process-wide atomic and installs writeSignalNumber for each signal. The handler writes one byte
 * per signal. A QSocketNotifier on the read end calls readPipe on the owning thread, which emits
 * terminationRequested once per byte. The occupied atomic also marks that an instance exists, and
 * the destructor restores the previous handlers before unpublishing the pipe.
 */
#include "Platform/Signals/TerminationSignals.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace Platform {
namespace {

std::atomic<int> pipeWriteEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

// Runs in signal context, so it touches only the lock-free atomic and write(). It restores errno
// so the interrupted code sees it unchanged. If the pipe is full, the byte is simply lost.
extern "C" void writeSignalNumber(int signalNumber) {
    const int savedErrno = errno;
    const int descriptor = pipeWriteEnd.load();
    if (descriptor >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t written = write(descriptor, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : TerminationSignals({SIGTERM, SIGINT}, parent) {}

TerminationSignals::TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent)
    : QObject(parent) {
    int descriptors[2];
    if (pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "signal pipe");
    }
    readDescriptor_ = descriptors[0];
    writeDescriptor_ = descriptors[1];
    int expected = -1;
    // Succeeds only when no other instance holds the slot; the losing instance closes its pipe
    // before throwing.
    if (!pipeWriteEnd.compare_exchange_strong(expected, writeDescriptor_)) {
        close(readDescriptor_);
        close(writeDescriptor_);
        throw std::logic_error("termination signals are already handled by another object");
    }
    notifier_ = std::make_unique<QSocketNotifier>(readDescriptor_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    for (int signalNumber : signalNumbers) {
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND restores the default action after the first delivery, and SA_RESTART lets
        // interrupted system calls resume.
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        struct sigaction previous {};
        // A signal whose handler cannot be installed is skipped and not recorded, so the
        // destructor leaves it alone.
        if (sigaction(signalNumber, &action, &previous) == 0) {
            previousActions_.emplace_back(signalNumber, previous);
        }
    }
}

TerminationSignals::~TerminationSignals() {
    for (const auto& [signalNumber, previous] : previousActions_) {
        sigaction(signalNumber, &previous, nullptr);
    }
    // The write end is unpublished before the pipe is closed, so the handler does not write to a
    // closed descriptor.
    pipeWriteEnd.store(-1);
    notifier_.reset();
    close(readDescriptor_);
    close(writeDescriptor_);
}

void TerminationSignals::readPipe() {
    unsigned char numbers[16];
    ssize_t count = 0;
    // Reads until the non-blocking pipe is empty, so several queued signals all come out in one
    // activation. Each byte is the signal number truncated to unsigned char.
    while ((count = read(readDescriptor_, numbers, sizeof(numbers))) > 0) {
        for (ssize_t index = 0; index < count; ++index) {
            emit terminationRequested(numbers[index]);
        }
    }
}

} // namespace Platform
