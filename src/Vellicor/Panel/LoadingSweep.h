#pragma once

#include "Vellicor/Panel/CardOverlay.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QTimer>
#include <chrono>
#include <functional>

class QPainter;

namespace Vellicor {

// While a request runs, a short glowing light sweeps from left to right along the bottom edge of
// the command card over a faint track, once every period. The phase runs linearly from -1 (the
// light just left of the card) to 1 (just right of it) and starts again; it is worked out from
// the clock at each frame. Frames are drawn only while loading and visible.
class LoadingSweep : public CardOverlay {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds period{1450};
    static constexpr std::chrono::milliseconds frameInterval{16};
    static constexpr qreal segmentWidthFraction = 0.4;
    static constexpr qreal minimumSegmentWidth = 120;
    static constexpr qreal trackHeight = 0.75;
    static constexpr qreal trackOpacity = 0.14;
    static constexpr qreal glowHeight = 1.5;
    static constexpr qreal coreHeight = 0.9;
    static constexpr qreal glowBlurRadius = 1.8;
    static constexpr qreal glowShadowRadius = 5;
    // A blur or shadow radius is about two standard deviations of the Gaussian that draws it.
    static constexpr qreal sigmaPerRadius = 0.5;
    static constexpr qreal warmShadowOpacity = 0.42;
    static constexpr qreal coolShadowOpacity = 0.35;

    // The light's colours, evenly spaced from its left end to its right end.
    static QList<QColor> loadingRainbowColors();
    static QColor warmShadowColor() { return QColor::fromRgbF(0.96f, 0.74f, 0.3f); }
    static QColor coolShadowColor() { return QColor::fromRgbF(0.11f, 0.39f, 0.88f); }

    // The light's width on a card of the given width, and its left edge at a phase.
    static qreal segmentWidth(qreal cardWidth);
    static qreal segmentOffset(qreal cardWidth, qreal phase);

    // Draws the track and the light at phase along the bottom of card, clipped to the card's
    // rounded outline: the glow with the screen blend mode, the core additively.
    static void paint(QPainter& painter, const QRectF& card, qreal phase);

    explicit LoadingSweep(QWidget* parent = nullptr, Clock clock = &std::chrono::steady_clock::now);

    // True starts the sweep from -1 (unless it already runs); false stops it and draws nothing.
    void setLoading(bool loading);
    bool isLoading() const { return loading_; }
    // Restarts the sweep at -1.
    void startLoadingBorderAnimation();
    // -1 while not loading.
    qreal phase() const;
    // Whether frames are being drawn (loading and visible).
    bool isAnimating() const { return frameTimer_.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateFrameTimer();
    QRect sweepRect() const;
    const QImage& glowImage(qreal segmentWidth, qreal devicePixelRatio);

    Clock clock_;
    QTimer frameTimer_;
    std::chrono::steady_clock::time_point start_;
    bool loading_ = false;
    QImage glow_; // the blurred light with its shadows, rendered once per size
    qreal glowSegmentWidth_ = 0;
    qreal glowDevicePixelRatio_ = 0;
};

} // namespace Vellicor
