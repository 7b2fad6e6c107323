// One update of a long streamed answer: rendering its Markdown and measuring it at the panel's
// text width. A frame is 16 ms; one update must stay well below that.
#include "Support/QtTestApplication.h"
#include "Vellicor/Panel/ResponseRenderer.h"

#include <QTextDocument>
#include <benchmark/benchmark.h>

using Vellicor::RenderedResponse;
using Vellicor::ResponseRenderer;

namespace {

constexpr qreal textWidth = 640 - 2 * 16;

// About 20 KB of the kind of Markdown models answer with: headings, paragraphs with emphasis,
// code spans and links, lists and a fenced block (shown literally).
QString answerOfAbout(qsizetype bytes) {
    const QString section = QStringLiteral(
        "## Step %1: configure the **service**\n"
        "The `config.yaml` file sets the *listen address* and the worker count. Keep the defaults "
        "unless the [deployment guide](https://example.com/guide) says otherwise; a wrong value "
        "stops the service at start-up with an error in the log.\n\n"
        "- Open `/etc/service/config.yaml` in an editor\n"
        "- Set `workers: 4` and **save** the file\n"
        "- Restart with `systemctl restart service`\n\n"
        "```\n"
        "workers: 4\n"
        "listen: 127.0.0.1:8080\n"
        "```\n\n"
        "> Note: _changes_ take effect after the restart only.\n\n");
    QString text = QStringLiteral("# Setting up the service\n\n");
    for (int step = 1; text.toUtf8().size() < bytes; ++step) {
        text += section.arg(step);
    }
    return text;
}

const QString& answer() {
    static const QString text = answerOfAbout(20 * 1024);
    return text;
}

void BM_RenderMarkdown(benchmark::State& state) {
    const QString& text = answer();
    for (auto _ : state) {
        RenderedResponse rendered = ResponseRenderer::renderMarkdown(text);
        benchmark::DoNotOptimize(rendered);
    }
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
}
BENCHMARK(BM_RenderMarkdown)->Unit(benchmark::kMillisecond);

void BM_MeasureResponse(benchmark::State& state) {
    const RenderedResponse rendered = ResponseRenderer::renderMarkdown(answer());
    for (auto _ : state) {
        benchmark::DoNotOptimize(ResponseRenderer::measuredResponseHeight(rendered, textWidth));
    }
}
BENCHMARK(BM_MeasureResponse)->Unit(benchmark::kMillisecond);

// One update of the command view before the pin: render, then measure.
void BM_RenderAndMeasure(benchmark::State& state) {
    const QString& text = answer();
    for (auto _ : state) {
        RenderedResponse rendered = ResponseRenderer::renderMarkdown(text);
        benchmark::DoNotOptimize(ResponseRenderer::measuredResponseHeight(rendered, textWidth));
    }
}
BENCHMARK(BM_RenderAndMeasure)->Unit(benchmark::kMillisecond);

// Refilling the answer viewer's document and laying it out, as the view does for drawing.
void BM_FillShownDocument(benchmark::State& state) {
    const RenderedResponse rendered = ResponseRenderer::renderMarkdown(answer());
    QTextDocument document;
    document.setTextWidth(textWidth);
    for (auto _ : state) {
        ResponseRenderer::fillDocument(document, rendered);
        benchmark::DoNotOptimize(document.size());
    }
}
BENCHMARK(BM_FillShownDocument)->Unit(benchmark::kMillisecond);

// One partial answer of a 20 KB stream, before the height is pinned: render the whole text,
// measure it and update the shown document, both incrementally. Iterations alternate between
// the answer without and with its last 200 characters (a quarter second of streaming), so each
// iteration is one update that changes the end of the text.
void BM_StreamedUpdate(benchmark::State& state) {
    const QString& full = answer();
    const QString shorter = full.left(full.size() - 200);
    Vellicor::ResponseMeasurement measurement;
    QTextDocument shownDocument;
    shownDocument.setTextWidth(textWidth);
    RenderedResponse shown = ResponseRenderer::renderMarkdown(shorter);
    ResponseRenderer::fillDocument(shownDocument, shown);
    measurement.measure(shown, textWidth);
    bool grow = true;
    for (auto _ : state) {
        RenderedResponse next = ResponseRenderer::renderMarkdown(grow ? full : shorter);
        benchmark::DoNotOptimize(measurement.measure(next, textWidth));
        ResponseRenderer::updateDocument(shownDocument, shown, next);
        benchmark::DoNotOptimize(shownDocument.size());
        shown = std::move(next);
        grow = !grow;
    }
}
BENCHMARK(BM_StreamedUpdate)->Unit(benchmark::kMillisecond);

} // namespace

// Text layout needs the application; it must be gone before Qt's globals are destroyed at exit.
int main(int argc, char** argv) {
    TestSupport::qtApplication();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TestSupport::releaseQtApplication();
    return 0;
}
