#include "Vellicor/Panel/CommandPanelController.h"

#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/Uuid.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Diagnostics/FileLogger.h"
#include "Vellicor/Panel/CommandInputField.h"
#include "Vellicor/Panel/CommandPanel.h"
#include "Vellicor/Panel/PanelGeometry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <QWindow>
#include <utility>

namespace Vellicor {

namespace {

bool isTextView(const QWidget* widget) {
    return qobject_cast<const QTextEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget);
}

// Headless platforms (tests, screenshots) put a shown window on screen at once.
bool isWindowSystemPlatform() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool hasSelectedText(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget)) {
        return edit->textCursor().hasSelection();
    }
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) {
        return edit->textCursor().hasSelection();
    }
    return false;
}

} // namespace

// Left and right presses in this application's own windows, passed on unchanged. A press in
// another window of ours (Settings) closes the panel as a press in another application does.
class CommandPanelController::LocalClickMonitor final : public QObject {
public:
    explicit LocalClickMonitor(CommandPanelController& controller) : controller_(controller) {
        qApp->installEventFilter(this);
    }
    ~LocalClickMonitor() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress && receiver->isWidgetType()) {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton) {
                controller_.dismissIfClickedOutside(mouse->globalPosition().toPoint());
            }
        }
        return false;
    }

private:
    CommandPanelController& controller_;
};

// Key presses on their way into the panel's window, before any widget sees them.
class CommandPanelController::KeyMonitor final : public QObject {
public:
    explicit KeyMonitor(CommandPanelController& controller) : controller_(controller) {
        qApp->installEventFilter(this);
    }
    ~KeyMonitor() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || receiver != controller_.panel_->windowHandle()) {
            return false;
        }
        return controller_.handlePanelKey(*static_cast<QKeyEvent*>(event));
    }

private:
    CommandPanelController& controller_;
};

// The panel's window reaching the screen: its first exposure. The call comes from the event loop
// after Qt has handled the exposure, so the panel is drawn first.
class CommandPanelController::ExposureWatch final : public QObject {
public:
    ExposureWatch(QWindow& window, CommandPanelController& controller, std::uint64_t opening)
        : window_(window), controller_(controller), opening_(opening) {
        window_.installEventFilter(this);
    }
    ~ExposureWatch() override { window_.removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Expose && window_.isExposed() && !seen_) {
            seen_ = true;
            QMetaObject::invokeMethod(
                &controller_,
                [controller = &controller_, opening = opening_] {
                    controller->continueWaitingOpening(opening);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWindow& window_;
    CommandPanelController& controller_;
    std::uint64_t opening_;
    bool seen_ = false;
};

CommandPanelController::CommandPanelController(AppState& appState, Dependencies dependencies, QObject* parent)
    : QObject(parent), appState_(appState), pointerPresses_(std::move(dependencies.pointerPresses)),
      activeWindow_(std::move(dependencies.activeWindow)),
      activationFallback_(dependencies.activationFallback ? std::move(dependencies.activationFallback)
                                                          : std::make_unique<TimerDeferredWork>()),
      analytics_(dependencies.analytics ? *dependencies.analytics : AppAnalytics::shared()),
      logger_(dependencies.logger ? *dependencies.logger
                                  : static_cast<DezodiduvOdar::AILogger&>(FileLogger::shared())),
      clock_(dependencies.clock ? std::move(dependencies.clock) : DezodiduvOdar::AIClient::steadyClock()),
      panel_(std::make_unique<CommandPanel>()),
      view_(new CommandView(appState, std::move(dependencies.viewOptions))) {
    panel_->setContent(view_);
    sizeUpdateTimer_.setSingleShot(true);
    sizeUpdateTimer_.setInterval(0);
    connect(&sizeUpdateTimer_, &QTimer::timeout, this, [this] { updatePanelSizeToFitContent(); });
    screenWaitTimer_.setSingleShot(true);
    screenWaitTimer_.setInterval(screenWaitLimit);
    connect(&screenWaitTimer_, &QTimer::timeout, this, [this] { continueWaitingOpening(openingCount_); });
    bindPanelResizeToState();
}

CommandPanelController::~CommandPanelController() {
    cancelWaitingOpening();
    cancelPendingActivation();
    removeOutsideClickMonitor();
    removeKeyMonitor();
}

bool CommandPanelController::isPanelVisible() const {
    return panel_->isVisible();
}

bool CommandPanelController::isGlobalClickMonitorRunning() const {
    return pointerPresses_ && pointerPresses_->isRunning();
}

void CommandPanelController::show(const QString& entryPoint, const QString& logSource) {
    if (appState_.isWritingSelection()) {
        // The new opening's reading would save the clipboard while it holds the answer, and
        // could send copy keys to the target while it takes the paste: it waits for the outcome.
        // A later press takes its place.
        const bool waiting = openingWaitingForWrite_.has_value();
        openingWaitingForWrite_ = WaitingOpening{entryPoint, logSource};
        if (!waiting) {
            logger_.info("Panel open waits for the answer being written.");
            QPointer<CommandPanelController> guard(this);
            appState_.runAfterSelectionWrite([guard] {
                if (guard && guard->openingWaitingForWrite_) {
                    const WaitingOpening opening =
                        *std::exchange(guard->openingWaitingForWrite_, std::nullopt);
                    guard->show(opening.entryPoint, opening.logSource);
                }
            });
        }
        return;
    }
    cancelWaitingOpening();
    cancelPendingActivation();
    const std::string traceID = DezodiduvOdar::Uuid::generate().uppercaseString().substr(0, 8);
    const std::uint64_t startUptime = clock_();
    logger_.info("Panel open [" + traceID + "] " + logSource.toStdString());

    // The frontmost application is noted before the panel is shown, or it would be the panel.
    appState_.beginOpen(traceID, startUptime);
    const QWindow* window = panel_->windowHandle();
    const bool wasOnScreen = window && window->isExposed();
    showPassively(nullptr);
    analytics_.beginUsageSession(entryPoint.toStdString(), false);
    analytics_.signal("Panel.opened",
                      {{"entryPoint", entryPoint.toStdString()}, {"hasImageContext", "false"}});

    ++openingCount_;
    if (wasOnScreen || !isWindowSystemPlatform() || entryPoint == QLatin1String("saved_command_shortcut") ||
        !panel_->windowHandle()) {
        continueOpening();
        return;
    }
    // Classifying the source application, its read and the activation all talk to the X
    // server, the accessibility bus and the window manager, which is still putting the
    // window on screen: they wait for it.
    openingWaitsForScreen_ = true;
    exposureWatch_ = std::make_unique<ExposureWatch>(*panel_->windowHandle(), *this, openingCount_);
    screenWaitTimer_.start();
}

void CommandPanelController::continueWaitingOpening(std::uint64_t opening) {
    if (!openingWaitsForScreen_ || opening != openingCount_) {
        return;
    }
    cancelWaitingOpening();
    continueOpening();
}

void CommandPanelController::cancelWaitingOpening() {
    openingWaitsForScreen_ = false;
    exposureWatch_.reset();
    screenWaitTimer_.stop();
}

void CommandPanelController::continueOpening() {
    panel_->announceShowing();
    const bool deferFocus = appState_.startOpenDetection();
    finishPresenting(!deferFocus);

    if (deferFocus) {
        // The selection result of the browser-like host normally asks for activation sooner.
        QPointer<CommandPanelController> guard(this);
        activationPending_ = true;
        activationFallback_->schedule(clipboardPanelActivationFallbackDelay, [guard] {
            if (guard) {
                guard->activationPending_ = false;
                guard->activateForInputIfNeeded();
            }
        });
    }
}

void CommandPanelController::showPassively(QScreen* screen) {
    if (!screen) {
        screen = screenOfActiveWindow();
    }
    updatePanelSizeToFitContent(screen);
    positionPanel(screen);
    panel_->showPassively();
}

void CommandPanelController::finishPresenting(bool activateForInput) {
    if (!activateForInput) {
        // The source application keeps the keyboard focus; no key monitor yet.
        appState_.logPanelShown(false);
        installOutsideClickMonitor();
        return;
    }
    activateForInputIfNeeded();
    appState_.logPanelShown(true);
    // What the state's panel-activation request runs; activating twice writes the focus line
    // twice, as every active opening does.
    activateForInputIfNeeded();
    view_->inputField()->requestFocus();
}

void CommandPanelController::activateForInputIfNeeded() {
    cancelPendingActivation();
    if (!isPanelVisible()) {
        return;
    }
    panel_->activate();
    appState_.logPanelFocused();
    installOutsideClickMonitor();
    installKeyMonitor();
}

void CommandPanelController::hide() {
    cancelWaitingOpening();
    cancelPendingActivation();
    appState_.cancelPendingSavedCommandSubmit();
    appState_.cancelActiveSubmitRequest(true);
    panel_->hide();
    removeOutsideClickMonitor();
    removeKeyMonitor();
}

void CommandPanelController::cancelPendingActivation() {
    activationFallback_->cancel();
    activationPending_ = false;
}

// MARK: Size and place

void CommandPanelController::bindPanelResizeToState() {
    for (auto signal :
         {&AppState::responseTextChanged, &AppState::isLoadingChanged, &AppState::statusMessageChanged,
          &AppState::hasSelectionChanged, &AppState::capturedImageChanged}) {
        connect(&appState_, signal, this, &CommandPanelController::schedulePanelSizeUpdate);
    }
    // Every change of the card's height, the input growing with its text among them.
    connect(view_, &CommandView::fittingHeightChanged, this,
            &CommandPanelController::schedulePanelSizeUpdate);
}

// A burst of changes in one turn of the event loop leads to one resize, after the view has
// laid itself out.
void CommandPanelController::schedulePanelSizeUpdate() {
    sizeUpdateTimer_.start();
}

void CommandPanelController::updatePanelSizeToFitContent(QScreen* screen) {
    const int fitting = view_->fittingHeight();
    if (fitting <= 0) {
        return;
    }
    if (!screen) {
        screen = panel_->screen();
    }
    const int target = PanelGeometry::targetHeight(fitting, PanelGeometry::visibleFrame(screen));
    if (PanelGeometry::needsResize(panel_->height(), target)) {
        panel_->setGeometry(PanelGeometry::resizedFrame(panel_->geometry(), target));
    }
    view_->setHeightLimit(panel_->height());
}

void CommandPanelController::positionPanel(QScreen* screen) {
    if (!screen) {
        return;
    }
    panel_->move(PanelGeometry::panelOrigin(screen->availableGeometry(), panel_->size()));
}

QScreen* CommandPanelController::screenOfActiveWindow() const {
    // With one screen there is nothing to choose, and nothing to ask the window system.
    if (activeWindow_ && QGuiApplication::screens().size() > 1) {
        if (const auto frame = activeWindow_->activeWindowFrame()) {
            const QPoint centre = frame->center();
            for (QScreen* screen : QGuiApplication::screens()) {
                // The window system counts native pixels from each screen's origin.
                const QRect geometry = screen->geometry();
                const QRect native(geometry.topLeft(), geometry.size() * screen->devicePixelRatio());
                if (native.contains(centre)) {
                    return screen;
                }
            }
        }
    }
    return QGuiApplication::primaryScreen();
}

// MARK: Clicks outside

void CommandPanelController::installOutsideClickMonitor() {
    if (pointerPresses_ && !pointerPresses_->isRunning()) {
        pointerPresses_->start([this](QPoint position) { dismissIfClickedOutside(position); });
    }
    if (!localClickMonitor_) {
        localClickMonitor_ = std::make_unique<LocalClickMonitor>(*this);
    }
}

void CommandPanelController::removeOutsideClickMonitor() {
    if (pointerPresses_) {
        pointerPresses_->stop();
    }
    localClickMonitor_.reset();
}

void CommandPanelController::dismissIfClickedOutside(QPoint globalPosition) {
    if (isPanelVisible() && !isInsidePanel(globalPosition)) {
        appState_.handleEscape(UsageSessionEndReason::outsideClick);
    }
}

// A menu opened from the panel (the answer's context menu) counts as part of it.
bool CommandPanelController::isInsidePanel(QPoint globalPosition) const {
    if (panel_->frameGeometry().contains(globalPosition)) {
        return true;
    }
    const QWidget* popup = QApplication::activePopupWidget();
    return popup && popup->frameGeometry().contains(globalPosition);
}

// MARK: Keys

void CommandPanelController::installKeyMonitor() {
    if (!keyMonitor_) {
        keyMonitor_ = std::make_unique<KeyMonitor>(*this);
    }
}

void CommandPanelController::removeKeyMonitor() {
    keyMonitor_.reset();
}

bool CommandPanelController::handlePanelKey(QKeyEvent& event) {
    if (!panel_->isActiveWindow()) {
        return false;
    }
    const QWidget* focused = panel_->focusWidget();
    // The input answers Escape itself; after a click into the answer it closes the panel too.
    if (event.key() == Qt::Key_Escape && focused != view_->inputField()->textView()) {
        appState_.handleEscape(UsageSessionEndReason::escapeKey);
        return true;
    }
    if (!(event.modifiers() & Qt::ControlModifier)) {
        return false;
    }
    if (event.key() == Qt::Key_C || event.nativeScanCode() == cKeyScanCode) {
        if (appState_.responseText().isEmpty() || (isTextView(focused) && hasSelectedText(focused))) {
            return false; // an ordinary copy
        }
        appState_.copyResponseToClipboard();
        return true;
    }
    if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        if (!isTextView(focused)) {
            return false;
        }
        appState_.submitFromCommandReplaceShortcut();
        return true;
    }
    return false;
}

} // namespace Vellicor
