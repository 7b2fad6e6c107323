/*
 * Holds the command panel's published state and the plumbing around it: the constructor checks the
 * required services and fills in defaults for the rest. Setters notify views only on real change.
 * The cancel path renews UUIDs and stop sources so late worker results no longer match.
 * handleEscape chains the cancels, clears every visible field, ends the analytics session and asks
 * the controller to close.
 */
#include "Vellicor/CommandBar/AppState.h"

#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/Fatal.h"
#include "Vellicor/CommandBar/AppStateText.h"
#include "Vellicor/Diagnostics/FileLogger.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <unistd.h>

namespace Vellicor {

using DezodiduvOdar::Uuid;

std::string_view rawValue(QuerySelectionState state) {
    switch (state) {
    case QuerySelectionState::selectedText:
        return "selected_text";
    case QuerySelectionState::emptySelection:
        return "empty_selection";
    case QuerySelectionState::noSelection:
        return "no_selection";
    }
    // Reached only for a value outside the enumerators, which reports as no selection.
    return "no_selection";
}

namespace {

// Relies on the value's bool conversion, so an empty std::function or a null shared_ptr stops the
// process with a message naming the missing service; otherwise the value is returned unchanged.
template <class Value> Value required(Value value, const char* name) {
    if (!value) {
        DezodiduvOdar::fatalError(std::string("The command-bar state was created without ") + name + ".");
    }
    return value;
}

// The panel's input has focus when the focused widget of the active window edits text.
bool focusedWidgetEditsText() {
    QWidget* focused = QApplication::focusWidget();
    // A widget that keeps focus in a window that is not active does not count as the panel's input
    // having focus.
    if (!focused || !focused->window()->isActiveWindow()) {
        return false;
    }
    return qobject_cast<QTextEdit*>(focused) || qobject_cast<QPlainTextEdit*>(focused);
}

} // namespace

// Required services fail fatally when missing; the rest fall back to shared defaults. analytics_
// and logger_ are references, so a supplied object must outlive this state. An ownPid of 0 means
// getpid().
AppState::AppState(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      selectionReaderFactory_(required(std::move(dependencies.selectionReaderFactory), "a selection reader")),
      replacementService_(required(std::move(dependencies.replacementService), "a replacement service")),
      targetAppClassifier_(required(std::move(dependencies.targetAppClassifier), "a host classifier")),
      frontmostProcess_(required(std::move(dependencies.frontmostProcess), "a frontmost-process source")),
      sendRequest_(std::move(dependencies.sendRequest)),
      settingsStore_(dependencies.settingsStore ? std::move(*dependencies.settingsStore) : SettingsStore()),
      analytics_(dependencies.analytics ? *dependencies.analytics : AppAnalytics::shared()),
      logger_(dependencies.logger ? *dependencies.logger
                                  : static_cast<DezodiduvOdar::AILogger&>(FileLogger::shared())),
      clipboard_(dependencies.clipboard ? std::move(dependencies.clipboard)
                                        : std::make_shared<QtClipboardWriter>()),
      copiedFeedbackReset_(dependencies.copiedFeedbackReset ? std::move(dependencies.copiedFeedbackReset)
                                                            : std::make_unique<TimerDeferredWork>()),
      clock_(dependencies.clock ? std::move(dependencies.clock) : DezodiduvOdar::AIClient::steadyClock()),
      ownPid_(dependencies.ownPid != 0 ? dependencies.ownPid : static_cast<std::int32_t>(getpid())),
      inputHasFocus_(focusedWidgetEditsText) {
    // This is done in the body because sendRequest_ is declared, and so initialized, before
    // logger_, which the default client is built with.
    if (!sendRequest_) {
        sendRequest_ = clientRequestSender(std::make_shared<DezodiduvOdar::AIClient>(logger_));
    }
}

AppState::RequestSender AppState::clientRequestSender(std::shared_ptr<DezodiduvOdar::AIClient> client) {
    // The client holds no mutable state: every request runs on its worker with its own token.
    return [client = std::move(client)](
               const std::string& providerID, const Uuid& requestID, const std::string& model,
               const std::string& apiKey, const std::string& instruction,
               const std::optional<std::string>& selectedText,
               const std::optional<DezodiduvOdar::Bytes>& imageData,
               std::optional<DezodiduvOdar::ThinkingLevel> thinkingLevel,
               const DezodiduvOdar::PartialResponseHandler& onPartialResponse, std::stop_token stopToken) {
        return client->sendDetailedRequest(providerID, requestID, model, apiKey, instruction, selectedText,
                                           imageData, thinkingLevel, onPartialResponse, std::move(stopToken));
    };
}

// Releasing the state cancels nothing: workers still running find it gone and drop their results.
AppState::~AppState() = default;

QString AppState::focusToken() const {
    // Views get the UUID in its uppercase text form.
    return QString::fromStdString(focusToken_.uppercaseString());
}

QString AppState::openToken() const {
    return QString::fromStdString(openToken_.uppercaseString());
}

void AppState::setInputContentHeight(qreal height) {
    // Compared exactly, so any difference in the reported height emits.
    if (inputContentHeight_ != height) {
        inputContentHeight_ = height;
        emit inputContentHeightChanged();
    }
}

void AppState::setRequestClose(std::function<void()> requestClose) {
    requestClose_ = std::move(requestClose);
}

void AppState::setRequestPanelActivation(std::function<void()> requestPanelActivation) {
    requestPanelActivation_ = std::move(requestPanelActivation);
}

void AppState::setInputFocusProbe(std::function<bool()> inputHasFocus) {
    // Passing an empty function restores the default focus probe.
    inputHasFocus_ = inputHasFocus ? std::move(inputHasFocus) : focusedWidgetEditsText;
}

void AppState::setCapturedImage(QImage image, DezodiduvOdar::Bytes data) {
    // Unlike the other setters, this always emits, even when the same image is set again.
    capturedImage_ = std::move(image);
    capturedImageData_ = std::move(data);
    emit capturedImageChanged();
}

// MARK: Setters

void AppState::setInputText(const QString& text) {
    // Each notifying setter follows this pattern: store and emit only when the value differs, so
    // re-setting the same text is silent.
    if (inputText_ != text) {
        inputText_ = text;
        emit inputTextChanged();
    }
}

void AppState::setResponseText(const QString& text) {
    if (responseText_ != text) {
        responseText_ = text;
        emit responseTextChanged();
    }
}

void AppState::setIsLoading(bool loading) {
    if (isLoading_ != loading) {
        isLoading_ = loading;
        emit isLoadingChanged();
    }
}

void AppState::setExecutingCommand(const QString& text, const QString& instruction) {
    // The two fields notify separately. Clearing with empty strings emits only for the ones that
    // were not already empty.
    if (executingCommandText_ != text) {
        executingCommandText_ = text;
        emit executingCommandTextChanged();
    }
    if (executingCommandInstruction_ != instruction) {
        executingCommandInstruction_ = instruction;
        emit executingCommandInstructionChanged();
    }
}

void AppState::setStatusMessage(const QString& text) {
    if (statusMessage_ != text) {
        statusMessage_ = text;
        emit statusMessageChanged();
    }
}

void AppState::setSelection(std::optional<SelectionContext> context) {
    // Preview text is re-emitted whenever a context exists before or after, even if it is the
    // same; going from none to none emits nothing.
    bool hadPreview = selectionContext_.has_value() || context.has_value();
    selectionContext_ = std::move(context);
    if (hasSelection_ != selectionContext_.has_value()) {
        hasSelection_ = selectionContext_.has_value();
        emit hasSelectionChanged();
    }
    if (hadPreview) {
        emit selectedTextPreviewChanged();
    }
}

void AppState::applySelectionResult(const SelectionResult& result) {
    setSelection(normalizedSelectionContext(result.context));
    // "Left uncopied" means the clipboard was left alone, nothing was found and the reader did not
    // mark the selection unread. It also counts as unread, so a replacement writes nothing. For
    // example, clipboardLeftAlone true, no context and selectionUnread false sets both flags.
    selectionLeftUncopied_ = result.clipboardLeftAlone && !result.context && !result.selectionUnread;
    selectionUnread_ = result.selectionUnread || selectionLeftUncopied_;
    // Status precedence is a missing permission, then an unread selection, then an untouched
    // clipboard. In every other case the current status message stays.
    if (result.needsPermission) {
        setStatusMessage(permissionMissingMessage);
    } else if (result.selectionUnread) {
        setStatusMessage(selectionUnreadMessage);
    } else if (result.clipboardLeftAlone && !result.context) {
        setStatusMessage(clipboardLeftAloneMessage);
    }
}

void AppState::setShowCopiedFeedback(bool show) {
    if (showCopiedFeedback_ != show) {
        showCopiedFeedback_ = show;
        emit showCopiedFeedbackChanged();
    }
}

void AppState::clearCapturedImage() {
    // The raw bytes are always dropped; the signal fires only if an image was shown.
    capturedImageData_.reset();
    if (!capturedImage_.isNull()) {
        capturedImage_ = QImage();
        emit capturedImageChanged();
    }
}

void AppState::renewFocusToken() {
    // A fresh UUID each time, so each call hands views a distinct token.
    focusToken_ = Uuid::generate();
    emit focusTokenChanged();
}

// MARK: Input

void AppState::inputChanged(const QString& text, InputChangeSource source) {
    // Only the user's own edits drop a saved command that is still waiting, so programmatic fills
    // leave it alone.
    if (source == InputChangeSource::user) {
        cancelPendingSavedCommandSubmit();
    }
    // The revision is tracked against the last text seen here, not inputText_. For example, "ab"
    // then "abc" bumps it by one, and "abc" again does not.
    if (text != revisionTrackedInputText_) {
        ++inputRevision_;
        revisionTrackedInputText_ = text;
    }
    setInputText(text);
}

std::optional<QString> AppState::selectedTextPreview() const {
    if (!selectionContext_) {
        return std::nullopt;
    }
    const std::string& text = selectionContext_->selectedText;
    if (text.empty()) {
        // An empty text with a range is an insertion point and gets a placeholder; an empty text
        // without a range has no preview.
        if (selectionContext_->selectedRange) {
            return QStringLiteral("<nothing selected>");
        }
        return std::nullopt;
    }
    std::string trimmed = trimmedText(text);
    // Whitespace-only text has no preview. Otherwise the first line of the trimmed text is shown,
    // and firstLinePreview may still decline.
    if (trimmed.empty()) {
        return std::nullopt;
    }
    auto preview = firstLinePreview(trimmed);
    if (!preview) {
        return std::nullopt;
    }
    return QString::fromStdString(*preview);
}

QuerySelectionState AppState::querySelectionState(const std::optional<SelectionContext>& context) {
    if (!context) {
        return QuerySelectionState::noSelection;
    }
    // For example, "  " with a range is emptySelection, and "  " without a range is noSelection.
    bool blank = trimmedText(context->selectedText).empty();
    if (!blank) {
        return QuerySelectionState::selectedText;
    }
    return context->selectedRange ? QuerySelectionState::emptySelection : QuerySelectionState::noSelection;
}

std::optional<SelectionContext>
AppState::normalizedSelectionContext(std::optional<SelectionContext> context) {
    if (context && !context->selectedRange && trimmedText(context->selectedText).empty()) {
        return std::nullopt;
    }
    return context;
}

// MARK: Timing lines

std::uint64_t AppState::millisecondsSince(std::uint64_t start) const {
    // The clock gives nanoseconds, so dividing by 1,000,000 gives milliseconds. A reading earlier
    // than start yields 0 instead of wrapping the unsigned subtraction.
    std::uint64_t now = clock_();
    return now < start ? 0 : (now - start) / 1'000'000;
}

void AppState::logPanelShown(bool activated) {
    // Timing lines are written only while an opening carries a trace ID; a missing start uptime
    // measures from 0.
    if (!openTraceID_) {
        return;
    }
    logger_.info("Panel open [" + *openTraceID_ + "] shown activated=" + (activated ? "true" : "false") +
                 " elapsed=" + std::to_string(millisecondsSince(openStartUptime_.value_or(0))) + "ms");
}

void AppState::logPanelFocused() {
    if (!openTraceID_) {
        return;
    }
    logger_.info("Panel open [" + *openTraceID_ + "] focused elapsed=" +
                 std::to_string(millisecondsSince(openStartUptime_.value_or(0))) + "ms");
}

void AppState::maybeLogSelectionShown(const std::string& source) {
    // Logged at most once per opening, and only once the selection has a preview to show.
    if (didLogSelectionShownForOpen_ || !openTraceID_ || !selectedTextPreview()) {
        return;
    }
    didLogSelectionShownForOpen_ = true;
    logger_.info("Panel open [" + *openTraceID_ + "] selection-shown source=" + source +
                 " textLen=" + std::to_string(characterCount(selectionContext_->selectedText)) +
                 " elapsed=" + std::to_string(millisecondsSince(openStartUptime_.value_or(0))) + "ms");
}

// MARK: Cancelling and closing

void AppState::cancelPendingSavedCommandSubmit() {
    pendingSavedCommand_.reset();
    // A fresh ID means any deferred submission still holding the old one no longer matches and is
    // dropped.
    pendingSavedCommandSubmitID_ = Uuid::generate();
}

void AppState::cancelActiveSubmitRequest(bool resetUI) {
    // Without resetUI only the running request stops. With it the whole opening ends, and the
    // application the panel was opened over is forgotten.
    if (!resetUI) {
        stopSubmitRequest();
        return;
    }
    // resetUI comes only with the panel going (Escape, its hide, termination); an opening ends
    // the previous one through endOpening and keeps the application it was opened over.
    endOpening();
    openSourcePid_ = 0;
}

void AppState::stopSubmitRequest() {
    // request_stop fires the worker's token, and reset drops this side's handle. A new submit ID
    // makes any late result from the stopped request mismatch.
    if (submitTask_) {
        submitTask_->request_stop();
        submitTask_.reset();
    }
    heldSubmission_.reset();
    submitRequestID_ = Uuid::generate();
}

void AppState::endOpening() {
    if (selectionWrite_) {
        // A paste whose key went out runs to its end; anything before it is not begun.
        selectionWrite_->stop.request_stop();
    }
    // The selection write is stopped first, then the request, the loading state and the executing
    // command are cleared.
    stopSubmitRequest();
    setIsLoading(false);
    setExecutingCommand({}, {});
    // A stop_source stays stopped once asked, so a fresh one is put in place for the next
    // opening's work. The opening ID is renewed so older callbacks can tell they are stale.
    openingStop_.request_stop();
    openingStop_ = std::stop_source();
    openingID_ = Uuid::generate();
}

void AppState::handleEscape(UsageSessionEndReason reason) {
    // The pending saved command and the request are cancelled before detection, and the fields are
    // cleared before the close. Views therefore see an empty panel by the time requestClose_ runs.
    cancelPendingSavedCommandSubmit();
    cancelActiveSubmitRequest(true);
    cancelSelectionDetection();
    setInputText({});
    setResponseText({});
    setSelection(std::nullopt);
    setExecutingCommand({}, {});
    clearCapturedImage();
    setStatusMessage({});
    analytics_.endUsageSession(reason);
    // With no close callback set, the state is still reset but the panel stays.
    if (requestClose_) {
        requestClose_();
    }
}

} // namespace Vellicor
