#include "Vellicor/App/ControllerWindow.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace Vellicor {

namespace {

// Qt gives a plain top-level widget the role of a client area, which AT-SPI reads as a filler:
// a screen reader would not announce the window or tell it from the panels inside it.
QAccessibleInterface* windowAccessible(const QString& className, QObject* object) {
    if (className != QLatin1String(ControllerWindow::staticMetaObject.className()) ||
        !object->isWidgetType()) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

} // namespace

ControllerWindow::ControllerWindow(const QString& title, QSize contentSize, bool resizable)
    : QWidget(nullptr, Qt::Window), contentSize_(contentSize) {
    static const bool installed = [] {
        QAccessible::installFactory(windowAccessible);
        return true;
    }();
    (void)installed;
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose, false);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    setRootView(std::make_unique<QWidget>()); // an empty page until the real view is set
    if (resizable) {
        resize(contentSize);
    } else {
        setFixedSize(contentSize);
        setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    }
}

void ControllerWindow::setRootView(std::unique_ptr<QWidget> view) {
    if (rootView_) {
        layout_->removeWidget(rootView_);
        delete rootView_;
    }
    rootView_ = view.release();
    layout_->addWidget(rootView_);
}

void ControllerWindow::closeByProgram() {
    closingByProgram_ = true;
    close();
    closingByProgram_ = false;
}

namespace {

// Another visible window of ours that the window manager keeps on top of the others (the command
// panel); not a menu, a tool tip or the tray icon's window, which it does not manage.
bool anotherWindowStaysOnTop(const QWidget& window) {
    const auto windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [&window](const QWidget* other) {
        const Qt::WindowFlags flags = other->windowFlags();
        return other != &window && other->isVisible() && other->windowType() != Qt::Popup &&
               other->windowType() != Qt::ToolTip && !flags.testFlag(Qt::BypassWindowManagerHint) &&
               flags.testFlag(Qt::WindowStaysOnTopHint);
    });
}

} // namespace

void ControllerWindow::present() {
    // Opened from the panel (Ctrl+,), the window comes in front of it: it stays on top as the
    // panel does, until the user leaves it.
    activeSincePresented_ = false;
    setStaysOnTop(anotherWindowStaysOnTop(*this));
    centerOnce(*this, contentSize_, hasCentered_);
    showNormal();
    raise();
    activateWindow();
}

void ControllerWindow::setStaysOnTop(bool onTop) {
    Qt::WindowFlags flags = windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (flags == windowFlags()) {
        return;
    }
    if (QWindow* handle = windowHandle()) {
        overrideWindowFlags(flags); // the widget's record only: setWindowFlags() would recreate it
        handle->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void ControllerWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) {
        return;
    }
    if (isActiveWindow()) {
        activeSincePresented_ = true;
    } else if (activeSincePresented_) {
        setStaysOnTop(false); // the user went to another window: this one stacks as any other
    }
}

void ControllerWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        setStaysOnTop(false);
    }
}

void ControllerWindow::keyPressEvent(QKeyEvent* event) {
    // A push or tool button outside a dialog lets Return and Enter go by (only Space presses it);
    // they reach the window, which presses the focused button as a dialog would.
    const bool activates = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    QWidget* focused = focusWidget();
    auto* button = qobject_cast<QPushButton*>(focused) || qobject_cast<QToolButton*>(focused)
                       ? static_cast<QAbstractButton*>(focused)
                       : nullptr;
    if (activates && modifiers == Qt::NoModifier && button && button->window() == this &&
        button->isVisible() && button->isEnabled()) {
        if (!event->isAutoRepeat()) {
            button->click();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ControllerWindow::closeEvent(QCloseEvent* event) {
    if (!closingByProgram_ && shouldClose_ && !shouldClose_()) {
        event->ignore();
        return;
    }
    event->accept();
}

QScreen* ControllerWindow::screenForCentering(const QWidget& window) {
    if (window.windowHandle() && window.windowHandle()->screen()) {
        return window.windowHandle()->screen();
    }
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        return primary;
    }
    const auto screens = QGuiApplication::screens();
    return screens.isEmpty() ? nullptr : screens.first();
}

bool ControllerWindow::centerOnce(QWidget& window, QSize contentSize, bool& hasCentered) {
    if (hasCentered) {
        return false;
    }
    hasCentered = true;
    QScreen* screen = screenForCentering(window);
    if (!screen) {
        return false;
    }
    // Centred with its decoration, whose top never leaves the screen. A window larger than the
    // screen's free area is made smaller to fit it whole (its page scrolls); a resizable one no
    // smaller than its minimum.
    const QRect visible = screen->availableGeometry();
    QMargins frame = window.windowHandle() ? window.windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) {
        frame = assumedFrame;
    }
    const QSize room = contentSize.boundedTo(visible.size().shrunkBy(frame));
    if (window.minimumSize() == window.maximumSize()) {
        window.setFixedSize(room);
    } else {
        window.resize(room);
    }
    const QSize outer = window.size().grownBy(frame);
    // move() places the frame's top-left corner.
    window.move(visible.x() + std::max(0, (visible.width() - outer.width()) / 2),
                visible.y() + std::max(0, (visible.height() - outer.height()) / 2));
    return true;
}

} // namespace Vellicor
