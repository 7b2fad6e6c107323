#include "Platform/SingleInstance/SingleInstance.h"
#include "Vellicor/App/AppMetadata.h"
#include "Vellicor/App/VellicorApp.h"

#include <QApplication>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // A fixed threshold keeps large blocks (the panel's images) in mappings of their own: freeing
    // one would otherwise raise glibc's threshold, and the next ones would stay in the heap for good.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    // Before the application object: its event loop must leave GLib's default context to the
    // accessibility worker.
    Vellicor::VellicorApp::prepareProcess();
    QApplication application(argc, argv);
    Vellicor::VellicorApp::configureApplication(application);

    // Decided before anything opens the log: a second instance would empty the first one's. A
    // start at login that finds Vellicor running asks it for nothing to be shown.
    const bool startedAtLogin = Vellicor::VellicorApp::startedAtLogin();
    Platform::SingleInstance instance(Platform::SingleInstance::defaultDirectory(),
                                      QString::fromStdString(Vellicor::AppMetadata::bundleID()),
                                      startedAtLogin ? Platform::SingleInstance::Launch::atLogin
                                                     : Platform::SingleInstance::Launch::byUser);
    switch (instance.tryBecomePrimary()) {
    case Platform::SingleInstance::Role::primary:
        break;
    case Platform::SingleInstance::Role::notifiedRunningInstance:
        std::fprintf(stderr, startedAtLogin ? "Vellicor is already running.\n"
                                            : "Vellicor is already running; it was asked to show itself.\n");
        return 0;
    case Platform::SingleInstance::Role::runningInstanceUnresponsive:
        std::fprintf(stderr, "Vellicor is already running but does not answer.\n");
        return 1;
    }
    if (!instance.listenError().isEmpty()) {
        std::fprintf(stderr, "Vellicor cannot hear later launches: %s\n", qPrintable(instance.listenError()));
    }

    Vellicor::VellicorApp app(instance);
    app.launch();
    return QApplication::exec();
}
