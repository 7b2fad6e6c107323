/*
 * Tests the selection overlay: a press and release, in either direction, reports one normalized
 * rectangle through the callback and logs it in view, window and screen coordinates. A click
 * reports an empty rectangle at its global position. Before a drag the view is drawn fully dimmed,
 * and during one it shows a clear hole with a white outline. The `mouse` helper feeds the events
 * in synchronously.
 */
#include "Vellicor/Selection/ScreenSelection.h"

#include "Support/RecordingLogger.h"
#include "Vellicor/Selection/SelectionTestRig.h"

#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

using namespace Vellicor;

namespace {

// The button is Left except on moves, and the held buttons are Left except on release. `sendEvent`
// delivers the event before returning, so the view has handled it by the next line.
void mouse(QWidget& view, QEvent::Type type, QPointF point) {
    QMouseEvent event(type, point, view.mapToGlobal(point),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &event);
}

TEST(ScreenSelectionTest, DraggingEitherWayGivesTheSameRectangle) {
    TestSupport::ensureApplication();
    TestSupport::RecordingLogger logger;
    std::vector<QRectF> reported;
    SelectionOverlayView view([&](const QRectF& rect) { reported.push_back(rect); }, logger);
    view.resize(400, 300);
    // Dragging up and left from (310.5, 170) to (10, 20) must normalize to x=10, y=20, width
    // 310.5-10=300.5, height 170-20=150.
    mouse(view, QEvent::MouseButtonPress, {310.5, 170});
    mouse(view, QEvent::MouseMove, {200, 100});
    mouse(view, QEvent::MouseButtonRelease, {10, 20});
    // The same corners dragged the other way must report an identical rectangle.
    mouse(view, QEvent::MouseButtonPress, {10, 20});
    mouse(view, QEvent::MouseButtonRelease, {310.5, 170});
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], QRectF(10, 20, 300.5, 150));
    EXPECT_EQ(reported[1], reported[0]);
    // A view with no parent logs window=none, and its screen rectangle matches its view rectangle.
    EXPECT_EQ(logger.lines().front(), "INFO Selection rects: view=(10.0, 20.0, 300.5, 150.0) window=none "
                                      "screen=(10.0, 20.0, 300.5, 150.0)");
    EXPECT_TRUE(view.startPoint() && view.currentPoint()); // the points stay after release
}

TEST(ScreenSelectionTest, AClickIsAnEmptyRectangleAndAViewInAWindowReportsScreenCoordinates) {
    TestSupport::ensureApplication();
    TestSupport::RecordingLogger logger;
    std::vector<QRectF> reported;
    QWidget window;
    window.setGeometry(50, 60, 300, 200);
    auto* view =
        new SelectionOverlayView([&](const QRectF& rect) { reported.push_back(rect); }, logger, &window);
    view->setGeometry(5, 7, 200, 100);
    mouse(*view, QEvent::MouseButtonPress, {30, 40});
    mouse(*view, QEvent::MouseButtonRelease, {30, 40});
    ASSERT_EQ(reported.size(), 1u);
    const QPointF global = view->mapToGlobal(QPointF(30, 40));
    // The reported rectangle is in global coordinates, not view coordinates.
    EXPECT_EQ(reported[0], QRectF(global, QSizeF(0, 0)));
    EXPECT_NE(
        logger.lines().front().find("view=(30.0, 40.0, 0.0, 0.0) window=(35.0, 47.0, 0.0, 0.0) screen="),
        std::string::npos)
        << logger.lines().front();
    EXPECT_NE(logger.lines().front().find(" windowFrame=("), std::string::npos);
}

TEST(ScreenSelectionTest, DrawsTheDimLayerWithAClearOutlinedHole) {
    TestSupport::ensureApplication();
    TestSupport::RecordingLogger logger;
    SelectionOverlayView view([](const QRectF&) {}, logger);
    // Without a translucent background the grabbed image would carry no alpha to check.
    view.setAttribute(Qt::WA_TranslucentBackground);
    view.resize(100, 100);
    QImage before = view.grab().toImage();
    EXPECT_NEAR(qAlpha(before.pixel(50, 50)), 89, 2); // only the dim layer
    mouse(view, QEvent::MouseButtonPress, {20, 20});
    mouse(view, QEvent::MouseMove, {80, 80});
    QImage during = view.grab().toImage();
    // The point (50, 50) lies inside the dragged hole from (20, 20) to (80, 80), so nothing is
    // drawn there.
    EXPECT_EQ(qAlpha(during.pixel(50, 50)), 0);
    EXPECT_GT(qRed(during.pixel(20, 50)), 200); // the white outline
    // Outside the hole the dim layer stays.
    EXPECT_NEAR(qAlpha(during.pixel(5, 5)), 89, 2);

    // A default-constructed controller is inactive, with no windows and no selection callback.
    ScreenSelectionController controller;
    EXPECT_FALSE(controller.isActive);
    EXPECT_TRUE(controller.windows.empty());
    EXPECT_FALSE(controller.onSelection);
}

} // namespace
