#include "Platform/SingleInstance/SingleInstance.h"
#include "Vellicor/App/AppMetadata.h"
#include "Vellicor/App/VellicorApp.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // Before the application object: its event loop must leave GLib's default context to the
    // accessibility worker.
    Vellicor::VellicorApp::prepareProcess();
    QApplication application(argc, argv);
    Vellicor::VellicorApp::configureApplication(application);

    // Decided before anything opens the log: a second instance would empty the first one's.
    Platform::SingleInstance instance(Platform::SingleInstance::defaultDirectory(),
                                      QString::fromStdString(Vellicor::AppMetadata::bundleID()));
    switch (instance.tryBecomePrimary()) {
    case Platform::SingleInstance::Role::primary:
        break;
    case Platform::SingleInstance::Role::notifiedRunningInstance:
        std::fprintf(stderr, "Vellicor is already running; it was asked to show itself.\n");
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
