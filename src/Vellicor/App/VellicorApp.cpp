#include "Vellicor/App/VellicorApp.h"

#include "DezodiduvOdar/Error.h"
#include "DezodiduvOdar/Fatal.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusCredentials.h"
#include "Platform/Accessibility/AtspiAccessibility.h"
#include "Platform/Browser/DesktopUrlOpener.h"
#include "Platform/Clipboard/QtClipboard.h"
#include "Platform/Clipboard/X11ClipboardHandover.h"
#include "Platform/Clipboard/X11PasteHold.h"
#include "Platform/Clock/SystemClock.h"
#include "Platform/Http/HelperHttpTransport.h"
#include "Platform/KeyGrabs/X11KeyGrabService.h"
#include "Platform/Keyboard/XTestKeyboard.h"
#include "Platform/LoginItem/XdgAutostartLoginItem.h"
#include "Platform/Pointer/XInputPointerPressMonitor.h"
#include "Platform/Pointer/XInputUserPresses.h"
#include "Platform/Processes/ProcProcessInspector.h"
#include "Platform/Screens/X11ActiveWindowLocator.h"
#include "Platform/Secrets/LibsecretSecretStore.h"
#include "Platform/Signals/TerminationSignals.h"
#include "Platform/SingleInstance/SingleInstance.h"
#include "Platform/Tray/SystemStatusTray.h"
#include "Platform/Windows/X11WindowSystem.h"
#include "Vellicor/App/AppMetadata.h"
#include "Vellicor/Diagnostics/FileLogger.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Panel/CommandPanelController.h"
#include "Vellicor/Selection/ReplacementService.h"
#include "Vellicor/Selection/SelectionService.h"
#include "Vellicor/Selection/TargetAppClassifier.h"
#include "Vellicor/Settings/PreferencesWindowController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <mutex>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace Vellicor {

using namespace std::chrono_literals;

namespace {

// How long the quit waits for each kind of outstanding work.
constexpr auto workerGrace = 500ms;
constexpr auto analyticsFlushDeadline = 1s;
constexpr auto secretWriteGrace = 500ms;
constexpr auto logFlushGrace = 500ms;
constexpr auto clipboardReadingGrace = 2s;
// A write asked to stop ends at once unless its paste key went out; then it waits for the target.
constexpr auto selectionWriteGrace = 2s;

// The desktop services behind selection reading and replacement. Made once, on the GUI thread,
// right after the tray icon is shown (two more X connections and the accessibility worker would
// hold it back), or by an opening that comes first; never destroyed: a worker thread still
// finishing a read at exit may use them.
struct DesktopServices {
    DesktopServices()
        : accessibility(static_cast<std::int32_t>(getpid())), classifier(processes, windows),
          replacement(platform(), classifier, FileLogger::shared(), PasteRestoreTiming(), &pasteHold),
          frontmost(windows), clipboardWriter(clipboard) {}

    SelectionPlatform platform() {
        return {accessibility, clipboard, keyboard, windows, processes, clock, lateCopies};
    }

    Platform::AtspiAccessibility accessibility;
    Platform::QtClipboard clipboard;
    Platform::XTestKeyboard& keyboard = Platform::XTestKeyboard::shared();
    Platform::X11WindowSystem& windows = Platform::X11WindowSystem::shared();
    Platform::ProcProcessInspector& processes = Platform::ProcProcessInspector::shared();
    Platform::SystemClock& clock = Platform::SystemClock::shared();
    LateCopyGuard lateCopies{Platform::XInputUserPresses::shared()};
    // Counted from the start, so that a copy the user makes just before opening the panel is
    // known to be the user's.
    Platform::UserPressCounting pressCounting{lateCopies.presses()};
    TargetAppClassifier classifier;
    Platform::X11PasteHold pasteHold;
    ReplacementService replacement;
    WindowSystemFrontmostProcess frontmost;
    PlatformClipboardWriter clipboardWriter;
};

DesktopServices& desktopServices() {
    static auto* services = new DesktopServices();
    return *services;
}

// What the command bar holds until the desktop services exist; each call goes to them.
class DeferredDesktopServices final : public SelectionReplacing,
                                      public TargetAppClassifying,
                                      public FrontmostProcessSource,
                                      public ClipboardWriting {
public:
    void replaceSelection(const SelectionContext& context, const std::string& text, std::stop_token stop,
                          Done done) override {
        desktopServices().replacement.replaceSelection(context, text, std::move(stop), std::move(done));
    }
    bool isBrowserLikeHostProcess(std::int32_t pid) const override {
        return desktopServices().classifier.isBrowserLikeHostProcess(pid);
    }
    bool isTerminalHostProcess(std::int32_t pid) const override {
        return desktopServices().classifier.isTerminalHostProcess(pid);
    }
    bool isReadByCopyHostProcess(std::int32_t pid) const override {
        return desktopServices().classifier.isReadByCopyHostProcess(pid);
    }
    std::int32_t frontmostPid() override { return desktopServices().frontmost.frontmostPid(); }
    void writeText(const std::string& text) override { desktopServices().clipboardWriter.writeText(text); }
};

AppState::Dependencies appStateDependencies() {
    auto deferred = std::make_shared<DeferredDesktopServices>();
    AppState::Dependencies dependencies;
    dependencies.selectionReaderFactory = []() -> std::unique_ptr<SelectionReading> {
        DesktopServices& desktop = desktopServices();
        return std::make_unique<SelectionService>(desktop.platform(), desktop.classifier,
                                                  FileLogger::shared());
    };
    dependencies.replacementService = deferred;
    dependencies.targetAppClassifier = deferred;
    dependencies.frontmostProcess = deferred;
    dependencies.clipboard = deferred;
    return dependencies;
}

// The GUI thread must never wait for the secret store; every other thread may.
bool callerMayWaitForSecrets() {
    auto* application = QCoreApplication::instance();
    return !application || QThread::currentThread() != application->thread();
}

// The analytics client posts through the process-wide transport, which is never destroyed.
std::shared_ptr<Platform::HttpTransport> sharedTransport() {
    return std::shared_ptr<Platform::HttpTransport>(std::shared_ptr<void>(),
                                                    &Platform::HelperHttpTransport::shared());
}

// The account sign-in over the shared key cache (so the settings store sees a new session at
// once), configured from the user defaults at every use; the account provider's credentials and
// the settings store's session reads both go through it.
void configureAccountSignIn(FileLogger& logger) {
    SettingsStore::Services settings = SettingsStore::sharedServices();
    DezodiduvOdar::OpenAIProPlusAuthManager::Services services;
    services.sessionStore = std::make_shared<DezodiduvOdar::KeychainCacheSessionStore>(settings.keychain);
    services.urlOpener = std::make_shared<Platform::DesktopUrlOpener>();
    services.configuration = [defaults = settings.defaults] {
        return SettingsStore::openAIProPlusAuthConfiguration(*defaults);
    };
    auto manager = DezodiduvOdar::OpenAIProPlusAuthManager::create(std::move(services), logger);
    DezodiduvOdar::OpenAIProPlusAuthManager::setShared(manager);
    DezodiduvOdar::OpenAIProPlusProviderRuntime::setCredentialProvider(manager);
    settings.openAIProPlusAuth = manager;
    SettingsStore::setSharedServices(std::move(settings));
}

// The menu's desktop entry, compiled in: the autostart entry repeats it.
QByteArray applicationDesktopEntry() {
    QFile file(QStringLiteral(":/vellicor/") + QString::fromStdString(AppMetadata::bundleID()) +
               QStringLiteral(".desktop"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Once the panel is hidden: a helper that made no request ends (one that did keeps its
// connection for a next opening while libcurl would reuse it, then ends by itself, and with it
// libcurl and its TLS libraries, some 10 MiB), and glibc hands back the pages of what the opening
// and its request freed.
void releaseIdleMemory() {
    Platform::HelperHttpTransport::shared().endUnusedHelpers();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The command panel, built by the first opening: its widgets, fonts and text shaping are a few
// MiB the idle tray agent does not need until then.
class DeferredPanel final : public PanelPresenting {
public:
    explicit DeferredPanel(AppState& appState) : appState_(appState) {
        // The HTTPS helper loads libcurl while the user types rather than when the request goes,
        // yet after the panel is on screen: started at once, it slowed the opening by 5 ms.
        prepareHelper_.setSingleShot(true);
        prepareHelper_.setInterval(helperStartDelay);
        QObject::connect(&prepareHelper_, &QTimer::timeout,
                         [] { Platform::HelperHttpTransport::shared().prepare(); });
    }

    void show(const QString& entryPoint, const QString& logSource) override {
        built().show(entryPoint, logSource);
        prepareHelper_.start();
    }
    void hide() override {
        prepareHelper_.stop();
        if (panel_) {
            panel_->hide();
            QTimer::singleShot(0, [] { releaseIdleMemory(); });
        }
    }
    void activateForInputIfNeeded() override {
        if (panel_) {
            panel_->activateForInputIfNeeded();
        }
    }
    bool isPanelVisible() const override { return panel_ && panel_->isPanelVisible(); }
    bool hasPendingActivation() const override { return panel_ && panel_->hasPendingActivation(); }

private:
    CommandPanelController& built() {
        if (!panel_) {
            panel_ =
                std::make_unique<CommandPanelController>(appState_, VellicorApp::desktopPanelDependencies());
        }
        return *panel_;
    }

    static constexpr std::chrono::milliseconds helperStartDelay{100};
    AppState& appState_;
    std::unique_ptr<CommandPanelController> panel_;
    QTimer prepareHelper_;
};

// Waits for a cancelled synthetic copy to put the user's clipboard back, turning the event loop:
// the clipboard lives on this thread. Answers the probe lock, held so that no later copy marks
// the clipboard once it has been handed over; not held when the copy did not end in time.
std::unique_lock<std::mutex> endClipboardReading() {
    std::unique_lock lock(SelectionService::clipboardProbeLock(), std::defer_lock);
    const auto deadline = std::chrono::steady_clock::now() + clipboardReadingGrace;
    while (!lock.try_lock() && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(2);
    }
    return lock;
}

} // namespace

CommandPanelDependencies VellicorApp::desktopPanelDependencies() {
    CommandPanelDependencies dependencies;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto presses = std::make_unique<Platform::XInputPointerPressMonitor>();
        if (presses->isAvailable()) {
            dependencies.pointerPresses = std::move(presses);
        }
        dependencies.activeWindow = std::make_unique<Platform::X11ActiveWindowLocator>();
    }
    return dependencies;
}

bool VellicorApp::startedAtLogin() {
    return QCoreApplication::arguments().contains(QString::fromUtf8(AppDelegate::startedAtLoginArgument));
}

void VellicorApp::prepareProcess() {
    Platform::AtspiAccessibility::prepareProcess();
}

void VellicorApp::configureApplication(QApplication& application) {
    QApplication::setApplicationName(QString::fromStdString(AppMetadata::displayName()));
    QApplication::setApplicationVersion(QString::fromStdString(AppMetadata::versionWithBuild()));
    QApplication::setDesktopFileName(QString::fromStdString(AppMetadata::bundleID()));
    application.setQuitOnLastWindowClosed(false);
}

void VellicorApp::configureServices() {
    FileLogger& logger = FileLogger::shared();
    logger.info("Vellicor " + AppMetadata::versionWithBuild() + " launched.");
    // Keys live in the desktop's Secret Service, under the application id.
    SettingsStore::Services settings;
    settings.keychain = std::make_shared<DezodiduvOdar::KeychainCache>(
        AppMetadata::bundleID(), Platform::LibsecretSecretStore::shared(), callerMayWaitForSecrets, logger);
    SettingsStore::setSharedServices(std::move(settings));
    configureAccountSignIn(logger);
    try {
        DezodiduvOdar::SharedModelCatalogStore::shared().configure(
            DezodiduvOdar::SharedModelCatalogStore::installedDataDirectory(), "model-catalog", "json");
    } catch (const std::exception& error) {
        logger.error("Failed to configure shared model catalog: " + DezodiduvOdar::describe(error));
        logger.flush(logFlushGrace);
        DezodiduvOdar::fatalError("Failed to configure shared model catalog: " +
                                  DezodiduvOdar::describe(error));
    }
    AppAnalytics::setSharedHttpTransport(sharedTransport());
    AppAnalytics::shared().initialize();
    SettingsStore::preload();
}

VellicorApp::VellicorApp(Platform::SingleInstance& instance, QObject* parent) : QObject(parent) {
    configureServices();

    SettingsStore settings;
    keyGrabs_ = std::make_unique<Platform::X11KeyGrabService>();
    shortcuts_ =
        std::make_unique<GlobalShortcutFacility>(settings.shortcuts(), *keyGrabs_, FileLogger::shared());
    loginItem_ =
        std::make_unique<Platform::XdgAutostartLoginItem>(Platform::XdgAutostartLoginItem::forCurrentProcess(
            QString::fromStdString(AppMetadata::bundleID()),
            QString::fromStdString(AppMetadata::displayName()), applicationDesktopEntry(),
            {QString::fromUtf8(AppDelegate::startedAtLoginArgument)}));
    statusTray_ = std::make_unique<Platform::SystemStatusTray>();
    SettingsContext settingsContext;
    settingsContext.settings = settings;
    settingsContext.shortcuts = shortcuts_.get();
    settingsContext.loginItem = loginItem_.get();
    const QPointer<VellicorApp> app(this);
    settingsContext.launchAtLoginAtStart = [app] {
        return app && app->delegate_ ? app->delegate_->launchAtLoginAtLaunch() : LaunchAtLoginResult{};
    };
    PreferencesWindowController::configure(std::move(settingsContext));
    OnboardingWindowController::configure(
        [app] { return app && app->delegate_ ? app->delegate_->toggleShortcutNotice() : QString(); });
    termination_ = std::make_unique<Platform::TerminationSignals>();

    AppDelegate::Services services;
    services.appState = appStateDependencies();
    services.settingsStore = settings;
    services.makePanel = [](AppState& appState) -> std::shared_ptr<PanelPresenting> {
        return std::make_shared<DeferredPanel>(appState);
    };
    services.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    services.shortcuts = shortcuts_.get();
    services.loginItem = loginItem_.get();
    services.statusTray = statusTray_.get();
    services.startedAtLogin = startedAtLogin();
    delegate_ = std::make_unique<AppDelegate>(std::move(services));
    commands_ = std::make_unique<VellicorCommands>(
        [](const QString& source) { PreferencesWindowController::shared().show(source); },
        [this] {
            FileLogger::shared().info("Quit requested with Ctrl+Q.");
            delegate_->quitApp(); // the tray menu's quit
        });

    connect(&instance, &Platform::SingleInstance::reopenRequested, delegate_.get(),
            [this] { delegate_->applicationShouldHandleReopen(); });
    connect(&instance, &Platform::SingleInstance::loginStartRequested, delegate_.get(),
            [this] { delegate_->applicationStartedAgainAtLogin(); });
    connect(termination_.get(), &Platform::TerminationSignals::terminationRequested, this,
            [](int signalNumber) {
                FileLogger::shared().info("Quit requested by signal " + std::to_string(signalNumber) + ".");
                QCoreApplication::quit();
            });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &VellicorApp::terminate);
}

VellicorApp::~VellicorApp() {
    terminate();
}

void VellicorApp::launch() {
    delegate_->applicationDidFinishLaunching();
    QMetaObject::invokeMethod(
        this, [] { desktopServices(); }, Qt::QueuedConnection);
}

void VellicorApp::terminate() {
    if (terminated_) {
        return;
    }
    terminated_ = true;
    delegate_->applicationWillTerminate();
    statusTray_->hide();
    // A synthetic copy that runs is ended before the clipboard is handed on: what goes to the
    // clipboard manager or the keeper is the user's clipboard, never its marker or the target's
    // answer.
    const auto clipboardReading = endClipboardReading();
    // The write the quit stopped ends first; a paste's hold ends, and then what a paste's
    // hand-back or a late copy still owes is settled.
    desktopServices().replacement.waitForWrites(selectionWriteGrace);
    desktopServices().replacement.finish();
    desktopServices().lateCopies.finish();
    // Bounded waits: cancelled work ends at its next check, and what is still queued gets a
    // moment to reach the analytics endpoint, the secret store and the log.
    delegate_->appState().waitForWorkers(workerGrace);
    AppAnalytics::shared().flush(analyticsFlushDeadline);
    SettingsStore::waitForPendingSecretWrites(secretWriteGrace);
    // The user's clipboard contents put back after a synthetic copy or paste live in this process.
    Platform::X11ClipboardHandoverDesktop clipboardDesktop(desktopServices().clipboard);
    FileLogger::shared().info(Platform::describe(Platform::handOverClipboardOnQuit(clipboardDesktop)));
    FileLogger::shared().info("Vellicor quit.");
    FileLogger::shared().flush(logFlushGrace);
}

} // namespace Vellicor
