#include "Vellicor/Panel/CommandPanel.h"

#include "Platform/Screens/Compositing.h"
#include "Vellicor/Panel/PanelGeometry.h"
#include "Vellicor/Panel/RainbowRim.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QWindow>
#include <vector>

namespace Vellicor {

namespace {

// Headless platforms (tests, screenshots) have no stacking order and no window shapes.
bool isWindowSystemPlatform() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// Qt 6.4's xcb plugin holds back a window's focus-out until it stops waiting for a focus-in: a
// window hidden and shown again meanwhile stays Qt's focus window while its hiding cleared the
// active window, and would take typed text without being active (no keys, no close on a click
// outside). QApplication::setActiveWindow is deprecated from Qt 6.5: drop this on an upgrade
// once the quirk is gone.
void mendActiveWindowAfterQuickReshow(QWidget& window) {
    if (QGuiApplication::focusWindow() == window.windowHandle() && QApplication::activeWindow() != &window) {
        QApplication::setActiveWindow(&window);
    }
}

} // namespace

// While it lives, the accessibility announcements of the window and its children becoming
// visible are held back; they are sent in their order when it ends, unless discarded. Showing the
// panel makes each of its children visible before the window is mapped, and each announcement is
// a signal on the accessibility bus built on this thread: held, the window reaches the screen
// first. Other announcements pass at once. Main thread only; one at a time.
class CommandPanel::HeldShowAnnouncements final {
public:
    explicit HeldShowAnnouncements(const QWidget& window)
        : window_(window), previous_(QAccessible::installUpdateHandler(&hold)) {
        current_ = this;
    }
    ~HeldShowAnnouncements() {
        QAccessible::installUpdateHandler(previous_);
        current_ = nullptr;
        for (const QPointer<QObject>& object : held_) {
            const auto* widget = qobject_cast<const QWidget*>(object.data());
            if (widget && widget->isVisible()) {
                QAccessibleEvent event(object.data(), QAccessible::ObjectShow);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
    void discard() { held_.clear(); }
    HeldShowAnnouncements(const HeldShowAnnouncements&) = delete;
    HeldShowAnnouncements& operator=(const HeldShowAnnouncements&) = delete;

private:
    static void hold(QAccessibleEvent* event) {
        HeldShowAnnouncements* self = current_;
        const QObject* object = event->object();
        if (self && event->type() == QAccessible::ObjectShow && object && object->isWidgetType() &&
            (object == &self->window_ || self->window_.isAncestorOf(static_cast<const QWidget*>(object)))) {
            self->held_.emplace_back(event->object());
            return;
        }
        // Anything else goes where it would have gone.
        const QAccessible::UpdateHandler own =
            QAccessible::installUpdateHandler(self ? self->previous_ : nullptr);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(own);
    }

    static inline HeldShowAnnouncements* current_ = nullptr;
    const QWidget& window_;
    QAccessible::UpdateHandler previous_;
    std::vector<QPointer<QObject>> held_;
};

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

CommandPanel::~CommandPanel() {
    if (heldAnnouncements_) {
        heldAnnouncements_->discard();
    }
}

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
        heldAnnouncements_ = std::make_unique<HeldShowAnnouncements>(*this);
        show(); // a newly mapped floating window lies on top
    } else if (isWindowSystemPlatform()) {
        raise();
    }
}

void CommandPanel::announceShowing() {
    heldAnnouncements_.reset();
}

void CommandPanel::activate() {
    setAcceptsFocus(true);
    if (isWindowSystemPlatform()) {
        raise();
    }
    activateWindow();
    mendActiveWindowAfterQuickReshow(*this);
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
    if (heldAnnouncements_) {
        heldAnnouncements_->discard(); // shown and gone before it was announced
        heldAnnouncements_.reset();
    }
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        setAcceptsFocus(false);
    }
}

} // namespace Vellicor
