#include "Support/QtTestApplication.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>
#include <QStyleHints>
#include <gtest/gtest.h>
#include <memory>

namespace TestSupport {

namespace {

std::unique_ptr<QApplication>& applicationSlot() {
    static std::unique_ptr<QApplication> application;
    return application;
}

// Objects Qt makes while tests run (input devices, for one) register in globals that are
// destroyed at exit before a static application would be; so the application goes first.
class QtApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override { releaseQtApplication(); }
};

[[maybe_unused]] const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment); // owned by Google Test

} // namespace

QApplication& qtApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return *existing;
    }
    static int argc = 1;
    static char name[] = "vellicor-tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_SCALE_FACTOR", "1");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_FONT_DPI");
    auto& application = applicationSlot();
    application = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    // A steady caret: a blinking one is in a picture or not depending on when it is taken.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    return *application;
}

void releaseQtApplication() {
    applicationSlot().reset();
}

} // namespace TestSupport
