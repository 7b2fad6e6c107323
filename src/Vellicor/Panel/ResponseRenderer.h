#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QStringView>
#include <QTextLayout>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QScreen;
class QTextDocument;

namespace Vellicor {

// One heading line found in an answer: "# Title" is level 1 with rawText "Title".
struct HeadingSegment {
    int level = 1;   // 1 to 6: the number of '#' that open the line
    QString rawText; // the rest of the line after the markers and the blanks behind them
    friend bool operator==(const HeadingSegment&, const HeadingSegment&) = default;
};

struct HeadingRemoval {
    QString markdown; // the text with every heading line reduced to its rawText
    std::vector<HeadingSegment> segments;
};

// The answer as shown: its characters, with line breaks as "\n", and the formatted runs over
// them (sorted, positions in UTF-16 code units). Characters outside every run use the base font.
// A document filled with it holds the same characters at the same positions.
struct RenderedResponse {
    QString text;
    QList<QTextLayout::FormatRange> formats;
    bool isEmpty() const { return text.isEmpty(); }
    friend bool operator==(const RenderedResponse&, const RenderedResponse&) = default;
};

// Turns an answer into rendered text (inline Markdown plus enlarged headings) and measures it.
// Main thread only (fonts and text layout).
class ResponseRenderer {
public:
    // The answer is set in the caption size scaled by fontScale (14 px), the selection preview of
    // the command view too.
    static constexpr qreal caption1PixelSize = 10;
    static constexpr qreal fontScale = 1.4;
    static constexpr std::array<qreal, 6> headingScaleFactors{1.56, 1.4, 1.28, 1.18, 1.1, 1.05};
    // Texts with none of these skip the Markdown parser.
    static constexpr std::array<char16_t, 4> markdownMarkers{u'*', u'_', u'`', u'#'};
    // Space for the answer when no screen is known.
    static constexpr qreal fallbackScreenHalfHeight = 400;
    // Links on the dark card.
    static constexpr QRgb linkColor = 0xff6cb4ff;

    static qreal basePixelSize() { return caption1PixelSize * fontScale; }
    // The desktop's UI font family at basePixelSize(), regular weight.
    static QFont baseFont();
    // Semibold at basePixelSize() x the level's factor; level is clamped to 1..6.
    static QFont headingFont(int level);

    static std::optional<HeadingSegment> parseHeadingLine(QStringView line);
    static HeadingRemoval removingHeadingMarkers(const QString& text);
    // CR LF and lone CR line breaks come back as "\n" (they are one line break either way).
    static RenderedResponse renderMarkdown(const QString& text);

    // Height of the rendered text laid out at width with word wrapping (breaking inside a word
    // only when it does not fit), rounded up to a whole pixel; 0 for empty text or width <= 0.
    static qreal measuredResponseHeight(const RenderedResponse& rendered, qreal width);

    // Replaces the document's content with the rendered text and sets it up the way it is
    // measured: base font, no margin, wrapping at word boundaries or anywhere. The command view
    // fills its answer viewer with this, so drawing and measurement agree.
    static void fillDocument(QTextDocument& document, const RenderedResponse& rendered);
    // Brings a document that fillDocument() or updateDocument() left holding `shown` to `next`,
    // rewriting it only from the first character whose text or format differs. A streamed answer
    // mostly grows at its end, so only its last paragraphs are laid out again.
    static void updateDocument(QTextDocument& document, const RenderedResponse& shown,
                               const RenderedResponse& next);

    // Half the visible height of the screen (fallbackScreenHalfHeight without one) minus the
    // chrome height, never below 0.
    static qreal availableHeight(const QScreen* screen, qreal chromeHeight);
};

// Measures successive renderings of one answer in a document it keeps, laying out only what
// changed since the last measurement. Same results as ResponseRenderer::measuredResponseHeight.
class ResponseMeasurement {
public:
    ResponseMeasurement();
    ~ResponseMeasurement();
    ResponseMeasurement(const ResponseMeasurement&) = delete;
    ResponseMeasurement& operator=(const ResponseMeasurement&) = delete;

    qreal measure(const RenderedResponse& rendered, qreal width);

private:
    std::unique_ptr<QTextDocument> document_;
    RenderedResponse contents_;
    qreal width_ = -1;
};

// What the command view keeps of the rendered answer, refreshed when the answer text changes.
// While a streamed answer grows, measuring stops once the answer has filled the available
// height, so a long stream does not lay out the whole text for every partial answer.
class ResponseRenderingState {
public:
    using Measure = std::function<qreal(const RenderedResponse&, qreal width)>;

    // Measures with a ResponseMeasurement of its own.
    ResponseRenderingState();
    explicit ResponseRenderingState(Measure measure);

    // Re-renders (and measures unless pinned) when responseText differs from the text of the
    // current rendering; availableHeight is ResponseRenderer::availableHeight() now, width the
    // width of the answer's text. Returns whether anything was re-rendered.
    bool refreshRenderedResponseIfNeeded(const QString& responseText, bool isLoading, qreal availableHeight,
                                         qreal width);

    const QString& renderedResponseSource() const { return renderedResponseSource_; }
    const RenderedResponse& renderedResponse() const { return renderedResponse_; }
    qreal renderedResponseHeight() const { return renderedResponseHeight_; }
    bool streamedResponseReachedVisibleLimit() const { return streamedResponseReachedVisibleLimit_; }

private:
    Measure measure_;
    QString renderedResponseSource_;
    RenderedResponse renderedResponse_;
    qreal renderedResponseHeight_ = 0;
    bool streamedResponseReachedVisibleLimit_ = false;
};

} // namespace Vellicor
