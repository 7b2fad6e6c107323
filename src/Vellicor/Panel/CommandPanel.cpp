#include "Vellicor/Panel/CommandPanel.h"

#include "Platform/Screens/Compositing.h"
#include "Vellicor/Panel/PanelGeometry.h"
#include "Vellicor/Panel/RainbowRim.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>

namespace Vellicor {

namespace {

// Headless platforms (tests, screenshots) have no stacking order and no window shapes.
bool isWindowSystemPlatform() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

CommandPanel::CommandPanel(QWidget* parent) : QWidget(parent, panelFlags | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Vellicor"));
    resize(PanelGeometry::panelWidth, PanelGeometry::panelMinHeight);
    // The native window exists from the start: its focus flag is switched on it, and the first
    // showing does not pay for creating it.
    create();
    if (isWindowSystemPlatform()) {
        compositing_ = std::make_unique<Platform::CompositingWatch>([this] { updateInputArea(); });
    }
}

CommandPanel::~CommandPanel() = default;

void CommandPanel::setContent(QWidget* content) {
    if (content_) {
        content_->removeEventFilter(this);
    }
    content_ = content;
    if (content_) {
        content_->setParent(this);
        content_->move(0, 0);
        content_->installEventFilter(this);
        content_->show();
    }
    updateInputArea();
}

void CommandPanel::showPassively() {
    if (!isVisible()) {
        updateInputArea(); // the content's size may have changed while hidden
        show();            // a newly mapped floating window lies on top
    } else if (isWindowSystemPlatform()) {
        raise();
    }
}

void CommandPanel::activate() {
    setAcceptsFocus(true);
    if (isWindowSystemPlatform()) {
        raise();
    }
    activateWindow();
}

bool CommandPanel::acceptsFocus() const {
    const QWindow* window = windowHandle();
    return window && !(window->flags() & Qt::WindowDoesNotAcceptFocus);
}

void CommandPanel::setAcceptsFocus(bool accepts) {
    QWindow* window = windowHandle();
    if (!window || acceptsFocus() == accepts) {
        return;
    }
    Qt::WindowFlags flags = window->flags();
    flags.setFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    window->setFlags(flags);
}

bool CommandPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        updateInputArea();
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPanel::updateInputArea() {
    if (!isWindowSystemPlatform()) {
        return;
    }
    if (!content_) {
        shapedFor_.reset();
        clearMask();
        return;
    }
    const bool compositing = compositing_ && compositing_->isRunning();
    const std::pair<QRect, bool> shape{content_->geometry(), compositing};
    if (shapedFor_ == shape) {
        return; // the outline below is worth making only when it changes
    }
    shapedFor_ = shape;
    if (compositing) {
        setMask(QRegion(content_->geometry()));
        return;
    }
    // Without a compositor translucent pixels show black: the window takes the card's rounded
    // outline itself.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(content_->geometry()), RainbowRim::cornerRadius, RainbowRim::cornerRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

// The card's background moves the panel, as a title bar would.
void CommandPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove()) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// The next showing is passive again until it is activated.
void CommandPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        setAcceptsFocus(false);
    }
}

} // namespace Vellicor
