#pragma once

#include "Platform/Pointer/FakePointerPressMonitor.h"
#include "Platform/Screens/FakeActiveWindowLocator.h"
#include "Support/GuiApplication.h"
#include "Vellicor/App/VellicorApp.h"
#include "Vellicor/CommandBar/AppStateHarness.h"
#include "Vellicor/Panel/CommandPanel.h"
#include "Vellicor/Panel/CommandPanelController.h"
#include "Vellicor/Panel/CommandView.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace TestSupport {

// A panel controller over an AppStateHarness. By default every outside service is a fake: the
// desktop's pointer presses, the active window, the fallback activation (fired by hand), the
// link opener and the sweep's clock; with realDesktop the X11 services, the Qt clipboard and a
// real timer are used (selection reads and requests stay scripted), and replacement, where given,
// writes the answers in place of the harness's fake.
struct CommandPanelTestRig {
    explicit CommandPanelTestRig(bool realDesktop = false, bool configureProvider = true,
                                 std::shared_ptr<Vellicor::SelectionReplacing> replacement = nullptr)
        : harness(configureProvider) {
        Vellicor::CommandPanelDependencies dependencies;
        if (realDesktop) {
            dependencies = Vellicor::VellicorApp::desktopPanelDependencies();
            auto stateDependencies = harness.dependencies();
            stateDependencies.clipboard = nullptr;
            if (replacement) {
                stateDependencies.replacementService = std::move(replacement);
            }
            harness.makeState(std::move(stateDependencies));
        } else {
            auto presses = std::make_unique<Platform::FakePointerPressMonitor>();
            pointerPresses = presses.get();
            dependencies.pointerPresses = std::move(presses);
            auto locator = std::make_unique<Platform::FakeActiveWindowLocator>();
            activeWindow = locator.get();
            dependencies.activeWindow = std::move(locator);
            auto fallback = std::make_unique<ManualDeferredWork>();
            activationFallback = fallback.get();
            dependencies.activationFallback = std::move(fallback);
        }
        dependencies.analytics = harness.analytics.get();
        dependencies.logger = &harness.logger;
        dependencies.clock = harness.clock.function();
        dependencies.viewOptions.sweepClock = [this] { return sweepNow; };
        dependencies.viewOptions.openURL = [this](const QUrl& url) { openedURLs.push_back(url); };
        // Every opening draws the same placeholder, which both candidate lists hold, so pictures
        // of the panel come out alike on every run.
        dependencies.viewOptions.randomIndex = [this](int) {
            return static_cast<int>(
                Vellicor::CommandView::placeholderCandidates(harness.state->hasSelection())
                    .indexOf(QStringLiteral("Translate to English...")));
        };
        dependencies.viewOptions.measureResponse = [this](const Vellicor::RenderedResponse& rendered,
                                                          qreal width) {
            ++measurements;
            return Vellicor::ResponseRenderer::measuredResponseHeight(rendered, width);
        };
        controller =
            std::make_unique<Vellicor::CommandPanelController>(*harness.state, std::move(dependencies));
        // Wired as the application delegate wires them.
        QPointer<Vellicor::CommandPanelController> guard(controller.get());
        harness.state->setRequestClose([guard] {
            if (guard) {
                guard->hide();
            }
        });
        harness.state->setRequestPanelActivation([guard] {
            if (guard) {
                guard->activateForInputIfNeeded();
            }
        });
    }

    ~CommandPanelTestRig() {
        controller->hide();
        QCoreApplication::processEvents();
    }

    Vellicor::AppState& state() { return *harness.state; }
    Vellicor::CommandView& view() { return controller->view(); }
    Vellicor::CommandPanel& panel() { return controller->panel(); }

    // Opens over a non-browser host and answers its selection read.
    void openWith(std::optional<Vellicor::SelectionContext> context) {
        const std::size_t before = harness.reads.calls().size();
        controller->show("keyboard_shortcut", "hotkey");
        // On a window system the read starts once the panel is on screen.
        ASSERT_TRUE(processEventsUntil([&] { return harness.reads.calls().size() > before; }));
        harness.reads.finish(before, Vellicor::SelectionResult{std::move(context), false});
        ASSERT_TRUE(processEventsUntil([&] { return !state().isSelectionDetectionRunning(); }));
        settleLayout();
    }

    // Lets the queued resize run.
    void settleLayout() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    AppStateHarness harness;
    Platform::FakePointerPressMonitor* pointerPresses = nullptr;
    Platform::FakeActiveWindowLocator* activeWindow = nullptr;
    ManualDeferredWork* activationFallback = nullptr;
    std::vector<QUrl> openedURLs;
    int measurements = 0;
    std::chrono::steady_clock::time_point sweepNow =
        std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::unique_ptr<Vellicor::CommandPanelController> controller;
};

} // namespace TestSupport
