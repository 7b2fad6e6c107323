#pragma once

#include "Vellicor/App/AppDelegate.h"
#include "Vellicor/App/VellicorCommands.h"
#include "Vellicor/Panel/CommandPanelController.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <QObject>
#include <memory>

class QApplication;

namespace Platform {
class KeyGrabService;
class LoginItemService;
class SingleInstance;
class StatusTray;
class TerminationSignals;
} // namespace Platform

namespace Vellicor {

// The running application. main() makes the pieces in this order:
//   VellicorApp::prepareProcess();            // before the QApplication
//   QApplication application(argc, argv);
//   VellicorApp::configureApplication(application);
//   single-instance check                     // before anything opens the log
//   VellicorApp app(instance); app.launch();  // services, delegate, launch
// Quitting from the menu and SIGTERM/SIGINT both end the event loop; on the way out the
// delegate ends the usage session and cancels what runs, then analytics, secret writes and the
// log get a short time to reach their destinations, and a clipboard this process still owns goes
// to the clipboard manager or to the clipboard keeper.
class VellicorApp final : public QObject {
    Q_OBJECT

public:
    // What must happen before the QApplication exists (the accessibility worker must own the
    // GLib default context).
    static void prepareProcess();
    // Names, desktop identity, and no quitting when the last window closes (a tray agent).
    static void configureApplication(QApplication& application);
    // The process-wide services, in their order: the file logger (which empties dev.log), the
    // account credentials, the model catalog (a missing or invalid one stops the process with
    // "Failed to configure shared model catalog: "), usage analytics, and the secrets' preload.
    static void configureServices();

    // Whether the session started this process at login: the autostart entry's argument.
    static bool startedAtLogin();

    // The panel's desktop services on this session: presses anywhere on the desktop (XInput2)
    // and the active window's place (EWMH) on X11, none elsewhere.
    static CommandPanelDependencies desktopPanelDependencies();

    // Configures the services, then makes the tray, the shortcuts and the delegate.
    explicit VellicorApp(Platform::SingleInstance& instance, QObject* parent = nullptr);
    ~VellicorApp() override;

    // The delegate's launch, the tray icon first; the desktop services behind the panel and the
    // setup check follow on the next turn of the event loop.
    void launch();

    AppDelegate& delegate() { return *delegate_; }

private:
    void terminate();

    std::unique_ptr<Platform::KeyGrabService> keyGrabs_;
    std::unique_ptr<GlobalShortcutFacility> shortcuts_;
    std::unique_ptr<Platform::LoginItemService> loginItem_;
    std::unique_ptr<Platform::StatusTray> statusTray_;
    std::unique_ptr<Platform::TerminationSignals> termination_;
    std::unique_ptr<AppDelegate> delegate_;
    std::unique_ptr<VellicorCommands> commands_;
    bool terminated_ = false;
};

} // namespace Vellicor
