/*
 * Computes the command panel's height, resize decision, position and input-height limit from the
 * fitting content height and the screen's available geometry. targetHeight feeds needsResize, and
 * resizedFrame applies the result while keeping the top-left corner fixed.
 */
#include "Vellicor/Panel/PanelGeometry.h"

#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace Vellicor {

namespace {

constexpr int inputHeightReserve = 80;
constexpr int minimumInputHeight = 22;
constexpr int fallbackMaximumInputHeight = 320;

int halfHeight(const QRect& frame) {
    // Integer division rounds down: 901 gives 450.
    return frame.height() / 2;
}

} // namespace

int PanelGeometry::targetHeight(int fittingHeight, const std::optional<QRect>& visibleFrame) {
    if (!visibleFrame) {
        return std::clamp(fittingHeight, panelMinHeight, fallbackMaximumHeight);
    }
    // The screen cap wins over the minimum. A visible height of 150 gives 75, even though that is
    // below 88.
    return std::min(halfHeight(*visibleFrame), std::max(fittingHeight, panelMinHeight));
}

bool PanelGeometry::needsResize(int currentHeight, int targetHeight) {
    if (targetHeight > currentHeight) {
        return true;
    }
    // Shrinking from 200 to 195 (by 5) keeps 200; shrinking to 192 (by 8) resizes.
    return currentHeight - targetHeight >= panelResizeThreshold;
}

QRect PanelGeometry::resizedFrame(const QRect& current, int targetHeight) {
    return QRect(current.x(), current.y(), panelWidth, targetHeight);
}

QPoint PanelGeometry::panelOrigin(const QRect& visibleFrame, const QSize& size) {
    const double centreX = visibleFrame.x() + visibleFrame.width() / 2.0;
    const double top = visibleFrame.y() + visibleFrame.height() * topOffsetFraction;
    // lround rounds halves away from zero, so a half-pixel centre goes right.
    return QPoint(static_cast<int>(std::lround(centreX - size.width() / 2.0)),
                  static_cast<int>(std::lround(top)));
}

int PanelGeometry::maximumInputHeight(const std::optional<QRect>& visibleFrame) {
    if (!visibleFrame) {
        return fallbackMaximumInputHeight;
    }
    // A visible height of 900 gives 450 - 80 = 370.
    return std::max(halfHeight(*visibleFrame) - inputHeightReserve, minimumInputHeight);
}

std::optional<QRect> PanelGeometry::visibleFrame(const QScreen* screen) {
    if (!screen) {
        return std::nullopt;
    }
    return screen->availableGeometry();
}

} // namespace Vellicor
