#pragma once

#include <QMargins>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>

class QScreen;
class QVBoxLayout;

namespace Vellicor {

// A top-level window owned by a window controller for the life of the process: closing it only
// hides it, and the user's close (the close button, the window manager's close) asks the
// controller first. Its page holds the controller's root view. A screen reader meets it as a
// window (a frame), and Return or Enter on a focused push button presses it, as Space does.
class ControllerWindow final : public QWidget {
    Q_OBJECT

public:
    ControllerWindow(const QString& title, QSize contentSize, bool resizable);

    // Asked before a close the user requested; false keeps the window open. Closing by program
    // (hide(), close() from the controller) is not asked.
    void setShouldClose(std::function<bool()> shouldClose) { shouldClose_ = std::move(shouldClose); }
    // Replaces the page's content with view (owned by the window from now on).
    void setRootView(std::unique_ptr<QWidget> view);
    QWidget* rootView() const { return rootView_; }
    // Hides the window without asking the controller.
    void closeByProgram();
    // Centres the window on its first showing, then shows it in front with the keyboard; in front
    // of the command panel too when that is up: it then stays on top only until the user leaves it
    // (another window takes the keyboard) or closes it, and is a normal window from then on.
    void present();
    bool hasCentered() const { return hasCentered_; }

    // The decoration a window manager puts around a window whose frame is not known yet (before
    // its first showing): a title bar and thin borders.
    static constexpr QMargins assumedFrame{4, 32, 4, 4};

    // The screen a window is centred on: its own, else the primary, else the first; null
    // without any screen.
    static QScreen* screenForCentering(const QWidget& window);
    // Once per window: centres the content size, with the window's frame, on the screen's
    // available area, unless there is no screen; a window is made smaller where it would not fit
    // (a resizable one down to its minimum size). Answers whether the window moved.
    static bool centerOnce(QWidget& window, QSize contentSize, bool& hasCentered);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Changes the stays-on-top hint in place (the window manager is told; the
    // window is not recreated, so it neither blinks nor moves).
    void setStaysOnTop(bool onTop);

    std::function<bool()> shouldClose_;
    QVBoxLayout* layout_ = nullptr;
    QWidget* rootView_ = nullptr;
    QSize contentSize_;
    bool hasCentered_ = false;
    bool closingByProgram_ = false;
    bool activeSincePresented_ = false;
};

} // namespace Vellicor
