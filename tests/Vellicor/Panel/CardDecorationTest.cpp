#include "Support/QtTestApplication.h"
#include "Vellicor/Panel/LoadingSweep.h"
#include "Vellicor/Panel/RainbowRim.h"

#include <QLabel>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Vellicor::LoadingSweep;
using Vellicor::RainbowRim;

namespace {

class CardDecorationTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::qtApplication(); }
};

constexpr int cardWidth = 640;
constexpr int cardHeight = 120;

QImage card(const QColor& fill) {
    QImage image(cardWidth, cardHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

// The rim's colour at a point: the clockwise angle from the 3 o'clock direction around the
// centre, less the seam offset, picks a place between the written stops.
QColor expectedRimColor(QPointF point) {
    const QPointF centre(cardWidth / 2.0, cardHeight / 2.0);
    qreal degrees = std::atan2(point.y() - centre.y(), point.x() - centre.x()) * 180 / M_PI;
    const qreal turn = std::fmod(degrees - 360 * RainbowRim::seamOffset + 720, 360) / 360;
    const QGradientStops stops = RainbowRim::logoRainbowStops();
    for (qsizetype i = 1; i < stops.size(); ++i) {
        if (turn <= stops[i].first) {
            const qreal t = (turn - stops[i - 1].first) / (stops[i].first - stops[i - 1].first);
            const QColor a = stops[i - 1].second;
            const QColor b = stops[i].second;
            return QColor::fromRgbF(a.redF() + t * (b.redF() - a.redF()),
                                    a.greenF() + t * (b.greenF() - a.greenF()),
                                    a.blueF() + t * (b.blueF() - a.blueF()));
        }
    }
    return stops.last().second;
}

// Colours compared by hue and balance: each divided by its strongest channel.
void expectSameBalance(const QColor& actual, const QColor& expected, const char* where) {
    const qreal actualMax = std::max({actual.redF(), actual.greenF(), actual.blueF()});
    const qreal expectedMax = std::max({expected.redF(), expected.greenF(), expected.blueF()});
    ASSERT_GT(actualMax, 0.2) << where;
    EXPECT_NEAR(actual.redF() / actualMax, expected.redF() / expectedMax, 0.1) << where;
    EXPECT_NEAR(actual.greenF() / actualMax, expected.greenF() / expectedMax, 0.1) << where;
    EXPECT_NEAR(actual.blueF() / actualMax, expected.blueF() / expectedMax, 0.1) << where;
}

// The widget keeps only the bands along the edges: drawn, they are the whole stroke, pixel for
// pixel, on a card of the panel's shape and on one too small for separate bands.
TEST_F(CardDecorationTest, TheRimWidgetDrawsTheWholeStroke) {
    for (const QSize size : {QSize(cardWidth, cardHeight), QSize(cardWidth, 30), QSize(20, 20)}) {
        QWidget host;
        QPalette black = host.palette();
        black.setColor(QPalette::Window, Qt::black);
        host.setPalette(black);
        host.setAutoFillBackground(true);
        host.resize(size);
        RainbowRim rim(&host);
        rim.setGeometry(host.rect());

        QImage stroke(size, QImage::Format_ARGB32_Premultiplied);
        stroke.fill(Qt::transparent);
        {
            QPainter painter(&stroke);
            RainbowRim::paint(painter, QRectF(QPointF(0, 0), QSizeF(size)));
        }
        QImage expected(size, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::black);
        {
            QPainter painter(&expected);
            painter.drawImage(0, 0, stroke);
        }
        const QImage drawn = host.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(drawn, expected) << size.width() << "x" << size.height();
    }
}

TEST_F(CardDecorationTest, SweepGeometry) {
    EXPECT_EQ(LoadingSweep::segmentWidth(640), 256);
    EXPECT_EQ(LoadingSweep::segmentOffset(640, -1), -256);
    EXPECT_EQ(LoadingSweep::segmentOffset(640, 0), 192);
    EXPECT_EQ(LoadingSweep::segmentOffset(640, 1), 640);
    EXPECT_EQ(LoadingSweep::segmentWidth(200), 120);
    EXPECT_EQ(LoadingSweep::segmentOffset(200, -1), -120);
    EXPECT_EQ(LoadingSweep::segmentOffset(200, 1), 200);
    // A card of at most 1 wide counts as 1 wide.
    EXPECT_EQ(LoadingSweep::segmentWidth(0), 120);
    EXPECT_EQ(LoadingSweep::segmentOffset(0, 1), 1);
    EXPECT_EQ(LoadingSweep::loadingRainbowColors().size(), 7);
    EXPECT_EQ(LoadingSweep::loadingRainbowColors().first(), LoadingSweep::loadingRainbowColors().last());
}

TEST_F(CardDecorationTest, RimColoursFollowTheAngleClockwiseFromTheSeam) {
    QImage image = card(Qt::black);
    {
        QPainter painter(&image);
        RainbowRim::paint(painter, QRectF(0, 0, cardWidth, cardHeight));
    }
    const std::vector<QPoint> edgePoints = {
        {100, 0},
        {320, 0},
        {540, 0},
        {100, cardHeight - 1},
        {320, cardHeight - 1},
        {540, cardHeight - 1},
        {0, 60},
        {cardWidth - 1, 60},
    };
    for (const QPoint& point : edgePoints) {
        const std::string where = std::to_string(point.x()) + "," + std::to_string(point.y());
        expectSameBalance(image.pixelColor(point), expectedRimColor(QPointF(point) + QPointF(0.5, 0.5)),
                          where.c_str());
    }
    // A hairline: the inside of the card stays untouched.
    EXPECT_EQ(image.pixelColor(320, 3), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(3, 60), QColor(Qt::black));
}

TEST_F(CardDecorationTest, SweepDrawsTrackGlowAndCoreAlongTheBottom) {
    QImage image = card(Qt::black);
    {
        QPainter painter(&image);
        LoadingSweep::paint(painter, QRectF(0, 0, cardWidth, cardHeight), 0); // light at 192..448
    }
    const int bottom = cardHeight - 1;

    // The track: faint white, 0.75 high, away from the light; clipped by the rounded corner.
    for (int x : {20, 100, 600}) {
        const QColor track = image.pixelColor(x, bottom);
        EXPECT_NEAR(track.red(), 255 * LoadingSweep::trackOpacity * LoadingSweep::trackHeight, 6) << x;
        EXPECT_EQ(track.red(), track.blue());
        EXPECT_EQ(image.pixelColor(x, bottom - 2), QColor(Qt::black)) << x;
    }
    EXPECT_EQ(image.pixelColor(2, bottom), QColor(Qt::black));

    // The light takes the gradient's colours along its length: cyan near the left end, amber
    // in the middle, magenta near the right end.
    const QColor cyan = image.pixelColor(192 + 256 / 6, bottom);
    EXPECT_GT(cyan.green(), cyan.red() + 60);
    EXPECT_GT(cyan.blue(), cyan.red() + 60);
    const QColor amber = image.pixelColor(320, bottom);
    EXPECT_GT(amber.red(), 200);
    EXPECT_GT(amber.red(), amber.blue() + 80);
    EXPECT_GT(amber.green(), amber.blue() + 40);
    const QColor magenta = image.pixelColor(192 + 256 * 5 / 6, bottom);
    EXPECT_GT(magenta.red(), magenta.green() + 60);
    EXPECT_GT(magenta.blue(), magenta.green() + 60);

    // A glow above the light that fades out a few pixels up.
    const QColor halo = image.pixelColor(320, bottom - 4);
    EXPECT_GT(halo.red() + halo.green() + halo.blue(), 0);
    EXPECT_LT(halo.red(), amber.red());
    EXPECT_EQ(image.pixelColor(320, bottom - 40), QColor(Qt::black));
}

TEST_F(CardDecorationTest, SweepOnlyLightens) {
    // Screen and additive blending never darken what lies beneath, so on white nothing shows and
    // on grey every channel stays at least as bright.
    for (const QColor& background : {QColor(Qt::white), QColor(128, 128, 128)}) {
        QImage image = card(background);
        {
            QPainter painter(&image);
            LoadingSweep::paint(painter, QRectF(0, 0, cardWidth, cardHeight), 0);
        }
        for (int y = cardHeight - 30; y < cardHeight; ++y) {
            for (int x = 0; x < cardWidth; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                ASSERT_GE(pixel.red(), background.red()) << x << "," << y;
                ASSERT_GE(pixel.green(), background.green()) << x << "," << y;
                ASSERT_GE(pixel.blue(), background.blue()) << x << "," << y;
            }
        }
    }
}

// A black card with the two overlays, and a clock the test moves.
class SweepWidgetTest : public CardDecorationTest {
protected:
    SweepWidgetTest() {
        QPalette black = host.palette();
        black.setColor(QPalette::Window, Qt::black);
        host.setPalette(black);
        host.setAutoFillBackground(true);
        host.resize(cardWidth, cardHeight);
    }

    QColor bottomPixel(int x) { return host.grab().toImage().pixelColor(x, cardHeight - 1); }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    QWidget host;
    RainbowRim rim{&host};
    LoadingSweep sweep{&host, [this] { return now; }};
};

TEST_F(SweepWidgetTest, RunsOnlyWhileLoadingAndVisible) {
    host.show();
    EXPECT_EQ(sweep.geometry(), host.rect());
    EXPECT_FALSE(sweep.isAnimating());
    EXPECT_EQ(sweep.phase(), -1);
    const QColor idle = bottomPixel(320); // the rim only: no track, no light
    const QColor idleTrack = bottomPixel(100);

    sweep.setLoading(true);
    EXPECT_TRUE(sweep.isAnimating());
    EXPECT_EQ(sweep.phase(), -1);
    now += 725ms;
    EXPECT_NEAR(sweep.phase(), 0, 1e-9);
    EXPECT_GT(bottomPixel(320).red(), 200);
    EXPECT_GT(bottomPixel(100).red(), idleTrack.red()); // the track

    // Linear, restarting at -1 without reversing.
    now += 1450ms + 362500us;
    EXPECT_NEAR(sweep.phase(), 0.5, 1e-9);
    now += 362500us;
    EXPECT_NEAR(sweep.phase(), -1, 1e-9);

    // Hidden with the panel: no frames. Shown again: the sweep starts over.
    now += 500ms;
    host.hide();
    EXPECT_FALSE(sweep.isAnimating());
    host.show();
    EXPECT_TRUE(sweep.isAnimating());
    EXPECT_EQ(sweep.phase(), -1);

    sweep.setLoading(false);
    EXPECT_FALSE(sweep.isAnimating());
    EXPECT_EQ(sweep.phase(), -1);
    EXPECT_EQ(bottomPixel(320), idle);
    EXPECT_EQ(bottomPixel(100), idleTrack);

    // Loading while hidden starts drawing only once shown.
    host.hide();
    sweep.setLoading(true);
    EXPECT_FALSE(sweep.isAnimating());
    host.show();
    EXPECT_TRUE(sweep.isAnimating());
}

TEST_F(SweepWidgetTest, OverlaysCoverTheCardAndStayOnTop) {
    host.show();
    QLabel later("content made after the overlays", &host);
    host.resize(500, 90);
    EXPECT_EQ(rim.geometry(), QRect(0, 0, 500, 90));
    EXPECT_EQ(sweep.geometry(), QRect(0, 0, 500, 90));
    std::vector<QObject*> widgets;
    for (QObject* child : host.children()) {
        if (child->isWidgetType()) {
            widgets.push_back(child);
        }
    }
    ASSERT_EQ(widgets.size(), 3u);
    EXPECT_EQ(widgets[0], &later);
    EXPECT_EQ(widgets[1], &rim);
    EXPECT_EQ(widgets[2], &sweep);
    EXPECT_TRUE(rim.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(sweep.testAttribute(Qt::WA_TransparentForMouseEvents));
}

} // namespace
