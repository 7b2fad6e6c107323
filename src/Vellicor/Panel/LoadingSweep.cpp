/*
 * Renders the loading light. A rainbow bar is painted into an offscreen image and blurred in float
 * premultiplied RGBA. A warm and then a cool blurred shadow go behind it, and the result is drawn
 * with the screen blend over a faint track, with a sharp core bar added on top. The widget works
 * out the phase from the clock at each frame, and a precise timer repaints only the bottom strip
 * while loading and visible. The widget caches the glow image per segment width and device pixel
 * ratio, but the static paint renders it anew on every call.
 */
#include "Vellicor/Panel/LoadingSweep.h"

#include "Vellicor/Panel/RainbowRim.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace Vellicor {

namespace {

constexpr qreal blurSigma = LoadingSweep::glowBlurRadius * LoadingSweep::sigmaPerRadius;
constexpr qreal shadowSigma = LoadingSweep::glowShadowRadius * LoadingSweep::sigmaPerRadius;
// Room around the light for the blur and the two shadows, each reaching three deviations.
constexpr qreal glowMargin = 3 * blurSigma + 2 * 3 * shadowSigma + 1;

// A horizontal gradient from left to left + width with the colours at i / (n - 1): with seven
// colours the stops are 0, 1/6, ..., 1. Outside that span the gradient pads with its end colours.
QLinearGradient rainbowGradient(qreal left, qreal width) {
    QLinearGradient gradient(left, 0, left + width, 0);
    const QList<QColor> colors = LoadingSweep::loadingRainbowColors();
    for (qsizetype i = 0; i < colors.size(); ++i) {
        gradient.setColorAt(static_cast<qreal>(i) / static_cast<qreal>(colors.size() - 1), colors[i]);
    }
    return gradient;
}

// Premultiplied RGBA in floats, for blurring without banding.
struct Layer {
    int width = 0;
    int height = 0;
    std::vector<float> pixels; // r, g, b, a per pixel

    // Pixel (x, y) starts at float index (y * width + x) * 4; x and y must lie inside the layer,
    // since nothing checks them.
    float* at(int x, int y) { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
    const float* at(int x, int y) const { return &pixels[(static_cast<std::size_t>(y) * width + x) * 4]; }
};

Layer layerFrom(const QImage& source) {
    // Converting to premultiplied ARGB32 first means the floats read below are already
    // premultiplied, as blur and withShadow expect.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Layer layer{image.width(), image.height(), {}};
    layer.pixels.resize(static_cast<std::size_t>(layer.width) * layer.height * 4);
    for (int y = 0; y < layer.height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < layer.width; ++x) {
            float* pixel = layer.at(x, y);
            pixel[0] = qRed(line[x]) / 255.f;
            pixel[1] = qGreen(line[x]) / 255.f;
            pixel[2] = qBlue(line[x]) / 255.f;
            pixel[3] = qAlpha(line[x]) / 255.f;
        }
    }
    return layer;
}

// Converts back to 8 bits by rounding and clamping each channel to 0..255. Each colour channel is
// also capped at alpha, so float rounding can never yield an invalid premultiplied pixel.
QImage imageFrom(const Layer& layer) {
    QImage image(layer.width, layer.height, QImage::Format_ARGB32_Premultiplied);
    auto channel = [](float value) {
        return std::clamp(static_cast<int>(std::lround(value * 255.f)), 0, 255);
    };
    for (int y = 0; y < layer.height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < layer.width; ++x) {
            const float* pixel = layer.at(x, y);
            const int alpha = channel(pixel[3]);
            line[x] = qRgba(std::min(channel(pixel[0]), alpha), std::min(channel(pixel[1]), alpha),
                            std::min(channel(pixel[2]), alpha), alpha);
        }
    }
    return image;
}

// Separable Gaussian blur; outside the layer is transparent.
void blur(Layer& layer, qreal sigma) {
    // A zero or negative sigma leaves the layer unchanged.
    if (sigma <= 0) {
        return;
    }
    // The kernel reaches three deviations each way. For example, sigma 0.9 at ratio 2 is 1.8,
    // which gives radius 6 and 13 taps.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<float> kernel(static_cast<std::size_t>(2 * radius + 1));
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        const float weight = static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma)));
        kernel[static_cast<std::size_t>(i + radius)] = weight;
        sum += weight;
    }
    // Normalising the weights to sum 1 keeps the total brightness away from the edges.
    for (float& weight : kernel) {
        weight /= sum;
    }
    auto pass = [&](bool horizontal) {
        Layer out{layer.width, layer.height, std::vector<float>(layer.pixels.size(), 0.f)};
        const int length = horizontal ? layer.width : layer.height;
        for (int y = 0; y < layer.height; ++y) {
            for (int x = 0; x < layer.width; ++x) {
                float* target = out.at(x, y);
                const int position = horizontal ? x : y;
                // The tap range is cut to the layer, so pixels outside count as transparent. The
                // weights are not renormalised, so content near an edge fades.
                for (int i = std::max(-radius, -position); i <= std::min(radius, length - 1 - position);
                     ++i) {
                    const float* source = horizontal ? layer.at(x + i, y) : layer.at(x, y + i);
                    const float weight = kernel[static_cast<std::size_t>(i + radius)];
                    for (int c = 0; c < 4; ++c) {
                        target[c] += source[c] * weight;
                    }
                }
            }
        }
        // Each pass reads the previous result: horizontal first, then vertical over its output.
        layer = std::move(out);
    };
    pass(true);
    pass(false);
}

// The content with a blurred, tinted copy of its coverage behind it.
Layer withShadow(const Layer& content, const QColor& color, qreal opacity, qreal sigma) {
    // The shadow is the content's coverage times opacity, tinted with the colour and stored
    // premultiplied. It is then blurred, and the content is laid over it with source-over: content
    // + shadow * (1 - content alpha).
    Layer result{content.width, content.height, std::vector<float>(content.pixels.size())};
    const float red = static_cast<float>(color.redF());
    const float green = static_cast<float>(color.greenF());
    const float blue = static_cast<float>(color.blueF());
    for (std::size_t i = 0; i < content.pixels.size(); i += 4) {
        const float alpha = content.pixels[i + 3] * static_cast<float>(opacity);
        result.pixels[i] = red * alpha;
        result.pixels[i + 1] = green * alpha;
        result.pixels[i + 2] = blue * alpha;
        result.pixels[i + 3] = alpha;
    }
    blur(result, sigma);
    for (std::size_t i = 0; i < content.pixels.size(); i += 4) {
        const float keep = 1.f - content.pixels[i + 3];
        for (int c = 0; c < 4; ++c) {
            result.pixels[i + c] = content.pixels[i + c] + result.pixels[i + c] * keep;
        }
    }
    return result;
}

// The blurred light with its two shadows, glowMargin around a segmentWidth x glowHeight bar.
QImage renderGlow(qreal segmentWidth, qreal devicePixelRatio) {
    // The size is in device pixels, rounded up. For example, width 256 at ratio 2 gives ceil((256
    // + 37.4) * 2) = 587 by ceil((1.5 + 37.4) * 2) = 78.
    const QSize size(
        static_cast<int>(std::ceil((segmentWidth + 2 * glowMargin) * devicePixelRatio)),
        static_cast<int>(std::ceil((LoadingSweep::glowHeight + 2 * glowMargin) * devicePixelRatio)));
    QImage bar(size, QImage::Format_ARGB32_Premultiplied);
    bar.fill(Qt::transparent);
    {
        QPainter painter(&bar);
        painter.setRenderHint(QPainter::Antialiasing);
        // Scaling lets the bar be placed in logical units at glowMargin from the top-left corner.
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.fillRect(QRectF(glowMargin, glowMargin, segmentWidth, LoadingSweep::glowHeight),
                         rainbowGradient(glowMargin, segmentWidth));
    }
    Layer layer = layerFrom(bar);
    blur(layer, blurSigma * devicePixelRatio);
    // The cool shadow is blurred from the already warm-shadowed layer, so the warm shadow spreads
    // again. Swapping the two calls changes the look.
    layer = withShadow(layer, LoadingSweep::warmShadowColor(), LoadingSweep::warmShadowOpacity,
                       shadowSigma * devicePixelRatio);
    layer = withShadow(layer, LoadingSweep::coolShadowColor(), LoadingSweep::coolShadowOpacity,
                       shadowSigma * devicePixelRatio);
    QImage glow = imageFrom(layer);
    // With the ratio set, drawImage at a logical point covers the image's logical size.
    glow.setDevicePixelRatio(devicePixelRatio);
    return glow;
}

void paintWithGlow(QPainter& painter, const QRectF& card, qreal phase, const QImage& glow) {
    const qreal segmentWidth = LoadingSweep::segmentWidth(card.width());
    // The light's left edge and the top of its glow band, which is glowHeight above the card's
    // bottom edge.
    const qreal left = card.left() + LoadingSweep::segmentOffset(card.width(), phase);
    const qreal lightTop = card.bottom() - LoadingSweep::glowHeight;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(card, RainbowRim::cornerRadius, RainbowRim::cornerRadius);
    // Intersecting with any existing clip keeps the light and track inside the rounded corners.
    painter.setClipPath(outline, Qt::IntersectClip);

    // The track is white at trackOpacity alpha, trackHeight high along the whole bottom edge.
    QColor track(Qt::white);
    track.setAlphaF(LoadingSweep::trackOpacity);
    painter.fillRect(QRectF(card.left(), card.bottom() - LoadingSweep::trackHeight, card.width(),
                            LoadingSweep::trackHeight),
                     track);

    painter.setCompositionMode(QPainter::CompositionMode_Screen);
    // Offsetting by glowMargin puts the bar inside the image exactly at (left, lightTop). The
    // screen blend brightens the card without going past white.
    painter.drawImage(QPointF(left - glowMargin, lightTop - glowMargin), glow);

    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    // The core is centred in the glow band: lightTop + (1.5 - 0.9) / 2 = lightTop + 0.3. The Plus
    // mode then adds its colours on top.
    const qreal coreTop = lightTop + (LoadingSweep::glowHeight - LoadingSweep::coreHeight) / 2;
    painter.fillRect(QRectF(left, coreTop, segmentWidth, LoadingSweep::coreHeight),
                     rainbowGradient(left, segmentWidth));
    // Restoring undoes the clip, the composition mode and the hint for the caller.
    painter.restore();
}

} // namespace

QList<QColor> LoadingSweep::loadingRainbowColors() {
    // The first and last colours are equal, so both ends of the light share one colour.
    return {
        QColor::fromRgbF(0.11f, 0.39f, 0.88f), QColor::fromRgbF(0.13f, 0.73f, 0.78f),
        QColor::fromRgbF(0.63f, 0.88f, 0.3f),  QColor::fromRgbF(0.95f, 0.74f, 0.33f),
        QColor::fromRgbF(0.96f, 0.42f, 0.3f),  QColor::fromRgbF(0.86f, 0.34f, 0.8f),
        QColor::fromRgbF(0.11f, 0.39f, 0.88f),
    };
}

qreal LoadingSweep::segmentWidth(qreal cardWidth) {
    // For cards wider than 1, the light is 40% of the card but at least 120. A 640-wide card gives
    // 256; a 200-wide card gives 80, raised to 120.
    return cardWidth > 1 ? std::max(segmentWidthFraction * cardWidth, minimumSegmentWidth)
                         : minimumSegmentWidth;
}

qreal LoadingSweep::segmentOffset(qreal cardWidth, qreal phase) {
    const qreal width = cardWidth > 1 ? cardWidth : 1;
    const qreal segment = segmentWidth(cardWidth);
    // Maps phase linearly from -segment (fully left of the card) at -1 to width (fully right) at
    // 1. For card 640 and segment 256, phase 0 gives 896 / 2 - 256 = 192, which centres the light
    // at 320.
    return (width + segment) * (phase + 1) / 2 - segment;
}

void LoadingSweep::paint(QPainter& painter, const QRectF& card, qreal phase) {
    // This static path has no cache, so the blur runs on every call. Without a paint device, ratio
    // 1 is used.
    const qreal devicePixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    paintWithGlow(painter, card, phase, renderGlow(segmentWidth(card.width()), devicePixelRatio));
}

LoadingSweep::LoadingSweep(QWidget* parent, Clock clock) : CardOverlay(parent), clock_(std::move(clock)) {
    // The timer is only set up here; updateFrameTimer and showEvent start it. Each tick repaints
    // only sweepRect.
    frameTimer_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setInterval(frameInterval);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { update(sweepRect()); });
}

void LoadingSweep::setLoading(bool loading) {
    // An unchanged value returns early, so setLoading(true) during a sweep does not restart it.
    if (loading == loading_) {
        return;
    }
    if (loading) {
        startLoadingBorderAnimation();
        return;
    }
    loading_ = false;
    updateFrameTimer();
    // Repainting the strip after clearing loading_ lets paintEvent, which draws nothing when not
    // loading, wipe the light.
    update(sweepRect());
}

void LoadingSweep::startLoadingBorderAnimation() {
    loading_ = true;
    // start_ is reset unconditionally, so the phase jumps back to -1 even during a running sweep.
    start_ = clock_();
    updateFrameTimer();
    update(sweepRect());
}

qreal LoadingSweep::phase() const {
    if (!loading_) {
        return -1;
    }
    const double elapsed =
        std::max(std::chrono::duration<double, std::milli>(clock_() - start_).count(), 0.0);
    const double periodMs = static_cast<double>(period.count());
    // A sawtooth over the period. For example, 2175 ms elapsed gives fmod 725 of 1450, so the
    // phase is -1 + 2 * 0.5 = 0.
    return -1 + 2 * std::fmod(elapsed, periodMs) / periodMs;
}

void LoadingSweep::paintEvent(QPaintEvent*) {
    if (!loading_) {
        return;
    }
    QPainter painter(this);
    const QRectF card(rect());
    // Uses the cached glow, unlike the static paint.
    paintWithGlow(painter, card, phase(), glowImage(segmentWidth(card.width()), devicePixelRatioF()));
}

void LoadingSweep::showEvent(QShowEvent* event) {
    CardOverlay::showEvent(event);
    if (loading_) {
        start_ = clock_(); // the sweep starts over whenever the card appears
        frameTimer_.start();
    }
}

void LoadingSweep::hideEvent(QHideEvent* event) {
    CardOverlay::hideEvent(event);
    // The timer stops but loading_ stays set, so showing the card again resumes the sweep from -1.
    frameTimer_.stop();
}

void LoadingSweep::updateFrameTimer() {
    // The isActive check avoids calling start on a running timer, since QTimer::start restarts it.
    if (loading_ && isVisible()) {
        if (!frameTimer_.isActive()) {
            frameTimer_.start();
        }
    } else {
        frameTimer_.stop();
    }
}

QRect LoadingSweep::sweepRect() const {
    // The strip runs from the top of the glow image (glowHeight plus glowMargin above the bottom)
    // down to the bottom edge, clamped at 0. For height 120, floor(99.8) = 99 gives a strip 21
    // high.
    const int top = static_cast<int>(std::floor(height() - glowHeight - glowMargin));
    return QRect(0, std::max(top, 0), width(), height() - std::max(top, 0));
}

const QImage& LoadingSweep::glowImage(qreal segmentWidth, qreal devicePixelRatio) {
    // The glow is rendered again on first use or when the width or ratio changes; both are
    // compared exactly.
    if (glow_.isNull() || segmentWidth != glowSegmentWidth_ || devicePixelRatio != glowDevicePixelRatio_) {
        glow_ = renderGlow(segmentWidth, devicePixelRatio);
        glowSegmentWidth_ = segmentWidth;
        glowDevicePixelRatio_ = devicePixelRatio;
    }
    return glow_;
}

} // namespace Vellicor
