#pragma once

#include "Vellicor/Panel/LoadingSweep.h"
#include "Vellicor/Panel/RainbowRim.h"
#include "Vellicor/Panel/ResponseRenderer.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QTextEdit;
class QUrl;

namespace Vellicor {

class AppState;
class CommandBadge;
class CommandInputField;
class CopyHintButton;
class ResponseViewer;
class SelectionPreview;

// What the command view takes from outside; tests replace the clock, the link opener, the
// random choice and the answer's measurement.
struct CommandViewOptions {
    LoadingSweep::Clock sweepClock;                  // empty: the steady clock
    std::function<void(const QUrl&)> openURL;        // empty: the desktop's handler
    std::function<int(int count)> randomIndex;       // empty: the system generator
    ResponseRenderingState::Measure measureResponse; // empty: the renderer's own measurement
};

// The content of the command panel: a dark rounded card with a rainbow rim showing, top to
// bottom, the selection preview, the input row (with the highlight of a running saved
// command's shorthand), a red status line and, once there is one, the answer with its copy
// button; a light sweeps along the bottom while a request runs. Everything shown comes from the
// AppState, every action goes back to it; the view keeps only presentation state. It lays
// itself out at a fixed width and reports the height its sections add up to, which the panel
// follows.
class CommandView final : public QWidget {
    Q_OBJECT

public:
    using Options = CommandViewOptions;

    static constexpr int barWidth = 640;
    static constexpr int barPadding = 16;
    static constexpr int textWidth = barWidth - 2 * barPadding;
    static constexpr qreal borderCornerRadius = RainbowRim::cornerRadius;
    static constexpr int sectionContentVerticalPadding = 15;
    static constexpr int commandInputTextInset = 8;
    static constexpr int commandBadgeHeight = 30;
    static constexpr int headerSpacing = 8;
    static constexpr int statusLineTopInset = 8;
    static constexpr QRgb cardColor = 0xff000000;
    static constexpr QRgb headerColor = 0xff1a1a1c;   // (26, 26, 28)
    static constexpr QRgb inputColor = 0xff242426;    // (36, 36, 38)
    static constexpr QRgb responseColor = 0xff1a1a1c; // (26, 26, 28)
    static constexpr QRgb statusColor = 0xffff453a;   // the desktop's dark-appearance red

    static const QStringList& defaultPlaceholders();
    // The placeholders one opening draws from: without the first one while a selection is known.
    static QStringList placeholderCandidates(bool hasSelection);
    // The shorthand and instruction of the saved command whose request runs while the input
    // still shows that shorthand (trimmed); none otherwise.
    static std::optional<std::pair<QString, QString>>
    activeCommandIndicator(const QString& executingCommandText, const QString& executingCommandInstruction,
                           const QString& inputText);

    explicit CommandView(AppState& appState, Options options = {}, QWidget* parent = nullptr);
    ~CommandView() override;

    // The sum of the sections' heights, before any height limit.
    int fittingHeight() const { return fittingHeight_; }
    // The height of the preview and the input section.
    int chromeHeight() const { return chromeHeight_; }
    // The most the card may take (the panel's height); the answer area gives way first. 0: none.
    void setHeightLimit(int limit);
    int heightLimit() const { return heightLimit_; }

    QString currentPlaceholder() const;
    void pickRandomPlaceholderForCurrentOpen();

    // Parts and section frames, for the panel and for tests.
    CommandInputField* inputField() const { return inputField_; }
    QTextEdit* responseViewer() const;
    CopyHintButton* copyButton() const { return copyButton_; }
    CommandBadge* commandBadge() const { return badge_; }
    SelectionPreview* selectionPreview() const { return preview_; }
    QLabel* statusLine() const { return statusLine_; }
    LoadingSweep* loadingSweep() const { return sweep_; }
    // Empty when the section is absent.
    QRect headerRect() const { return headerRect_; }
    QRect inputSectionRect() const { return inputRect_; }
    QRect responseSectionRect() const { return responseRect_; }
    // The height given to the answer's text.
    int responseAreaHeight() const { return responseAreaHeight_; }
    const ResponseRenderingState& responseRendering() const { return rendering_; }

signals:
    void fittingHeightChanged(int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void bindToState();
    void syncInputText();
    void refreshRenderedResponseIfNeeded();
    void updateCommandBadge();
    void relayout();
    void layoutSections();
    int maximumInputHeight() const;

    AppState& appState_;
    Options options_;

    SelectionPreview* preview_;
    CommandBadge* badge_;
    CommandInputField* inputField_;
    QLabel* statusLine_;
    ResponseViewer* viewer_;
    CopyHintButton* copyButton_;
    RainbowRim* rim_;
    LoadingSweep* sweep_;

    ResponseRenderingState rendering_;
    RenderedResponse shownResponse_; // what the viewer's document holds
    QString sessionPlaceholder_;

    QRect headerRect_;
    QRect inputRect_;
    QRect responseRect_;
    int chromeHeight_ = 0;
    int fittingHeight_ = 0;
    int reportedFittingHeight_ = 0;
    int responseAreaHeight_ = 0;
    int heightLimit_ = 0;
    bool inLayout_ = false;
    bool layoutAgain_ = false;
};

} // namespace Vellicor
