/*
 * Checks that a CommandView built over the harness's app state shows, sizes and hides its sections
 * as that state changes. The fixture passes the view three hooks: a URL opener that only records,
 * a response measurer that counts its calls but returns the real height, and a random index taken
 * from `nextPick`. Tests change the state through the harness (open a selection, type, submit
 * scripted requests, press Escape) or through the view's own field. They then compare the view's
 * section rectangles, heights and child widgets with the state. The harness is built before the
 * view and is still alive when TearDown drops the view.
 */
#include "Vellicor/Panel/CommandView.h"

#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Vellicor/CommandBar/AppStateHarness.h"
#include "Vellicor/Panel/CommandInputField.h"
#include "Vellicor/Panel/CommandViewParts.h"
#include "Vellicor/Panel/ResponseRenderer.h"

#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTextEdit>
#include <QUrl>
#include <gtest/gtest.h>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace TestSupport;
using namespace Vellicor;

namespace {

class CommandViewTest : public ::testing::Test {
protected:
    // Widgets cannot be built until the Qt application object exists, so it is made once for the
    // whole suite before any SetUp runs.
    static void SetUpTestSuite() { qtApplication(); }

    void SetUp() override {
        CommandView::Options options;
        // URLs are only recorded, so LinksOpenOnlyForWebAndMail can see exactly which clicked
        // links the view let through.
        options.openURL = [this](const QUrl& url) { openedURLs.push_back(url); };
        // The real height is still returned, so layout assertions stay true while `measurements`
        // shows how often an answer was measured.
        options.measureResponse = [this](const RenderedResponse& rendered, qreal width) {
            ++measurements;
            return ResponseRenderer::measuredResponseHeight(rendered, width);
        };
        // Returns `nextPick % count` and records `count`. For example, `nextPick` 4 with seven
        // candidates gives index 4, and `nextPick` 0 with six gives index 0.
        options.randomIndex = [this](int count) {
            pickCounts.push_back(count);
            return nextPick % count;
        };
        // Each lambda captures `this`, so the fixture must outlive the view. TearDown resets the
        // view first.
        view = std::make_unique<CommandView>(*harness.state, options);
    }

    void TearDown() override { view.reset(); }

    // The placeholder "question" is typed only when the input is empty, so text typed before the
    // call (such as "long") becomes the instruction. A failed ASSERT here returns from this helper
    // only, and the test then goes on with a failure recorded.
    void answer(const std::string& text) {
        if (harness.state->inputText().isEmpty()) {
            harness.type("question");
        }
        harness.requests.setDefaultScript(ScriptedRequests::answer(text));
        harness.state->submit(SubmitAction::showOutput);
        ASSERT_TRUE(harness.waitUntilIdle());
    }

    // A saved command whose request runs until the test ends.
    void runSavedCommand(const std::string& shorthand, const std::string& instruction) {
        // The script never finishes by itself. It polls its stop token every 2 ms and throws a
        // cancellation once stopped, so the saved command stays the running request until it is
        // cancelled or the test ends.
        harness.requests.setDefaultScript(
            [](const DezodiduvOdar::PartialResponseHandler&, std::stop_token stop) {
                while (!stop.stop_requested()) {
                    std::this_thread::sleep_for(2ms);
                }
                throw DezodiduvOdar::CancellationError();
                return answerResult("");
            });
        harness.openWithSelection(textContext("some text"));
        harness.state->executeSavedCommandShortcut(
            UserCommand{DezodiduvOdar::Uuid::generate(), shorthand, instruction, CommandAction::showOutput});
        ASSERT_TRUE(harness.requests.waitForCalls(1)); // the command runs once its key is read
    }

    // Inserts straight into the editor, as typing would, so the field's change path runs and the
    // text reaches the state.
    void typeIntoField(const QString& text) { view->inputField()->textView()->insertPlainText(text); }

    // The key event is sent directly to the text view, so no window focus is needed for the field
    // to handle it.
    void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(view->inputField()->textView(), &press);
    }

    // The view holds on to `*harness.state`, so the harness is declared before `view` and is
    // destroyed after it.
    AppStateHarness harness;
    std::vector<QUrl> openedURLs;
    int measurements = 0;
    std::vector<int> pickCounts;
    // Feeds the fake random hook. Only its remainder by the candidate count matters.
    int nextPick = 0;
    std::unique_ptr<CommandView> view;
};

TEST_F(CommandViewTest, SectionsAppearAndDisappearWithTheState) {
    const int barWidth = CommandView::barWidth;
    // Just the input section: 15 + 22 + 15.
    EXPECT_TRUE(view->headerRect().isNull());
    // With nothing selected and no answer, the input section alone is the whole card at `barWidth`
    // × 52.
    EXPECT_EQ(view->inputSectionRect(), QRect(0, 0, barWidth, 52));
    EXPECT_TRUE(view->responseSectionRect().isNull());
    EXPECT_EQ(view->fittingHeight(), 52);
    EXPECT_EQ(view->size(), QSize(barWidth, 52));
    EXPECT_FALSE(view->responseViewer()->isVisibleTo(view.get()));

    harness.openWithSelection(textContext("hello world"));
    const QRect header = view->headerRect();
    EXPECT_EQ(header.top(), 0);
    // The header is 30 px of chrome plus the preview's own content height, which depends on the
    // text and font.
    EXPECT_EQ(header.height(), 30 + view->selectionPreview()->contentHeight());
    EXPECT_EQ(view->inputSectionRect(), QRect(0, header.height(), barWidth, 52));
    EXPECT_EQ(view->chromeHeight(), header.height() + 52);

    // A status of blanks is shown; an empty one is not.
    harness.type("go");
    harness.requests.setDefaultScript(
        ScriptedRequests::failure(std::make_exception_ptr(std::runtime_error("   "))));
    harness.state->submit(SubmitAction::showOutput);
    ASSERT_TRUE(harness.waitUntilIdle());
    ASSERT_FALSE(harness.state->statusMessage().isEmpty());
    EXPECT_TRUE(view->statusLine()->isVisibleTo(view.get()));
    EXPECT_EQ(view->statusLine()->text(), harness.state->statusMessage());
    // A visible status line adds 8 px of spacing plus its own height below the 52 px input
    // section.
    EXPECT_EQ(view->inputSectionRect().height(), 52 + 8 + view->statusLine()->height());

    answer("The answer.");
    // A successful answer clears the earlier error status, so the status line hides again.
    EXPECT_FALSE(view->statusLine()->isVisibleTo(view.get()));
    const int chrome = view->chromeHeight();
    // QRect::bottom() is top + height − 1, so the +1 gives the first row below the input section,
    // which must be where the chrome ends.
    EXPECT_EQ(view->inputSectionRect().bottom() + 1, chrome);
    const QRect response = view->responseSectionRect();
    EXPECT_EQ(response.top(), chrome);
    // The response section is 30 px of padding around an area exactly as tall as the cached
    // rendering.
    EXPECT_EQ(response.height(), 30 + view->responseAreaHeight());
    EXPECT_EQ(view->responseAreaHeight(), view->responseRendering().renderedResponseHeight());
    EXPECT_EQ(view->fittingHeight(), chrome + response.height());
    EXPECT_EQ(view->height(), view->fittingHeight());
    EXPECT_EQ(view->responseViewer()->document()->toPlainText(), "The answer.");
    EXPECT_TRUE(view->copyButton()->isVisibleTo(view.get()));

    // Escape clears everything: back to the bare input section.
    harness.state->handleEscape(UsageSessionEndReason::escapeKey);
    EXPECT_TRUE(view->headerRect().isNull());
    EXPECT_TRUE(view->responseSectionRect().isNull());
    EXPECT_EQ(view->fittingHeight(), 52);
}

TEST_F(CommandViewTest, FittingHeightIsReportedOnEveryChange) {
    std::vector<int> reported;
    QObject::connect(view.get(), &CommandView::fittingHeightChanged,
                     [&](int height) { reported.push_back(height); });
    harness.openWithSelection(textContext("hello"));
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), view->fittingHeight());
    // The input growing by a line grows the card.
    const int before = view->fittingHeight();
    typeIntoField("one\ntwo\nthree");
    EXPECT_GT(view->fittingHeight(), before);
    EXPECT_EQ(reported.back(), view->fittingHeight());
    // The field's height is the state's fractional content height rounded up to whole pixels.
    EXPECT_EQ(view->inputField()->height(), static_cast<int>(std::ceil(harness.state->inputContentHeight())));
}

TEST_F(CommandViewTest, InputIsCappedAtTheMaximumInputHeight) {
    QString lines;
    for (int line = 0; line < 200; ++line) {
        lines += QStringLiteral("line %1\n").arg(line);
    }
    view->show(); // a hidden editor lays out only what it shows
    // Two hundred lines want far more height than any screen allows, so the cap must apply.
    typeIntoField(lines);
    const QScreen* screen = view->screen();
    ASSERT_NE(screen, nullptr);
    // The cap is half the available screen height less 80, but never below 22. A 1080 px available
    // area gives 540 − 80 = 460.
    const int maximum = std::max(screen->availableGeometry().height() / 2 - 80, 22);
    EXPECT_GT(harness.state->inputContentHeight(), maximum); // the wanted height is not capped
    EXPECT_EQ(view->inputField()->height(), maximum);
    EXPECT_EQ(view->inputField()->maximumContentHeight(), maximum);
}

TEST_F(CommandViewTest, PreviewIsOneElidedLine) {
    // A 400-character word is far wider than the preview, so only the first line is shown, cut
    // short with an ellipsis character.
    harness.openWithSelection(textContext(std::string(400, 'w') + " end\nsecond line"));
    const QString shown = view->selectionPreview()->displayedText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // The shown text, in the base font, must fit inside the preview's width minus the bar and the
    // gap beside it.
    EXPECT_LE(QFontMetrics(ResponseRenderer::baseFont()).horizontalAdvance(shown),
              view->selectionPreview()->width() - SelectionPreview::barWidth - SelectionPreview::barSpacing);

    harness.openWithSelection(textContext("  short one  "));
    // Blanks around the selection are trimmed in the preview.
    EXPECT_EQ(view->selectionPreview()->displayedText(), "short one");

    // A bare insertion point previews as AppState words it.
    harness.openWithSelection(textContext("", 4242, Vellicor::TextRange{3, 0}));
    EXPECT_EQ(view->selectionPreview()->displayedText(), "<nothing selected>");
}

TEST_F(CommandViewTest, ImagePreviewIsTwentyHighAndNeverEnlarged) {
    // Images are scaled to 20 px high while keeping their proportions, but the width never exceeds
    // the original. 400×100 becomes 80×20, while 30×10 would scale to 60 wide and stays 30.
    EXPECT_EQ(SelectionPreview::imageSize(QSize(400, 100)), QSizeF(80, 20));
    EXPECT_EQ(SelectionPreview::imageSize(QSize(30, 10)), QSizeF(30, 20));
    EXPECT_EQ(SelectionPreview::imageSize(QSize(30, 1)), QSizeF(30, 20));
    QImage image(400, 100, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // A captured image replaces the text preview, and the header grows to 30 px plus the image
    // height.
    harness.state->setCapturedImage(image, {});
    EXPECT_EQ(view->headerRect().height(), 30 + SelectionPreview::imageHeight);
    EXPECT_TRUE(view->selectionPreview()->displayedText().isEmpty());
}

TEST_F(CommandViewTest, BadgeShowsWhileTheInputIsTheRunningShorthand) {
    // Leaves the "fix" command running, with "fix" in the field.
    runSavedCommand("fix", "Fix grammar");
    CommandBadge* badge = view->commandBadge();
    EXPECT_EQ(view->inputField()->text(), "fix");
    EXPECT_TRUE(badge->isVisibleTo(view.get()));
    EXPECT_EQ(badge->command(), "fix");
    EXPECT_EQ(badge->instruction(), "Fix grammar");
    // The badge lies under the field, vertically centred on it, 8 px left of the text.
    EXPECT_EQ(badge->geometry().left(), CommandView::barPadding - CommandView::commandInputTextInset);
    EXPECT_EQ(badge->geometry().center().y(), view->inputField()->geometry().center().y());

    // "fixe" no longer equals the running shorthand, so the badge hides. Backspace brings back
    // "fix" and with it the badge.
    typeIntoField("e");
    EXPECT_EQ(harness.state->inputText(), "fixe");
    EXPECT_FALSE(badge->isVisibleTo(view.get()));
    pressKey(Qt::Key_Backspace);
    EXPECT_EQ(harness.state->inputText(), "fix");
    EXPECT_TRUE(badge->isVisibleTo(view.get()));

    // Once the request is cancelled, no command is running, so matching text no longer shows the
    // badge.
    harness.state->cancelActiveSubmitRequest(true);
    EXPECT_FALSE(badge->isVisibleTo(view.get()));
}

TEST_F(CommandViewTest, ActiveCommandIndicatorAndBadgeWidth) {
    // The input is compared after trimming, so " fix\n" matches "fix", but "fix it" does not. An
    // empty shorthand or an empty instruction never yields an indicator.
    EXPECT_EQ(CommandView::activeCommandIndicator("fix", "Fix it", " fix\n"),
              std::make_optional(std::make_pair(QString("fix"), QString("Fix it"))));
    EXPECT_EQ(CommandView::activeCommandIndicator("fix", "Fix it", "fix it"), std::nullopt);
    EXPECT_EQ(CommandView::activeCommandIndicator("", "Fix it", ""), std::nullopt);
    EXPECT_EQ(CommandView::activeCommandIndicator("fix", "", "fix"), std::nullopt);

    QFont font = QApplication::font();
    font.setPixelSize(CommandInputField::fontPixelSize);
    const qreal advance = QFontMetricsF(font).horizontalAdvance("translate");
    // The badge width is the shorthand's advance in the field's pixel-size font, rounded up, plus
    // 16 px.
    EXPECT_EQ(CommandBadge::commandBadgeWidth("translate"), static_cast<int>(std::ceil(advance)) + 16);
}

TEST_F(CommandViewTest, PlaceholderIsPickedOncePerOpening) {
    const QStringList all = CommandView::defaultPlaceholders();
    ASSERT_EQ(all.size(), 7);
    EXPECT_EQ(all.front(), "Ask anything...");
    EXPECT_EQ(all.back(), "Fix grammar...");

    // The state clears the selection before it renews the opening: the pick draws from all seven.
    pickCounts.clear();
    // With no selection at the moment of the pick, all seven are candidates, and `nextPick` 4
    // selects the fifth.
    nextPick = 4;
    harness.openWithSelection(textContext("hello"));
    ASSERT_EQ(pickCounts, std::vector<int>{7});
    EXPECT_EQ(view->currentPlaceholder(), all.at(4));
    EXPECT_EQ(view->inputField()->placeholder(), all.at(4));
    // A selection found later in the same opening keeps the placeholder.
    EXPECT_TRUE(harness.state->hasSelection());
    EXPECT_EQ(view->currentPlaceholder(), all.at(4));

    // With a selection known at the pick, "Ask anything..." is never a candidate.
    nextPick = 0;
    // A selection now exists, so the first entry is left out. Index 0 of the six remaining
    // candidates is `all.at(1)`.
    view->pickRandomPlaceholderForCurrentOpen();
    EXPECT_EQ(pickCounts.back(), 6);
    EXPECT_EQ(view->currentPlaceholder(), all.at(1));
    EXPECT_EQ(CommandView::placeholderCandidates(true), all.mid(1));
    EXPECT_EQ(CommandView::placeholderCandidates(false), all);
}

TEST_F(CommandViewTest, SystemRandomPickNeverOffersAskAnythingWithASelection) {
    // Built without options, this view draws from the system random generator rather than the
    // fixture's hook.
    CommandView randomView(*harness.state); // the system generator
    harness.openWithSelection(textContext("hello"));
    std::set<QString> seen;
    // Two hundred draws from six candidates miss any one of them with a chance of about
    // 6·(5/6)^200, which is under 1e-15. Seeing all six is therefore expected, not lucky.
    for (int pick = 0; pick < 200; ++pick) {
        randomView.pickRandomPlaceholderForCurrentOpen();
        seen.insert(randomView.currentPlaceholder());
    }
    EXPECT_EQ(seen.count("Ask anything..."), 0u);
    EXPECT_EQ(seen.size(), 6u);
}

TEST_F(CommandViewTest, CopyButtonCopiesAndShowsFeedback) {
    // The copy button only appears once an answer exists, so one is produced first.
    answer("copy me");
    CopyHintButton* button = view->copyButton();
    EXPECT_EQ(button->toolTip(), "Copy output");
    EXPECT_EQ(button->labelText(), "Ctrl+C");
    EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(button->cursor().shape(), Qt::ArrowCursor);
    // Laid over the answer's bottom-right corner.
    const QRect viewer = view->responseViewer()->geometry();
    // Right and bottom edges are compared, so the button stays pinned to the answer's corner
    // whatever its label width.
    EXPECT_EQ(button->geometry().right(), viewer.right());
    EXPECT_EQ(button->geometry().bottom(), viewer.bottom());

    button->click();
    // The fake clipboard receives the plain response text once per click.
    EXPECT_EQ(harness.clipboard->texts, std::vector<std::string>{"copy me"});
    EXPECT_TRUE(button->isCopied());
    EXPECT_EQ(button->labelText(), "Copied!");
    EXPECT_EQ(button->geometry().right(), viewer.right()); // still anchored while wider

    // Fires the copied-feedback reset by hand, so the test does not wait on real time for the
    // label to return.
    harness.copiedFeedbackReset->fire();
    EXPECT_FALSE(button->isCopied());
    EXPECT_EQ(button->labelText(), "Ctrl+C");
}

TEST_F(CommandViewTest, LongAnswerTakesAtMostHalfTheScreenBelowTheChrome) {
    std::string text;
    for (int line = 0; line < 300; ++line) {
        text += "Line " + std::to_string(line) + " of a long answer.\n";
    }
    harness.type("long");
    answer(text);
    // `available` is half the screen less the chrome. A 300-line answer exceeds it, so the area is
    // capped there, rounded up.
    const qreal available = ResponseRenderer::availableHeight(view->screen(), view->chromeHeight());
    EXPECT_EQ(view->responseAreaHeight(), static_cast<int>(std::ceil(available)));
    EXPECT_EQ(view->fittingHeight(), view->chromeHeight() + view->responseAreaHeight() + 30);

    // Under a height limit the answer gives way and the whole card fits.
    view->setHeightLimit(view->fittingHeight() - 30);
    EXPECT_EQ(view->height(), view->heightLimit());
    EXPECT_EQ(view->responseAreaHeight(), static_cast<int>(std::ceil(available)) - 30);
    EXPECT_EQ(view->responseSectionRect().bottom() + 1, view->height());
    EXPECT_EQ(view->copyButton()->geometry().bottom(), view->responseViewer()->geometry().bottom());
}

TEST_F(CommandViewTest, AnswerIsRenderedOnlyWhenItsTextChanges) {
    // One render of the answer must measure it at least once.
    answer("**bold** answer");
    const int afterAnswer = measurements;
    EXPECT_GE(afterAnswer, 1);
    harness.type("something else");
    harness.state->setInputContentHeight(60);
    harness.state->cancelActiveSubmitRequest(true); // isLoading stays false, but the signal path runs
    // Typing, a new input height, a cancel and a new height limit leave the response text
    // unchanged, so none of them may measure it again.
    view->setHeightLimit(120);
    EXPECT_EQ(measurements, afterAnswer);
    EXPECT_EQ(view->responseViewer()->document()->toPlainText(), "bold answer");
}

TEST_F(CommandViewTest, LinksOpenOnlyForWebAndMail) {
    // The viewer is a QTextBrowser, so `anchorClicked` can be emitted directly, as a click on a
    // link would.
    auto* viewer = static_cast<QTextBrowser*>(view->responseViewer());
    for (const char* url : {"https://example.com/a", "http://example.com", "mailto:someone@example.com"}) {
        emit viewer->anchorClicked(QUrl(url));
    }
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "relative/path"}) {
        emit viewer->anchorClicked(QUrl(url));
    }
    // Only the http, https and mailto links reach `openURL`, in click order, so the mailto link is
    // the third.
    ASSERT_EQ(openedURLs.size(), 3u);
    EXPECT_EQ(openedURLs[0].toString(), "https://example.com/a");
    EXPECT_EQ(openedURLs[2].scheme(), "mailto");
}

TEST_F(CommandViewTest, FieldTalksToTheState) {
    typeIntoField("Translate this");
    EXPECT_EQ(harness.state->inputText(), "Translate this");

    harness.requests.setDefaultScript(ScriptedRequests::answer("Übersetzt"));
    // Return submits the field's text as the request's instruction.
    pressKey(Qt::Key_Return);
    ASSERT_TRUE(harness.requests.waitForCalls(1));
    EXPECT_EQ(harness.requests.calls().at(0).instruction, "Translate this");
    ASSERT_TRUE(harness.waitUntilIdle());
    EXPECT_EQ(harness.state->responseText(), "Übersetzt");

    // Text set by the state reaches the field.
    harness.state->executeSavedCommandShortcut(
        UserCommand{DezodiduvOdar::Uuid::generate(), "tr", "Translate", CommandAction::showOutput});
    EXPECT_EQ(view->inputField()->text(), "tr");

    const int closes = harness.closeRequests;
    // Escape in the field both requests one close and clears the input in the state and the field.
    pressKey(Qt::Key_Escape);
    EXPECT_EQ(harness.closeRequests, closes + 1);
    EXPECT_TRUE(harness.state->inputText().isEmpty());
    EXPECT_TRUE(view->inputField()->text().isEmpty());
}

} // namespace
