#include "Vellicor/App/ControllerWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace Vellicor {

ControllerWindow::ControllerWindow(const QString& title, QSize contentSize, bool resizable)
    : QWidget(nullptr, Qt::Window), contentSize_(contentSize) {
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

void ControllerWindow::present() {
    centerOnce(*this, contentSize_, hasCentered_);
    showNormal();
    raise();
    activateWindow();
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
    const QRect visible = screen->availableGeometry();
    window.resize(contentSize);
    window.move(visible.center().x() - contentSize.width() / 2,
                visible.center().y() - contentSize.height() / 2);
    return true;
}

} // namespace Vellicor
