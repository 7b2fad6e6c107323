// Writes pictures of the command card's pieces into <build>/screenshots/ for a person to look at:
// a card laid out the way the command view lays it out, with the input field, a rendered answer,
// the rim and the loading sweep.
#include "Support/QtTestApplication.h"
#include "Vellicor/Panel/CommandInputField.h"
#include "Vellicor/Panel/LoadingSweep.h"
#include "Vellicor/Panel/RainbowRim.h"
#include "Vellicor/Panel/ResponseRenderer.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QTextEdit>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>

using namespace std::chrono_literals;
using namespace Vellicor;

namespace {

constexpr int barWidth = 640;
constexpr int barPadding = 16;
constexpr int sectionPadding = 15;
constexpr int inputInset = 8;

const char* const sampleAnswer = R"(# Summary
The meeting moved the **launch** to *next Tuesday*; the `release-2.3` branch is frozen.

## Open points
- Ask legal about the new *terms* wording
- Update the [changelog](https://example.com/changelog) before the freeze
    indented line kept as written

### Numbers
Revenue grew 12 % (see `q3.csv`), costs stayed flat.)";

// The dark card with its two section bands, drawn the way the command view draws it.
class Card : public QWidget {
public:
    explicit Card(const QString& input, const QString& answer, bool loading)
        : field_(this), viewer_(this), rim_(this), sweep_(this, [this] { return now_; }) {
        setAttribute(Qt::WA_TranslucentBackground);
        field_.setHorizontalTextInset(inputInset);
        field_.setPlaceholder("Ask anything...");
        field_.setGeometry(barPadding - inputInset, sectionPadding,
                           barWidth - 2 * barPadding + 2 * inputInset,
                           static_cast<int>(CommandInputField::defaultMinimumContentHeight));
        field_.setText(input);

        viewer_.setReadOnly(true);
        viewer_.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        viewer_.setFrameShape(QFrame::NoFrame);
        viewer_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewer_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewer_.viewport()->setAutoFillBackground(false);
        QPalette palette = viewer_.palette();
        palette.setColor(QPalette::Text, Qt::white);
        palette.setColor(QPalette::Base, Qt::transparent);
        viewer_.setPalette(palette);
        const RenderedResponse rendered = ResponseRenderer::renderMarkdown(answer);
        ResponseRenderer::fillDocument(*viewer_.document(), rendered);
        const int textWidth = barWidth - 2 * barPadding;
        answerHeight_ = static_cast<int>(ResponseRenderer::measuredResponseHeight(rendered, textWidth));
        viewer_.setVisible(!answer.isEmpty());

        hasAnswer_ = !answer.isEmpty();
        // The field reports its height once it knows its width; the card follows, as the
        // command view does.
        connect(&field_, &CommandInputField::heightChanged, this, [this] { relayout(); });
        relayout();
        sweep_.setLoading(loading);
    }

    int answerHeight() const { return answerHeight_; }
    // The height of the answer as the viewer lays it out for drawing.
    qreal shownAnswerHeight() const { return viewer_.document()->size().height(); }
    void advanceClock(std::chrono::milliseconds step) { now_ += step; }

    void relayout() {
        const int textWidth = barWidth - 2 * barPadding;
        const int fieldHeight = static_cast<int>(field_.wantedHeight());
        inputBand_ = QRect(0, 0, barWidth, fieldHeight + 2 * sectionPadding);
        field_.setGeometry(barPadding - inputInset, sectionPadding, textWidth + 2 * inputInset, fieldHeight);
        int height = inputBand_.height();
        if (hasAnswer_) {
            answerBand_ = QRect(0, height, barWidth, answerHeight_ + 2 * sectionPadding);
            viewer_.setGeometry(barPadding, height + sectionPadding, textWidth, answerHeight_);
            height += answerBand_.height();
        }
        resize(barWidth, height);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        outline.addRoundedRect(QRectF(rect()), RainbowRim::cornerRadius, RainbowRim::cornerRadius);
        painter.fillPath(outline, Qt::black);
        painter.setClipPath(outline);
        painter.fillRect(inputBand_, QColor(36, 36, 38));
        if (answerBand_.isValid()) {
            painter.fillRect(answerBand_, QColor(26, 26, 28));
        }
    }

private:
    std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
    CommandInputField field_;
    QTextEdit viewer_;
    RainbowRim rim_;
    LoadingSweep sweep_;
    QRect inputBand_;
    QRect answerBand_;
    int answerHeight_ = 0;
    bool hasAnswer_ = false;
};

class PanelScreenshotsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { TestSupport::qtApplication(); }

    static QString write(const QImage& image, const QString& name) {
        const QString directory = QStringLiteral(VELLICOR_BUILD_DIR "/screenshots");
        QDir().mkpath(directory);
        const QString path = directory + "/" + name;
        EXPECT_TRUE(image.save(path)) << path.toStdString();
        return path;
    }

    static QImage grabShown(Card& card) {
        card.show();
        QCoreApplication::processEvents();
        card.advanceClock(725ms); // the sweep starts when shown; this is the middle of its run
        QImage image = card.grab().toImage();
        card.hide();
        return image;
    }

    // Enlarged without smoothing so single pixels can be seen.
    static QImage zoomed(const QImage& image, const QRect& area, int factor) {
        return image.copy(area).scaled(area.size() * factor, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
};

TEST_F(PanelScreenshotsTest, WritesTheCardInItsMainStates) {
    Card opened("", "", false);
    const QImage openedImage = grabShown(opened);
    write(openedImage, "card-opened-placeholder.png");
    EXPECT_EQ(openedImage.width(), barWidth);
    // The corners outside the rounded card stay transparent.
    EXPECT_EQ(openedImage.pixelColor(0, 0).alpha(), 0);

    Card answered("Summarize the meeting notes", sampleAnswer, false);
    const QImage answeredImage = grabShown(answered);
    write(answeredImage, "card-answer-markdown.png");
    // Measured and drawn the same way: the answer fits its area exactly.
    EXPECT_EQ(answered.answerHeight(), std::ceil(answered.shownAnswerHeight()));
    EXPECT_GT(answered.answerHeight(), 100);
    EXPECT_EQ(answeredImage.height(), answered.height());

    Card loading("Summarize the meeting notes", "", true);
    const QImage loadingImage = grabShown(loading);
    write(loadingImage, "card-loading-sweep.png");
    write(zoomed(loadingImage, QRect(0, loadingImage.height() - 24, barWidth, 24), 3),
          "card-loading-sweep-bottom-3x.png");
    write(zoomed(loadingImage, QRect(0, 0, 48, 48), 8), "card-rim-corner-8x.png");
    // The light lies in the middle of the bottom edge.
    const QColor light = loadingImage.pixelColor(barWidth / 2, loadingImage.height() - 1);
    EXPECT_GT(light.red(), 200);
}

} // namespace
