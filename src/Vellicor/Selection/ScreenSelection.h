#pragma once

#include "DezodiduvOdar/AILogger.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QScreen;

namespace Vellicor {

// A frameless window for the overlay that takes the keyboard and becomes active.
class SelectionOverlayWindow final : public QWidget {
    Q_OBJECT
public:
    explicit SelectionOverlayWindow(QScreen* screen);
};

// Dims its area and lets the user drag out a rectangle, cut out clear and outlined; on release
// the rectangle goes, in screen coordinates, to onSelection and into one log line.
class SelectionOverlayView final : public QWidget {
    Q_OBJECT
public:
    SelectionOverlayView(std::function<void(const QRectF&)> onSelection, DezodiduvOdar::AILogger& logger,
                         QWidget* parent = nullptr);

    std::optional<QPointF> startPoint() const { return startPoint_; }
    std::optional<QPointF> currentPoint() const { return currentPoint_; }
    // The dragged rectangle in view coordinates, when both points are known.
    std::optional<QRectF> selectionRect() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QPointF> startPoint_;
    std::optional<QPointF> currentPoint_;
    std::function<void(const QRectF&)> onSelection_;
    DezodiduvOdar::AILogger& logger_;
};

// "(10.0, 20.0, 300.0, 150.5)": each number in its shortest form with at least one decimal.
std::string rectDescription(const QRectF& rect);

// Owns the overlay windows. Nothing starts it: it stays inactive with no windows.
class ScreenSelectionController final : public QObject {
    Q_OBJECT
public:
    struct Selection {
        QRectF rect; // screen coordinates
        QScreen* screen = nullptr;
    };

    explicit ScreenSelectionController(QObject* parent = nullptr) : QObject(parent) {}

    std::vector<SelectionOverlayWindow*> windows;
    QObject* keyMonitor = nullptr;
    std::function<void(const Selection&)> onSelection;
    std::function<void()> onCancel;
    bool isActive = false;
};

// A screen capture service that nothing calls.
class ScreenCaptureService final {
public:
    struct CaptureResultBox {
        std::optional<std::variant<QImage, std::string>> value;
    };
};

} // namespace Vellicor
