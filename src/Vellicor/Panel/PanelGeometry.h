#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

class QScreen;

namespace Vellicor {

// The command panel's size and place as pure functions of the content and the screen, in
// device-independent pixels with the y axis pointing down. "Visible frame" is a screen's
// available geometry (without panels and docks).
class PanelGeometry {
public:
    static constexpr int panelWidth = 640;
    static constexpr int panelMinHeight = 88;
    // Shrinking by less than this keeps the panel as it is (no jitter for small changes).
    static constexpr int panelResizeThreshold = 8;
    // Height limit when no screen is known.
    static constexpr int fallbackMaximumHeight = 400;
    // The panel's top edge lies this fraction of the visible height below the visible top.
    static constexpr double topOffsetFraction = 0.25;

    // The panel height for content of the given fitting height: at least panelMinHeight and at
    // most half the visible height (which wins when the screen is tiny); without a screen,
    // between panelMinHeight and fallbackMaximumHeight.
    static int targetHeight(int fittingHeight, const std::optional<QRect>& visibleFrame);

    // Whether a panel of currentHeight must take targetHeight. Growing always happens, or the
    // card's bottom would be cut off; shrinking waits for at least panelResizeThreshold.
    static bool needsResize(int currentHeight, int targetHeight);

    // The frame after a resize: same left and top edge, panelWidth wide, targetHeight high.
    static QRect resizedFrame(const QRect& current, int targetHeight);

    // The top-left corner that centres a panel of the size horizontally in the visible frame,
    // its top edge a quarter of the visible height below the visible top.
    static QPoint panelOrigin(const QRect& visibleFrame, const QSize& size);

    // The most the input field may take before it scrolls: half the visible height minus 80,
    // never below 22; 320 without a screen.
    static int maximumInputHeight(const std::optional<QRect>& visibleFrame);

    // The screen's visible frame; none for no screen.
    static std::optional<QRect> visibleFrame(const QScreen* screen);
};

} // namespace Vellicor
