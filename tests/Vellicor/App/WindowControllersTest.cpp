#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/TestSettings.h"
#include "Vellicor/App/NotificationCenter.h"
#include "Vellicor/App/VellicorCommands.h"
#include "Vellicor/Onboarding/FakeAccessibilityPermission.h"
#include "Vellicor/Onboarding/OnboardingWindowController.h"
#include "Vellicor/Settings/PreferencesWindowController.h"
#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Vellicor;

namespace {

struct Fixture {
    Fixture() {
        TestSupport::qtApplication();
        TestSupport::useShippedCatalog(); // the signals' default parameters name models
    }

    std::vector<Platform::RecordingAnalyticsClient::Sent> sent() {
        EXPECT_TRUE(analytics.waitUntilIdle(std::chrono::seconds(10)));
        return client->sent();
    }

    TestSupport::TestSettings settings;
    std::shared_ptr<Platform::RecordingAnalyticsClient> client =
        std::make_shared<Platform::RecordingAnalyticsClient>();
    AppAnalytics analytics{client, settings.store(), "APP-ID"};
};

// Where a window of that size goes: centred with a frame the window manager has not told yet,
// whose top stays on the screen.
QPoint centeredOrigin(QSize size) {
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize outer = size.grownBy(ControllerWindow::assumedFrame);
    return visible.topLeft() + QPoint(std::max(0, (visible.width() - outer.width()) / 2),
                                      std::max(0, (visible.height() - outer.height()) / 2));
}

// The first show centres the window once; a later show leaves it where the user put it, and
// closing only hides the same window.
TEST(WindowControllersTest, SettingsWindowIsCentredOnceAndKept) {
    Fixture f;
    f.analytics.initialize();
    PreferencesWindowController controller(f.analytics);
    ControllerWindow& window = controller.window();
    EXPECT_EQ(window.windowTitle(), "Settings");

    controller.show("menu_bar");
    EXPECT_TRUE(window.isVisible());
    // 620 x 620, or lower on a screen too low for that.
    const QSize expected =
        QSize(620, 620).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size().shrunkBy(
            ControllerWindow::assumedFrame));
    EXPECT_EQ(window.size(), expected);
    EXPECT_EQ(window.pos(), centeredOrigin(expected));

    window.move(10, 20);
    window.close();
    EXPECT_FALSE(window.isVisible());
    controller.show("keyboard_shortcut");
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.pos(), QPoint(10, 20));

    const auto sent = f.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, "Settings.opened");
    EXPECT_EQ(sent[0].parameters, (Platform::AnalyticsParameters{{"source", "menu_bar"}}));
    EXPECT_EQ(sent[1].parameters, (Platform::AnalyticsParameters{{"source", "keyboard_shortcut"}}));
    window.hide();
}

// The user's close commits the field being edited before the closing notice goes out, so the
// providers tab saves what was typed.
TEST(WindowControllersTest, SettingsCloseCommitsPendingEditsBeforeTheNotice) {
    Fixture f;
    PreferencesWindowController controller(f.analytics);
    auto page = std::make_unique<QWidget>();
    auto* field = new QLineEdit(page.get());
    new QVBoxLayout(page.get());
    page->layout()->addWidget(field);
    controller.window().setRootView(std::move(page));
    std::vector<std::string> events;
    QObject::connect(field, &QLineEdit::editingFinished,
                     [&] { events.push_back("committed " + field->text().toStdString()); });
    auto notice = QObject::connect(&NotificationCenter::shared(), &NotificationCenter::preferencesWillClose,
                                   [&] { events.push_back("will close"); });

    controller.show("menu_bar");
    QApplication::setActiveWindow(&controller.window());
    field->setFocus();
    ASSERT_TRUE(TestSupport::processEventsUntil([&] { return field->hasFocus(); }));
    field->insert("sk-typed");
    controller.window().close();
    QObject::disconnect(notice);

    EXPECT_EQ(events, (std::vector<std::string>{"committed sk-typed", "will close"}));
    EXPECT_FALSE(controller.window().isVisible());
    controller.show("menu_bar");
    EXPECT_EQ(controller.window().rootView()->findChild<QLineEdit*>(), field) << "the same view comes back";
    controller.window().hide();
}

TEST(WindowControllersTest, CompletingSetupStoresThenSignalsThenPostsThenCloses) {
    Fixture f;
    f.analytics.initialize();
    OnboardingWindowController controller(f.analytics, f.settings.store(),
                                          std::make_shared<TestSupport::FakeAccessibilityPermission>());
    ControllerWindow& window = controller.window();
    EXPECT_EQ(window.windowTitle(), "Vellicor Setup");
    controller.show();
    EXPECT_EQ(window.size(), QSize(760, 560));
    EXPECT_EQ(window.pos(), centeredOrigin(QSize(760, 560)));

    // The close button neither completes the setup nor posts anything.
    int notices = 0;
    std::optional<bool> storedWhenNotified;
    bool visibleWhenNotified = false;
    auto connection =
        QObject::connect(&NotificationCenter::shared(), &NotificationCenter::onboardingCompleted, [&] {
            ++notices;
            storedWhenNotified = f.settings.defaults->boolean(SettingsKeys::didCompleteOnboarding);
            visibleWhenNotified = window.isVisible();
        });
    window.close();
    EXPECT_EQ(notices, 0);
    EXPECT_FALSE(f.settings.defaults->contains(SettingsKeys::didCompleteOnboarding));

    controller.show();
    controller.completeOnboarding();
    QObject::disconnect(connection);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(storedWhenNotified, true);
    EXPECT_TRUE(visibleWhenNotified) << "the window closes after the notice";
    EXPECT_FALSE(window.isVisible());
    std::vector<std::string> names;
    for (const auto& sent : f.sent()) {
        names.push_back(sent.name);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Onboarding.shown", "Onboarding.stepViewed", "Onboarding.shown",
                                        "Onboarding.stepViewed", "Onboarding.completed"}));
}

// Ctrl+, opens Settings from any window of the application, but not from the tray menu, whose
// own Settings item has the same key.
TEST(WindowControllersTest, CtrlCommaOpensSettingsFromTheApplicationsWindows) {
    Fixture f;
    std::vector<QString> sources;
    VellicorCommands commands([&](const QString& source) { sources.push_back(source); });
    QWidget window;
    auto* field = new QLineEdit(&window);
    QMenu menu;

    auto press = [](QWidget* target, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Comma, modifiers, QStringLiteral(","));
        QCoreApplication::sendEvent(target, &event);
    };
    press(field, Qt::ControlModifier);
    EXPECT_EQ(sources, std::vector<QString>{"keyboard_shortcut"});
    EXPECT_TRUE(field->text().isEmpty()) << "the key went no further";

    press(field, Qt::ControlModifier | Qt::ShiftModifier);
    press(field, Qt::NoModifier);
    press(&menu, Qt::ControlModifier);
    EXPECT_EQ(sources.size(), 1u);

    // A shortcut recorder that records takes Ctrl+, as its chord; one that does not leaves it.
    ShortcutRecorder recorder("toggleVellicor", *f.settings.shortcuts, nullptr, "Show Vellicor shortcut",
                              &window);
    recorder.field()->setRecording(true);
    press(recorder.field(), Qt::ControlModifier);
    EXPECT_EQ(sources.size(), 1u);
    EXPECT_EQ(f.settings.shortcuts->shortcut("toggleVellicor"),
              (Platform::KeyboardShortcut{Qt::Key_Comma, Qt::ControlModifier}));
    EXPECT_FALSE(recorder.field()->isRecording());
    press(recorder.field(), Qt::ControlModifier);
    EXPECT_EQ(sources.size(), 2u);
}

// Ctrl+Q, the key the tray menu's "Quit Vellicor" shows, quits from any window of the
// application through the same quit, once per press; the tray menu keeps its own, and a shortcut
// recorder that records takes it as its chord.
TEST(WindowControllersTest, CtrlQQuitsFromTheApplicationsWindows) {
    Fixture f;
    int quits = 0;
    VellicorCommands commands([](const QString&) {}, [&] { ++quits; });
    QWidget window;
    auto* field = new QLineEdit(&window);
    QMenu menu;
    auto press = [](QWidget* target, Qt::KeyboardModifiers modifiers, bool autoRepeat = false) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Q, modifiers, QStringLiteral("q"), autoRepeat);
        QCoreApplication::sendEvent(target, &event);
    };
    press(field, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(field->text().isEmpty()) << "the key went no further";
    press(field, Qt::ControlModifier, true); // the key held down
    press(field, Qt::ControlModifier | Qt::ShiftModifier);
    press(field, Qt::NoModifier);
    press(&menu, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);

    ShortcutRecorder recorder("toggleVellicor", *f.settings.shortcuts, nullptr, "Show Vellicor shortcut",
                              &window);
    recorder.field()->setRecording(true);
    press(recorder.field(), Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(f.settings.shortcuts->shortcut("toggleVellicor"),
              (Platform::KeyboardShortcut{Qt::Key_Q, Qt::ControlModifier}));
}

// A window on a screen lower than it is made smaller, so that it fits with its decoration (its
// page scrolls), fixed or resizable; one that fits keeps its size.
TEST(WindowControllersTest, AWindowTallerThanTheScreenIsMadeToFitWithItsFrame) {
    Fixture f;
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    for (const bool resizable : {false, true}) {
        for (const int height : {visible.height() - 100, visible.height() + 100}) {
            SCOPED_TRACE(testing::Message() << height << (resizable ? " resizable" : " fixed"));
            ControllerWindow window("Tall", QSize(400, height), resizable);
            window.present();
            const QMargins frame = ControllerWindow::assumedFrame;
            EXPECT_EQ(window.width(), 400);
            EXPECT_EQ(window.height(), std::min(height, visible.height() - frame.top() - frame.bottom()));
            EXPECT_GE(window.pos().y(), visible.top());
            EXPECT_LE(window.pos().y() + frame.top() + window.height() + frame.bottom(),
                      visible.bottom() + 1);
            window.hide();
        }
    }
}

} // namespace
