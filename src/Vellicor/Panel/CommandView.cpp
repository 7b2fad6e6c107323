/*
 * Draws the command bar's card as a stack of sections: an optional selection or image preview, the
 * input field with its command badge and status line, and the answer viewer with its copy button.
 * It keeps these in step with the AppState through signals. Each state change lays the sections
 * out again and recomputes the height the card needs. It emits fittingHeightChanged only when that
 * height really changes. The panel controller answers by resizing the panel and passing the new
 * height back through setHeightLimit, and a cap below the fitting height comes out of the answer
 * area.
 */
#include "Vellicor/Panel/CommandView.h"

#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/CommandBar/AppStateText.h"
#include "Vellicor/Panel/CommandInputField.h"
#include "Vellicor/Panel/CommandViewParts.h"
#include "Vellicor/Panel/PanelGeometry.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace Vellicor {

namespace {

// Used for the status line: the application font at the renderer's caption pixel size.
QFont captionFont() {
    QFont font = QApplication::font();
    font.setPixelSize(static_cast<int>(ResponseRenderer::caption1PixelSize));
    return font;
}

// Fills each hook the caller left empty. The clock defaults to the steady clock, links open
// through QDesktopServices, and the random index comes from the system generator, whose
// bounded(count) gives 0 to count-1.
CommandView::Options withDefaults(CommandView::Options options) {
    if (!options.sweepClock) {
        options.sweepClock = &std::chrono::steady_clock::now;
    }
    if (!options.openURL) {
        options.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
    if (!options.randomIndex) {
        options.randomIndex = [](int count) {
            return static_cast<int>(QRandomGenerator::system()->bounded(count));
        };
    }
    return options;
}

// A supplied response measurer goes to the rendering state; without one, the state's default
// constructor is used.
ResponseRenderingState makeRenderingState(const CommandView::Options& options) {
    return options.measureResponse ? ResponseRenderingState(options.measureResponse)
                                   : ResponseRenderingState();
}

} // namespace

// The list is built once. Its first entry is the only one that makes no sense without a selection.
const QStringList& CommandView::defaultPlaceholders() {
    static const QStringList placeholders{QStringLiteral("Ask anything..."),
                                          QStringLiteral("What does this word mean?..."),
                                          QStringLiteral("Translate to English..."),
                                          QStringLiteral("Improve my reply..."),
                                          QStringLiteral("Summarize..."),
                                          QStringLiteral("Write reply..."),
                                          QStringLiteral("Fix grammar...")};
    return placeholders;
}

// With a selection the generic first entry is dropped, leaving six candidates; without one, all
// seven stay.
QStringList CommandView::placeholderCandidates(bool hasSelection) {
    return hasSelection ? defaultPlaceholders().mid(1) : defaultPlaceholders();
}

// The badge shows only when both the command text and its instruction are non-empty and the
// trimmed input equals the command text exactly. For example, input "Summarize" against command
// "Summarize" shows it, while any edit that changes the trimmed text hides it.
std::optional<std::pair<QString, QString>>
CommandView::activeCommandIndicator(const QString& executingCommandText,
                                    const QString& executingCommandInstruction, const QString& inputText) {
    if (executingCommandText.isEmpty() || executingCommandInstruction.isEmpty()) {
        return std::nullopt;
    }
    if (QString::fromStdString(trimmedText(inputText.toStdString())) != executingCommandText) {
        return std::nullopt;
    }
    return std::make_pair(executingCommandText, executingCommandInstruction);
}

// The viewer and the sweep take their link opener and clock from options_, which withDefaults has
// already filled.
CommandView::CommandView(AppState& appState, Options options, QWidget* parent)
    : QWidget(parent), appState_(appState), options_(withDefaults(std::move(options))),
      // Children in drawing order: the badge lies under the input field, the copy button over
      // the answer, the rim and the sweep over everything.
      preview_(new SelectionPreview(this)), badge_(new CommandBadge(this)),
      inputField_(new CommandInputField(this)), statusLine_(new QLabel(this)),
      viewer_(new ResponseViewer(options_.openURL, this)), copyButton_(new CopyHintButton(this)),
      rim_(new RainbowRim(this)), sweep_(new LoadingSweep(this, options_.sweepClock)),
      rendering_(makeRenderingState(options_)) {
    // Leaves the area outside the rounded outline painted in paintEvent transparent.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);

    inputField_->setHorizontalTextInset(commandInputTextInset);
    inputField_->setMinimumContentHeight(CommandInputField::defaultMinimumContentHeight);
    inputField_->setMaximumContentHeight(maximumInputHeight());

    statusLine_->setTextFormat(Qt::PlainText); // shown verbatim
    statusLine_->setWordWrap(true);
    statusLine_->setFont(captionFont());
    statusLine_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette statusPalette = statusLine_->palette();
    statusPalette.setColor(QPalette::WindowText, QColor::fromRgba(statusColor));
    statusLine_->setPalette(statusPalette);

    // Seeds the document with shownResponse_, so later updates always start from the text the
    // document actually holds.
    ResponseRenderer::fillDocument(*viewer_->document(), shownResponse_);
    connect(copyButton_, &QAbstractButton::clicked, this, [this] { appState_.copyResponseToClipboard(); });

    // Binding comes first. The syncs after it pull in the state as it already is, because changes
    // made before construction sent no signal here. relayout reports the first fitting height.
    bindToState();
    syncInputText();
    refreshRenderedResponseIfNeeded();
    updateCommandBadge();
    relayout();
}

CommandView::~CommandView() = default;

QTextEdit* CommandView::responseViewer() const {
    return viewer_;
}

void CommandView::bindToState() {
    // The field's height goes to the state. The state's inputContentHeightChanged then comes back
    // to relayout, which makes the state the single source of the field's height.
    connect(inputField_, &CommandInputField::heightChanged, this,
            [this](qreal height) { appState_.setInputContentHeight(height); });
    connect(inputField_, &CommandInputField::submitted, this,
            [this](SubmitAction action) { appState_.submit(action); });
    connect(inputField_, &CommandInputField::escapePressed, this,
            [this] { appState_.handleEscape(UsageSessionEndReason::escapeKey); });
    connect(inputField_, &CommandInputField::textEdited, this,
            [this](const QString& text) { appState_.inputChanged(text, InputChangeSource::user); });

    // The comparison in syncInputText skips setText when the text came from the user's own typing.
    connect(&appState_, &AppState::inputTextChanged, this, [this] {
        syncInputText();
        updateCommandBadge();
    });
    connect(&appState_, &AppState::executingCommandTextChanged, this, &CommandView::updateCommandBadge);
    connect(&appState_, &AppState::executingCommandInstructionChanged, this,
            &CommandView::updateCommandBadge);
    connect(&appState_, &AppState::focusTokenChanged, this, [this] { inputField_->requestFocus(); });
    // Each new opening picks a fresh placeholder.
    connect(&appState_, &AppState::openTokenChanged, this, &CommandView::pickRandomPlaceholderForCurrentOpen);
    connect(&appState_, &AppState::isLoadingChanged, this, [this] {
        sweep_->setLoading(appState_.isLoading());
        refreshRenderedResponseIfNeeded();
    });
    connect(&appState_, &AppState::responseTextChanged, this, &CommandView::refreshRenderedResponseIfNeeded);
    connect(&appState_, &AppState::showCopiedFeedbackChanged, this, [this] {
        copyButton_->setCopied(appState_.showCopiedFeedback());
        relayout(); // the label's width changes
    });
    // Each of these changes the height of a section above the answer.
    for (auto signal : {&AppState::inputContentHeightChanged, &AppState::statusMessageChanged,
                        &AppState::selectedTextPreviewChanged, &AppState::hasSelectionChanged,
                        &AppState::capturedImageChanged}) {
        connect(&appState_, signal, this, &CommandView::relayout);
    }
}

void CommandView::syncInputText() {
    if (inputField_->text() != appState_.inputText()) {
        inputField_->setText(appState_.inputText());
    }
}

// Returns the placeholder picked for this opening, or else the first candidate. It is empty only
// if there are no candidates.
QString CommandView::currentPlaceholder() const {
    if (!sessionPlaceholder_.isEmpty()) {
        return sessionPlaceholder_;
    }
    const QStringList candidates = placeholderCandidates(appState_.hasSelection());
    return candidates.isEmpty() ? QString() : candidates.front();
}

// The clamp keeps an out-of-range hook result inside the list: with six candidates, an index of 9
// picks index 5.
void CommandView::pickRandomPlaceholderForCurrentOpen() {
    const QStringList candidates = placeholderCandidates(appState_.hasSelection());
    sessionPlaceholder_ =
        candidates.isEmpty()
            ? QString()
            : candidates.at(std::clamp(options_.randomIndex(static_cast<int>(candidates.size())), 0,
                                       static_cast<int>(candidates.size()) - 1));
    inputField_->setPlaceholder(currentPlaceholder());
}

// Lays out first so that chromeHeight_, and with it the space left for the answer, is current. The
// previously shown text and the newly rendered one both go to updateDocument, and the new one is
// then recorded as shown.
void CommandView::refreshRenderedResponseIfNeeded() {
    layoutSections(); // the space for the answer depends on the chrome above it
    const qreal available = ResponseRenderer::availableHeight(screen(), chromeHeight_);
    if (rendering_.refreshRenderedResponseIfNeeded(appState_.responseText(), appState_.isLoading(), available,
                                                   textWidth)) {
        ResponseRenderer::updateDocument(*viewer_->document(), shownResponse_, rendering_.renderedResponse());
        shownResponse_ = rendering_.renderedResponse();
    }
    relayout();
}

void CommandView::updateCommandBadge() {
    const auto indicator = activeCommandIndicator(
        appState_.executingCommandText(), appState_.executingCommandInstruction(), appState_.inputText());
    badge_->setCommand(indicator ? indicator->first : QString(), indicator ? indicator->second : QString());
    badge_->setVisible(indicator.has_value());
}

// Negative limits become 0, which means no cap, since layoutSections applies the limit only when
// it is above 0. Relaying out only on a real change keeps the controller's resize-then-set-limit
// round trip from repeating.
void CommandView::setHeightLimit(int limit) {
    limit = std::max(limit, 0);
    if (limit != heightLimit_) {
        heightLimit_ = limit;
        relayout();
    }
}

// Follows the visible frame of the screen the view is on now, so layoutSections checks it again on
// every pass.
int CommandView::maximumInputHeight() const {
    return PanelGeometry::maximumInputHeight(PanelGeometry::visibleFrame(screen()));
}

// The signal fires only when the height differs from the last one reported. This stops a resize
// that changes nothing from scheduling another.
void CommandView::relayout() {
    layoutSections();
    if (fittingHeight_ != reportedFittingHeight_) {
        reportedFittingHeight_ = fittingHeight_;
        emit fittingHeightChanged(fittingHeight_);
    }
}

// Lays the sections out from the top. Changing the field's limit makes it report its height
// again, which lands back here; such a nested call only asks for another pass.
void CommandView::layoutSections() {
    if (inLayout_) {
        layoutAgain_ = true;
        return;
    }
    inLayout_ = true;
    // Repeats the whole pass while a nested call asked for one, so the final geometry reflects the
    // field's latest height.
    do {
        layoutAgain_ = false;
        const int maximumInput = maximumInputHeight();
        // Set only on change, since setting it makes the field report its height again.
        if (inputField_->maximumContentHeight() != maximumInput) {
            inputField_->setMaximumContentHeight(maximumInput);
        }

        int y = 0;
        const QString preview = appState_.selectedTextPreviewText();
        const QImage& image = appState_.capturedImage();
        const bool hasHeader = !image.isNull() || !preview.isEmpty();
        headerRect_ = QRect();
        if (hasHeader) {
            preview_->setPreview(preview, image);
            const int lineHeight = preview_->contentHeight();
            preview_->setGeometry(barPadding, y + sectionContentVerticalPadding, textWidth, lineHeight);
            // The header band spans the full card width, with padding above and below the preview
            // line.
            headerRect_ = QRect(0, y, barWidth, lineHeight + 2 * sectionContentVerticalPadding);
            y += headerRect_.height();
        }
        preview_->setVisible(hasHeader);

        const int inputTop = y;
        y += sectionContentVerticalPadding;
        // The state's content height is capped and rounded up: 87.2 with a cap of 200 gives a
        // field 88 high.
        const int fieldHeight =
            static_cast<int>(std::ceil(std::min<qreal>(appState_.inputContentHeight(), maximumInput)));
        // The field reaches one inset past the text column on each side, so its text lines up with
        // barPadding.
        const int fieldLeft = barPadding - commandInputTextInset;
        const int fieldWidth = textWidth + 2 * commandInputTextInset;
        inputField_->setGeometry(fieldLeft, y, fieldWidth, fieldHeight);
        // The badge is centred vertically on the field.
        badge_->setGeometry(fieldLeft, y + (fieldHeight - commandBadgeHeight) / 2, fieldWidth,
                            commandBadgeHeight);
        y += fieldHeight;
        const QString& status = appState_.statusMessage();
        if (!status.isEmpty()) {
            statusLine_->setText(status);
            y += statusLineTopInset;
            const int statusHeight = statusLine_->heightForWidth(textWidth);
            statusLine_->setGeometry(barPadding, y, textWidth, statusHeight);
            y += statusHeight;
        }
        statusLine_->setVisible(!status.isEmpty());
        y += sectionContentVerticalPadding;
        inputRect_ = QRect(0, inputTop, barWidth, y - inputTop);
        // Everything above the answer. ResponseRenderer::availableHeight uses it to size the
        // answer.
        chromeHeight_ = y;

        responseRect_ = QRect();
        const bool hasResponse = !appState_.responseText().isEmpty();
        int height = y;
        if (hasResponse) {
            const qreal available = ResponseRenderer::availableHeight(screen(), chromeHeight_);
            const int wanted =
                static_cast<int>(std::ceil(std::min(available, rendering_.renderedResponseHeight())));
            // The card needs the chrome, the answer and padding above and below it.
            fittingHeight_ = y + wanted + 2 * sectionContentVerticalPadding;
            // A panel capped below the fitting height takes the difference from the answer,
            // which scrolls, instead of cutting off the card's bottom.
            int area = wanted;
            // Example: fitting 600, limit 500 and answer 400 give an answer area of 300. The max
            // keeps the area from going below 0.
            if (heightLimit_ > 0 && fittingHeight_ > heightLimit_) {
                area = std::max(wanted - (fittingHeight_ - heightLimit_), 0);
            }
            responseAreaHeight_ = area;
            const int areaTop = y + sectionContentVerticalPadding;
            viewer_->setGeometry(barPadding, areaTop, textWidth, area);
            const QSize buttonSize = copyButton_->sizeHint();
            // The button sits in the bottom-right corner of the answer area.
            copyButton_->setGeometry(barPadding + textWidth - buttonSize.width(),
                                     areaTop + area - buttonSize.height(), buttonSize.width(),
                                     buttonSize.height());
            height = areaTop + area + sectionContentVerticalPadding;
            responseRect_ = QRect(0, y, barWidth, height - y);
        } else {
            responseAreaHeight_ = 0;
            fittingHeight_ = y;
        }
        viewer_->setVisible(hasResponse);
        copyButton_->setVisible(hasResponse);
        // The fixed height can fall below fittingHeight_ when the limit cut the answer area.
        setFixedSize(barWidth, height);
    } while (layoutAgain_);
    inLayout_ = false;
    update();
}

// The card's rounded outline is filled and then used as the clip, so the section bands follow its
// corners. Header and answer bands are painted only when laid out, since an empty QRect is not
// valid.
void CommandView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), borderCornerRadius, borderCornerRadius);
    painter.fillPath(outline, QColor::fromRgba(cardColor));
    painter.setClipPath(outline);
    if (headerRect_.isValid()) {
        painter.fillRect(headerRect_, QColor::fromRgba(headerColor));
    }
    painter.fillRect(inputRect_, QColor::fromRgba(inputColor));
    if (responseRect_.isValid()) {
        painter.fillRect(responseRect_, QColor::fromRgba(responseColor));
    }
}

// Each show picks a new placeholder and renders the answer again, because the available height
// depends on the screen the view now shows on.
void CommandView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The sweep starts itself when shown while loading.
    pickRandomPlaceholderForCurrentOpen();
    refreshRenderedResponseIfNeeded();
}

} // namespace Vellicor
