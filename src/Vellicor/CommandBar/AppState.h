#pragma once

#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/AILogger.h"
#include "DezodiduvOdar/AIRequestTypes.h"
#include "DezodiduvOdar/Uuid.h"
#include "Vellicor/CommandBar/AppStateServices.h"
#include "Vellicor/CommandBar/SubmitAction.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Selection/SelectionInterfaces.h"
#include "Vellicor/Settings/SettingsStore.h"
#include "Vellicor/Settings/UserCommand.h"
#include "Vellicor/Threads/WorkerThreads.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace Vellicor {

// Where a change of the command field's text came from. Only the user's own edits drop a saved
// command that waits for selection detection.
enum class InputChangeSource { user, programmatic };

// The selection state of a query as analytics reports it.
enum class QuerySelectionState { selectedText, emptySelection, noSelection };
std::string_view rawValue(QuerySelectionState state); // "selected_text", "empty_selection", "no_selection"

// The state behind the command panel, one for the life of the process; main thread only. Long
// work runs on workers and carries a UUID renewed at every start and cancel, so a late result of
// superseded work is dropped; the main thread never waits for a worker.
class AppState final : public QObject {
    Q_OBJECT

public:
    // The AI client's request entry with the whole result (interrupted answers are marked).
    // Runs on a worker thread; throws CancellationError once stopToken fires.
    using RequestSender = std::function<DezodiduvOdar::AIRequestResult(
        const std::string& providerID, const DezodiduvOdar::Uuid& requestID, const std::string& model,
        const std::string& apiKey, const std::string& instruction,
        const std::optional<std::string>& selectedText, const std::optional<DezodiduvOdar::Bytes>& imageData,
        std::optional<DezodiduvOdar::ThinkingLevel> thinkingLevel,
        const DezodiduvOdar::PartialResponseHandler& onPartialResponse, std::stop_token stopToken)>;
    // Makes a fresh selection reader, one per read; called on the main thread.
    using SelectionReaderFactory = std::function<std::unique_ptr<SelectionReading>()>;
    // Monotonic nanoseconds; called from workers too.
    using MonotonicClock = std::function<std::uint64_t()>;

    // A streamed answer is shown at most this often; texts in between are dropped, not delayed.
    static constexpr std::uint64_t partialResponseInterval = 250'000'000;
    static constexpr std::chrono::milliseconds copiedFeedbackDuration{1500};
    static constexpr qreal defaultInputContentHeight = 22;
    // The most characters of an error's text that reach the status line or the log.
    static constexpr std::size_t maximumErrorTextLength = 300;

    static constexpr const char* permissionMissingMessage =
        "Enable Accessibility permission to read selections.";
    static constexpr const char* noProviderMessage = "Configure any AI provider in Settings";
    static constexpr const char* interruptedMessage = "Response interrupted; content may be incomplete.";
    static constexpr const char* replaceFailedMessage = "Couldn't replace the selection.";
    static constexpr const char* selectionUnreadMessage = "The selection could not be read.";
    static constexpr const char* clipboardLeftAloneMessage =
        "The selection could not be copied without risking the clipboard.";

    struct Dependencies {
        SelectionReaderFactory selectionReaderFactory;                   // required
        std::shared_ptr<SelectionReplacing> replacementService;          // required
        std::shared_ptr<const TargetAppClassifying> targetAppClassifier; // required
        std::shared_ptr<FrontmostProcessSource> frontmostProcess;        // required
        RequestSender sendRequest;                         // empty: an AIClient over the shared transport
        std::optional<SettingsStore> settingsStore;        // none: over the process-wide services
        AppAnalytics* analytics = nullptr;                 // null: the shared wrapper
        DezodiduvOdar::AILogger* logger = nullptr;         // null: the file logger
        std::shared_ptr<ClipboardWriting> clipboard;       // null: the Qt clipboard
        std::unique_ptr<DeferredWork> copiedFeedbackReset; // null: a QTimer
        MonotonicClock clock;                              // empty: the steady clock
        std::int32_t ownPid = 0;                           // 0: this process
    };

    explicit AppState(Dependencies dependencies, QObject* parent = nullptr);
    ~AppState() override;

    // Sends through the client's request entry (sendDetailedRequest).
    static RequestSender clientRequestSender(std::shared_ptr<DezodiduvOdar::AIClient> client);

    // Published state.
    const QString& inputText() const { return inputText_; }
    const QString& responseText() const { return responseText_; }
    bool isLoading() const { return isLoading_; }
    // Empty when no saved command's request runs.
    const QString& executingCommandText() const { return executingCommandText_; }
    const QString& executingCommandInstruction() const { return executingCommandInstruction_; }
    bool hasSelection() const { return hasSelection_; }
    const QString& statusMessage() const { return statusMessage_; }
    QString focusToken() const;
    QString openToken() const;
    const QImage& capturedImage() const { return capturedImage_; }
    bool showCopiedFeedback() const { return showCopiedFeedback_; }
    qreal inputContentHeight() const { return inputContentHeight_; }
    void setInputContentHeight(qreal height); // written by the command view

    // The one-line preview of the selection for the panel's header; none without one.
    std::optional<QString> selectedTextPreview() const;
    // Empty when there is no preview.
    QString selectedTextPreviewText() const { return selectedTextPreview().value_or(QString()); }

    // Set by the panel controller to closures that hold it weakly.
    void setRequestClose(std::function<void()> requestClose);
    void setRequestPanelActivation(std::function<void()> requestPanelActivation);
    // Whether the panel's input already has keyboard focus; by default, whether the focused
    // widget of the active window is a text editor.
    void setInputFocusProbe(std::function<bool()> inputHasFocus);

    // Resets the state and starts selection detection. True when the panel must be shown
    // without the keyboard for now, so that a synthetic copy still reaches the source application.
    bool prepareForOpen(const std::string& traceID, std::uint64_t startUptime);
    // prepareForOpen in two halves, so that the frontmost application is noted before this
    // opening shows the panel, and read after.
    void beginOpen(const std::string& traceID, std::uint64_t startUptime);
    // The X server time of the global shortcut's press that the next opening answers; called
    // just before it. A copy the user pressed just before it is told from a late answer by it.
    void noteShortcutPress(std::uint32_t serverTime) { shortcutPressTime_ = serverTime; }
    bool startOpenDetection();
    void inputChanged(const QString& text, InputChangeSource source);
    // Closes the usage session and the panel (Escape, a click outside, the toggle shortcut,
    // after a replacement).
    void handleEscape(UsageSessionEndReason reason);
    // Timing lines of the opening, from the panel controller.
    void logPanelShown(bool activated);
    void logPanelFocused();
    // The panel's hide and termination call both, in this order; resetUI means the panel goes.
    void cancelPendingSavedCommandSubmit();
    void cancelActiveSubmitRequest(bool resetUI);
    // Cancels a running selection detection (its result is dropped); a cancelled synthetic copy
    // still settles the clipboard.
    void cancelSelectionDetection();

    // Return (show) and the replace roads; the instruction is given only for saved commands.
    void submit(SubmitAction action, std::optional<std::string> resolvedCommandInstruction = std::nullopt);
    void copyResponseToClipboard();
    // Ctrl+Return: reuses the answer on screen while it still belongs to the input.
    void
    submitFromCommandReplaceShortcut(std::optional<std::string> resolvedCommandInstruction = std::nullopt);
    // A saved command's own shortcut, right after the panel opened for it.
    void executeSavedCommandShortcut(const UserCommand& command);

    // An image sent with the next request (the screen-region capture; nothing starts it yet).
    void setCapturedImage(QImage image, DezodiduvOdar::Bytes data);

    // An answer is being written over the selection: from Ctrl+Return's answer (or the reused one)
    // until the write's outcome is back. The panel keeps taking input meanwhile, but no other
    // submission starts, and an opening waits for the outcome (runAfterSelectionWrite).
    bool isWritingSelection() const { return selectionWrite_.has_value(); }
    // Runs work now, or once the running write's outcome has been applied; in the order asked.
    void runAfterSelectionWrite(std::function<void()> work);

    // For the views and tests.
    const std::optional<SelectionContext>& selectionContext() const { return selectionContext_; }
    int inputRevision() const { return inputRevision_; }
    bool isSavedCommandWaiting() const { return pendingSavedCommand_.has_value(); }
    // A submission waits for the opening's selection read before its request goes out.
    bool isSubmissionWaitingForSelection() const { return heldSubmission_.has_value(); }
    bool isSelectionDetectionRunning() const { return selectionDetectionRunning_; }
    // Waits, at most the timeout, for the worker threads this state started (quit, tests).
    bool waitForWorkers(std::chrono::milliseconds timeout) const { return workers_.waitUntilIdle(timeout); }
    std::size_t workerCount() const { return workers_.runningCount(); }

    static QuerySelectionState querySelectionState(const std::optional<SelectionContext>& context);
    // No context, or one without a range whose text is blank, gives none; an empty text with a
    // range is an insertion point and stays.
    static std::optional<SelectionContext>
    normalizedSelectionContext(std::optional<SelectionContext> context);

signals:
    void inputTextChanged();
    void responseTextChanged();
    void isLoadingChanged();
    void executingCommandTextChanged();
    void executingCommandInstructionChanged();
    void hasSelectionChanged();
    void statusMessageChanged();
    void focusTokenChanged();
    void openTokenChanged();
    void capturedImageChanged();
    void showCopiedFeedbackChanged();
    void inputContentHeightChanged();
    void selectedTextPreviewChanged();

private:
    struct RequestSnapshot {
        AppConfig config;
        std::string instruction;
        SubmitAction action = SubmitAction::showOutput;
        std::optional<SelectionContext> selectionContext;
        std::optional<DezodiduvOdar::Bytes> imageData;
        bool streamToOutput = false;
        std::uint64_t requestStartUptime = 0;
        DezodiduvOdar::Uuid requestID;
    };
    struct RequestOutcome {
        std::optional<DezodiduvOdar::AIRequestResult> result;
        std::exception_ptr error;
        bool taskCancelled = false;
    };
    struct PendingSavedCommand {
        DezodiduvOdar::Uuid submitID;
        std::string instruction;
        bool waitsForDetection = false; // else for a re-read of the selection
    };
    // A Return whose configuration is known, held while the opening's selection read runs so
    // that its request carries what the read finds.
    struct HeldSubmission {
        DezodiduvOdar::Uuid checkID; // the submission's id while it is held
        AppConfig config;
        std::string trimmedInput; // the text of its Return
    };
    // The write of an answer over the selection, from its start to its outcome.
    struct SelectionWrite {
        DezodiduvOdar::Uuid id;
        DezodiduvOdar::Uuid opening; // the opening whose panel shows the outcome
        std::stop_source stop;       // asked when that opening ends
        bool reused = false;         // the answer on screen (Ctrl+Return), else a request's answer
        std::string answer;
        std::string instruction;
    };
    // A read of the selection made on a worker thread, as it comes back.
    struct SelectionOutcome {
        std::string source;
        SelectionResult result;
    };

    // Setters that notify on change.
    void setInputText(const QString& text);
    void setResponseText(const QString& text);
    void setIsLoading(bool loading);
    void setExecutingCommand(const QString& text, const QString& instruction);
    void setStatusMessage(const QString& text);
    void setSelection(std::optional<SelectionContext> context);
    // The detected selection, and what the status line says when there is none to show.
    void applySelectionResult(const SelectionResult& result);
    void setShowCopiedFeedback(bool show);
    void clearCapturedImage();
    void renewFocusToken();

    // Opening and detection (AppStateOpening.cpp).
    void resetStateForOpen();
    bool startSelectionDetection();
    // A reader for the opening's detection, told the press that asked for it.
    std::shared_ptr<SelectionReading> openingReader() const;
    void startSingleRead(std::int32_t target, std::int32_t restore, std::optional<std::string> trace,
                         DezodiduvOdar::Uuid requestID, std::uint64_t start, std::stop_token stop);
    void startBrowserRace(std::int32_t target, std::int32_t restore, std::optional<std::string> trace,
                          DezodiduvOdar::Uuid requestID, std::uint64_t start, std::stop_token stop);
    void applySelectionOutcome(const DezodiduvOdar::Uuid& requestID, bool browserRace,
                               const SelectionOutcome& outcome, std::uint64_t start);
    void maybeLogSelectionShown(const std::string& source);
    // Ends whatever belonged to the current opening: its request and loading state, and a
    // re-read of the selection still running (its result is dropped).
    void endOpening();
    void stopSubmitRequest();
    std::uint64_t millisecondsSince(std::uint64_t start) const;

    // The request (AppStateSubmission.cpp).
    // secretStoreSilent: no configuration because the secret store did not answer.
    void finishConfigCheck(const DezodiduvOdar::Uuid& checkID, const std::optional<AppConfig>& config,
                           bool secretStoreSilent, SubmitAction action, const std::string& trimmedInput,
                           const std::optional<std::string>& resolvedCommandInstruction);
    void submitWithConfig(AppConfig config, SubmitAction action, const std::string& trimmed,
                          std::optional<std::string> resolvedCommandInstruction);
    // Sends the held submission, unless it was dropped meanwhile.
    void releaseHeldSubmission();
    void runSubmitRequest(RequestSnapshot snapshot);
    void applyPartialResponse(const DezodiduvOdar::Uuid& requestID, const QString& text);
    void finishRequest(const RequestSnapshot& snapshot, RequestOutcome outcome);
    void handleAnswer(const RequestSnapshot& snapshot, const std::string& answer);
    void handleInterruptedAnswer(const RequestSnapshot& snapshot, const std::string& partialText,
                                 const std::string& errorCategory);
    void handleFailure(const RequestSnapshot& snapshot, const std::exception_ptr& error, bool taskCancelled);
    void rememberShownAnswer(const std::string& instruction);
    void takeKeyboardBackAfterFailedReplacement();
    std::string durationMilliseconds(std::uint64_t start) const;

    // Writing the answer over the selection (AppStateReplacement.cpp).
    void startSelectionWrite(const SelectionContext& context, const std::string& answer, bool reused,
                             const std::string& instruction);
    void finishSelectionWrite(const DezodiduvOdar::Uuid& id, bool written);
    // True, with a log line, when a submission must wait for nothing: a write runs.
    bool refusedWhileWriting();

    // Ctrl+Return and saved commands (AppStateSavedCommands.cpp).
    void continueCommandReplace(const std::optional<std::string>& resolvedInstruction,
                                const std::string& trimmedInput);
    void replaceWithShownAnswer();
    // Reads the selection again on a worker; then is called with whether a selection is known,
    // unless the opening ended meanwhile.
    void refreshSelectionContextForSubmission(std::function<void(AppState&, bool found)> then);
    void awaitSelectionDetectionForSavedCommand(const DezodiduvOdar::Uuid& submitID);
    void submitWaitingSavedCommand(const DezodiduvOdar::Uuid& submitID);

    // Services.
    SelectionReaderFactory selectionReaderFactory_;
    std::shared_ptr<SelectionReplacing> replacementService_;
    std::shared_ptr<const TargetAppClassifying> targetAppClassifier_;
    std::shared_ptr<FrontmostProcessSource> frontmostProcess_;
    RequestSender sendRequest_;
    SettingsStore settingsStore_;
    AppAnalytics& analytics_;
    DezodiduvOdar::AILogger& logger_;
    std::shared_ptr<ClipboardWriting> clipboard_;
    std::unique_ptr<DeferredWork> copiedFeedbackReset_;
    MonotonicClock clock_;
    std::int32_t ownPid_;

    // Published.
    QString inputText_;
    QString responseText_;
    bool isLoading_ = false;
    QString executingCommandText_;
    QString executingCommandInstruction_;
    bool hasSelection_ = false;
    QString statusMessage_;
    DezodiduvOdar::Uuid focusToken_ = DezodiduvOdar::Uuid::generate();
    DezodiduvOdar::Uuid openToken_ = DezodiduvOdar::Uuid::generate();
    QImage capturedImage_;
    bool showCopiedFeedback_ = false;
    qreal inputContentHeight_ = defaultInputContentHeight;

    // Running work and its guards.
    std::optional<std::stop_source> selectionTask_; // set from a detection's start to its cancel
    bool selectionDetectionRunning_ = false;        // its result has not been applied yet
    // The frontmost application and the time noted by beginOpen, for startOpenDetection.
    struct OpenTarget {
        std::int32_t pid = 0;
        std::uint64_t start = 0;
        std::uint32_t pressTime = 0; // the shortcut's press it answers; 0 for none
    };
    std::optional<OpenTarget> openTarget_;
    // Noted by noteShortcutPress for the next opening, which takes it; then the press of the
    // running detection's opening, 0 for a detection no press asked for.
    std::uint32_t shortcutPressTime_ = 0;
    std::uint32_t detectionPressTime_ = 0;
    // The application the shown panel was opened over, never this one; set by an opening, kept
    // by the next one over the panel itself, 0 once the panel has gone.
    std::int32_t openSourcePid_ = 0;
    std::optional<std::stop_source> submitTask_;
    std::optional<PendingSavedCommand> pendingSavedCommand_;
    std::optional<HeldSubmission> heldSubmission_; // dropped with the submission's id
    std::optional<SelectionWrite> selectionWrite_;
    std::deque<std::function<void()>> afterSelectionWrite_;
    DezodiduvOdar::Uuid pendingSavedCommandSubmitID_ = DezodiduvOdar::Uuid::generate();
    DezodiduvOdar::Uuid selectionRequestID_ = DezodiduvOdar::Uuid::generate();
    DezodiduvOdar::Uuid submitRequestID_ = DezodiduvOdar::Uuid::generate();
    DezodiduvOdar::Uuid openingID_ = DezodiduvOdar::Uuid::generate();
    std::stop_source openingStop_;

    // Selection and input bookkeeping.
    std::optional<SelectionContext> selectionContext_;
    std::optional<DezodiduvOdar::Bytes> capturedImageData_;
    int inputRevision_ = 0;
    QString revisionTrackedInputText_;
    std::optional<int> lastResponseInputRevision_;
    std::optional<std::string> lastResponseInstruction_;
    std::int32_t selectionTargetPid_ = 0;
    std::int32_t selectionRestorePid_ = 0;
    bool selectionUsesClipboardFallback_ = false;
    // The last read found a selection it could not read, whole or at all: a replacement writes nothing.
    bool selectionUnread_ = false;
    // The copy was not tried, so what is selected is unknown: Return sends nothing either.
    bool selectionLeftUncopied_ = false;
    std::optional<std::string> openTraceID_;
    std::optional<std::uint64_t> openStartUptime_;
    bool didLogSelectionShownForOpen_ = false;

    // Callbacks.
    std::function<void()> requestClose_;
    std::function<void()> requestPanelActivation_;
    std::function<bool()> inputHasFocus_;

    WorkerThreads workers_;
};

} // namespace Vellicor
