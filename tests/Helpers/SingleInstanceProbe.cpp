// A stand-in for a launch of the application, for the single-instance tests:
//   SingleInstanceProbe <runtime directory>
// Prints its role. As the primary it prints "reopen" for every reopen request and, on SIGTERM
// or SIGINT, "terminating <signal>" and quits through the event loop, then prints "quit".
// Exit status: 0 after a primary's quit, 3 when it notified a running instance, 4 when the
// running instance did not answer.
#include "Platform/Signals/TerminationSignals.h"
#include "Platform/SingleInstance/SingleInstance.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: SingleInstanceProbe <runtime directory>\n");
        return 2;
    }
    auto say = [](const char* line) {
        std::printf("%s\n", line);
        std::fflush(stdout);
    };
    Platform::SingleInstance instance(QString::fromLocal8Bit(argv[1]), "com.vellicor.Vellicor.probe");
    switch (instance.tryBecomePrimary()) {
    case Platform::SingleInstance::Role::notifiedRunningInstance:
        say("notified");
        return 3;
    case Platform::SingleInstance::Role::runningInstanceUnresponsive:
        say("unresponsive");
        return 4;
    case Platform::SingleInstance::Role::primary:
        break;
    }
    Platform::TerminationSignals termination;
    QObject::connect(&instance, &Platform::SingleInstance::reopenRequested, [&] { say("reopen"); });
    QObject::connect(&termination, &Platform::TerminationSignals::terminationRequested,
                     [&](int signalNumber) {
                         std::printf("terminating %d\n", signalNumber);
                         std::fflush(stdout);
                         QCoreApplication::quit();
                     });
    say(instance.listenError().isEmpty() ? "primary" : "primary without socket");
    const int status = QCoreApplication::exec();
    say("quit");
    return status;
}
