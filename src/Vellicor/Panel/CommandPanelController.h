#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Platform/Pointer/PointerPressMonitor.h"
#include "Platform/Screens/ActiveWindowLocator.h"
#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/CommandBar/AppStateServices.h"
#include "Vellicor/Panel/CommandView.h"
#include "Vellicor/Panel/PanelPresenting.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QScreen;

namespace Vellicor {

class AppAnalytics;
class CommandPanel;

// What the panel controller takes from outside; tests pass fakes.
struct CommandPanelDependencies {
    // Presses anywhere on the desktop; null: only presses on the application's own windows count.
    std::unique_ptr<Platform::PointerPressMonitor> pointerPresses;
    // Where the active window is, to pick the screen; null: the primary screen.
    std::unique_ptr<Platform::ActiveWindowLocator> activeWindow;
    // The deferred activation of a passive opening; null: a QTimer.
    std::unique_ptr<DeferredWork> activationFallback;
    AppAnalytics* analytics = nullptr;         // null: the shared wrapper
    DezodiduvOdar::AILogger* logger = nullptr; // null: the file logger
    // Monotonic nanoseconds, the AppState's clock (its timing lines measure from it); empty:
    // the steady clock.
    AppState::MonotonicClock clock;
    CommandView::Options viewOptions;
};

// Owns the window side of the command bar: the panel with the command view for the one
// AppState. It opens the panel for a new session (log line, analytics, state preparation),
// presents it focused or passively (while the selection of a browser-like host is read by a
// synthetic copy, with a fallback activation 1.3 s later), closes it on a click outside, answers
// Ctrl+C (copy the answer) and Ctrl+Return (replace the selection) while it has focus, keeps its
// height fitted to the card with its top edge in place, and places it near the top of the
// screen of the active window. Main thread only.
class CommandPanelController final : public QObject, public PanelPresenting {
    Q_OBJECT

public:
    using Dependencies = CommandPanelDependencies;

    static constexpr std::chrono::milliseconds clipboardPanelActivationFallbackDelay{1300};
    // The evdev key code of the key where C lies on a US keyboard, matched whatever the layout.
    static constexpr quint32 cKeyScanCode = 54;

    // The application delegate points the state's requestClose at hide() and its
    // requestPanelActivation at activateForInputIfNeeded().
    explicit CommandPanelController(AppState& appState, Dependencies dependencies = {},
                                    QObject* parent = nullptr);
    ~CommandPanelController() override;

    // Opens a new session: "keyboard_shortcut"/"hotkey" from the toggle shortcut,
    // "saved_command_shortcut"/"saved-command" from a saved command's shortcut. The frontmost
    // application is noted and the panel shown at once; on a window system, a panel that was
    // hidden classifies that application, starts reading its selection and takes the focus once
    // the window manager has put it on screen (and it is drawn), so that work does not compete
    // with the mapping. A saved command's opening does it all at once: its submission follows
    // and waits on the read. While an answer is being written, the opening waits for its outcome.
    void show(const QString& entryPoint, const QString& logSource) override;
    void hide() override;
    // Makes a visible panel the focused window; cancels a pending fallback activation.
    void activateForInputIfNeeded() override;
    bool isPanelVisible() const override;
    // A passive opening waits for its activation.
    bool hasPendingActivation() const override { return activationPending_; }
    // The panel is up and its opening waits for the window to reach the screen.
    bool isOpeningWaitingForScreen() const { return openingWaitsForScreen_; }
    // An opening asked for while an answer is being written waits for the write's outcome.
    bool isOpeningWaitingForWrite() const { return openingWaitingForWrite_.has_value(); }

    CommandPanel& panel() const { return *panel_; }
    CommandView& view() const { return *view_; }
    bool areClickMonitorsInstalled() const { return localClickMonitor_ != nullptr; }
    bool isGlobalClickMonitorRunning() const;
    bool isKeyMonitorInstalled() const { return keyMonitor_ != nullptr; }

    // How long an opening waits for the window to reach the screen before it goes on anyway.
    static constexpr std::chrono::milliseconds screenWaitLimit{250};

private:
    class LocalClickMonitor;
    class KeyMonitor;
    class ExposureWatch;

    // The opening's work after the panel is shown: usage analytics are begun before.
    void continueOpening();
    void continueWaitingOpening(std::uint64_t opening);
    void cancelWaitingOpening();

    // Sizes, places and shows the panel without taking focus.
    void showPassively(QScreen* screen);
    // Activates the shown panel for input, or leaves it passive, and writes the shown line.
    void finishPresenting(bool activateForInput);
    void bindPanelResizeToState();
    void schedulePanelSizeUpdate();
    void updatePanelSizeToFitContent(QScreen* screen = nullptr);
    void positionPanel(QScreen* screen);
    QScreen* screenOfActiveWindow() const;
    void installOutsideClickMonitor();
    void removeOutsideClickMonitor();
    void dismissIfClickedOutside(QPoint globalPosition);
    bool isInsidePanel(QPoint globalPosition) const;
    void installKeyMonitor();
    void removeKeyMonitor();
    // Whether the key press, delivered to the panel's window, is one the panel answers itself.
    bool handlePanelKey(QKeyEvent& event);
    void cancelPendingActivation();

    AppState& appState_;
    std::unique_ptr<Platform::PointerPressMonitor> pointerPresses_;
    std::unique_ptr<Platform::ActiveWindowLocator> activeWindow_;
    std::unique_ptr<DeferredWork> activationFallback_;
    AppAnalytics& analytics_;
    DezodiduvOdar::AILogger& logger_;
    AppState::MonotonicClock clock_;

    std::unique_ptr<CommandPanel> panel_;
    CommandView* view_; // owned by the panel
    QTimer sizeUpdateTimer_;
    bool activationPending_ = false;
    std::unique_ptr<LocalClickMonitor> localClickMonitor_;
    std::unique_ptr<KeyMonitor> keyMonitor_;
    bool openingWaitsForScreen_ = false;
    std::uint64_t openingCount_ = 0; // tells a late exposure of an earlier opening apart
    std::unique_ptr<ExposureWatch> exposureWatch_;
    struct WaitingOpening {
        QString entryPoint;
        QString logSource;
    };
    std::optional<WaitingOpening> openingWaitingForWrite_;
    QTimer screenWaitTimer_;
};

} // namespace Vellicor
