// Writes pictures of the whole command panel in its main states into <build>/screenshots/ for a
// person to look at: opened empty, with a selection preview, streaming, a Markdown answer, an
// error, a running saved command and the copy feedback.
#include "CommandPanelTestRig.h"
#include "DezodiduvOdar/AIClientError.h"
#include "Support/ManualAnimationDriver.h"
#include "Support/QtTestApplication.h"
#include "Vellicor/Panel/CommandViewParts.h"

#include <QDir>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;
using namespace Vellicor;

namespace {

const char* const markdownAnswer = R"(# Summary
The meeting moved the **launch** to *next Tuesday*; the `release-2.3` branch is frozen.

## Open points
- Ask legal about the new *terms* wording
- Update the [changelog](https://example.com/changelog) before the freeze

### Numbers
Revenue grew 12 % (see `q3.csv`), costs stayed flat.)";

class CommandPanelScreenshotsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { qtApplication(); }

    void SetUp() override {
        rig = std::make_unique<CommandPanelTestRig>();
        rig->openWith(std::nullopt);
    }
    void TearDown() override { rig.reset(); }

    QImage shot(const QString& name) {
        rig->settleLayout();
        rig->sweepNow += 725ms; // the middle of the sweep's run
        const QImage image = rig->panel().grab().toImage();
        const QString directory = QStringLiteral(VELLICOR_BUILD_DIR "/screenshots");
        QDir().mkpath(directory);
        EXPECT_TRUE(image.save(directory + "/" + name)) << name.toStdString();
        EXPECT_EQ(image.width(), CommandView::barWidth);
        EXPECT_EQ(image.height(), rig->panel().height());
        return image;
    }

    // A request that shows one partial answer and then waits until it is cancelled.
    void startStreaming(const std::string& partial) {
        rig->harness.requests.setDefaultScript(
            [partial](const DezodiduvOdar::PartialResponseHandler& onPartial, std::stop_token stop) {
                onPartial(partial);
                while (!stop.stop_requested()) {
                    std::this_thread::sleep_for(2ms);
                }
                throw DezodiduvOdar::CancellationError();
                return answerResult("");
            });
    }

    ManualAnimationDriver animations; // the copy pill's fade
    std::unique_ptr<CommandPanelTestRig> rig;
};

TEST_F(CommandPanelScreenshotsTest, WritesThePanelInItsMainStates) {
    shot("panel-empty.png");
    EXPECT_EQ(rig->panel().height(), 88);

    rig->openWith(textContext("The quarterly report shows revenue up 12 % while costs stayed flat across all "
                              "regions, with the largest gains in the northern markets\nsecond line"));
    shot("panel-selection-preview.png");

    rig->harness.type("Summarize the meeting notes");
    startStreaming("The meeting moved the **launch** to *next Tuesday*; the `release-2.3` branch");
    rig->state().submit(SubmitAction::showOutput);
    ASSERT_TRUE(processEventsUntil([&] { return !rig->state().responseText().isEmpty(); }));
    const QImage streaming = shot("panel-streaming.png");
    // The sweep's light lies in the middle of the bottom edge.
    EXPECT_GT(streaming.pixelColor(CommandView::barWidth / 2, rig->view().height() - 1).red(), 150);
    rig->state().cancelActiveSubmitRequest(false);
    rig->harness.settle();

    rig->harness.requests.setDefaultScript(ScriptedRequests::answer(markdownAnswer));
    rig->state().submit(SubmitAction::showOutput);
    ASSERT_TRUE(rig->harness.waitUntilIdle());
    shot("panel-answer-markdown.png");

    rig->state().copyResponseToClipboard();
    ASSERT_TRUE(animations.advanceBy(std::chrono::milliseconds(CopyHintButton::copiedAnimationMilliseconds)));
    shot("panel-answer-copied.png");
    rig->harness.copiedFeedbackReset->fire();
    ASSERT_TRUE(animations.advanceBy(std::chrono::milliseconds(CopyHintButton::copiedAnimationMilliseconds)));

    rig->harness.requests.setDefaultScript(ScriptedRequests::failure(std::make_exception_ptr(
        DezodiduvOdar::AIClientError::requestFailed(401,
                                                    "Incorrect API key provided: sk-test. You can find your "
                                                    "API key in your account settings.",
                                                    std::nullopt))));
    rig->harness.type("Translate to German");
    rig->state().submit(SubmitAction::showOutput);
    ASSERT_TRUE(rig->harness.waitUntilIdle());
    shot("panel-error.png");

    rig->openWith(textContext("Their going to the park tomorow."));
    const QString corrected = "They're going to the park tomorrow.";
    startStreaming(corrected.toStdString());
    rig->state().executeSavedCommandShortcut(UserCommand{DezodiduvOdar::Uuid::generate(), "fix",
                                                         "Fix grammar and spelling, keep the tone",
                                                         CommandAction::showOutput});
    // The command's request, and with it the badge, starts once its key is read on a worker; its
    // first text comes from the request's own thread.
    ASSERT_TRUE(processEventsUntil(
        [&] { return rig->view().commandBadge()->isVisible() && rig->state().responseText() == corrected; }));
    rig->settleLayout();
    shot("panel-saved-command.png");
}

} // namespace
