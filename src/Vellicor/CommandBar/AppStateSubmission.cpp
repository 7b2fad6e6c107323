// Submitting a request, streaming its answer, showing or replacing, copying.

#include "DezodiduvOdar/AIClient.h"
#include "DezodiduvOdar/Error.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "Platform/Threads/QueuedCall.h"
#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/CommandBar/AppStateText.h"

#include <atomic>
#include <stdexcept>

namespace Vellicor {

using DezodiduvOdar::AIClientError;
using DezodiduvOdar::OpenAIProPlusAuthError;
using DezodiduvOdar::Uuid;

namespace {

// Analytics category of an answer the client marked as cut off.
constexpr const char* interruptedCategory = "interrupted";

const char* text(bool value) {
    return value ? "true" : "false";
}

// What the status line says about a failed request.
std::string statusText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AIClientError& failure) {
        return boundedText(failure.userFacingMessage(), AppState::maximumErrorTextLength);
    } catch (const OpenAIProPlusAuthError& failure) {
        return boundedText(failure.userFacingMessage(), AppState::maximumErrorTextLength);
    } catch (const Platform::HttpError& failure) {
        if (auto words = DezodiduvOdar::transportFailureMessage(failure)) {
            return *words;
        }
        return "Request failed: " +
               boundedText(DezodiduvOdar::describe(failure), AppState::maximumErrorTextLength);
    } catch (const std::exception& failure) {
        return "Request failed: " +
               boundedText(DezodiduvOdar::describe(failure), AppState::maximumErrorTextLength);
    } catch (...) {
        return "Request failed: unknown error";
    }
}

// What the log says about a failed request. A body that could not be decoded came with a success
// status and may hold an answer: its text stays out of the log.
std::string loggedDescription(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AIClientError& failure) {
        if (failure.kind() == AIClientError::Kind::decodingFailed) {
            return "Failed to decode response.";
        }
        return boundedText(failure.description(), AppState::maximumErrorTextLength);
    } catch (const std::exception& failure) {
        return boundedText(DezodiduvOdar::describe(failure), AppState::maximumErrorTextLength);
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

void AppState::submit(SubmitAction action, std::optional<std::string> resolvedCommandInstruction) {
    if (refusedWhileWriting()) {
        return; // no second read or write over the one running
    }
    if (!resolvedCommandInstruction) {
        cancelPendingSavedCommandSubmit();
    }
    std::string trimmed = trimmedText(inputText_.toStdString());
    if (trimmed.empty()) {
        return;
    }
    // The configuration comes from what the secret store holds now, never from memory: a key
    // may have been stored, replaced or removed by another program since it was last read. The
    // store is asked on a worker; the request starts when its answer is back.
    cancelActiveSubmitRequest(false);
    settingsStore_.noteUserAction(); // a Return: a store that refused may be asked once more
    const Uuid checkID = Uuid::generate();
    submitRequestID_ = checkID;
    submitTask_ = std::stop_source();
    setIsLoading(true);
    setStatusMessage({});
    QPointer<AppState> guard(this);
    auto finish = [guard, checkID, action, trimmed, resolved = std::move(resolvedCommandInstruction)](
                      std::optional<AppConfig> config, bool secretStoreSilent) {
        Platform::postToGuiThread(guard, [checkID, action, trimmed, resolved, config = std::move(config),
                                          secretStoreSilent](AppState& state) {
            state.finishConfigCheck(checkID, config, secretStoreSilent, action, trimmed, resolved);
        });
    };
    if (!workers_.start("vellicor-config", [store = settingsStore_, finish]() mutable {
            auto lookup = store.loadConfig();
            finish(std::move(lookup.config), lookup.secretStoreSilent);
        })) {
        finish(std::nullopt, false);
    }
}

void AppState::finishConfigCheck(const Uuid& checkID, const std::optional<AppConfig>& config,
                                 bool secretStoreSilent, SubmitAction action, const std::string& trimmedInput,
                                 const std::optional<std::string>& resolvedCommandInstruction) {
    if (submitRequestID_ != checkID) {
        return; // cancelled, closed or superseded meanwhile
    }
    const bool typedReturn = action == SubmitAction::showOutput && !resolvedCommandInstruction;
    if (config && typedReturn && selectionDetectionRunning_ && !selectionContext_) {
        // Return came before the opening's read of the selection ended: the request waits for
        // what it finds, as a saved command does, with no time limit beyond the read's own. The
        // panel shows it loading meanwhile. (The replace roads read the selection themselves.)
        logger_.info("Request waiting for selection detection before submission.");
        heldSubmission_ = HeldSubmission{checkID, *config, trimmedInput};
        return;
    }
    setIsLoading(false);
    submitTask_.reset();
    if (!config) {
        // A locked keyring is not a missing key: the user is sent to the store, not to Settings.
        setStatusMessage(secretStoreSilent ? SettingsStore::secretStoreSilentMessage : noProviderMessage);
        return;
    }
    submitWithConfig(*config, action, trimmedInput, resolvedCommandInstruction);
}

void AppState::releaseHeldSubmission() {
    if (!heldSubmission_) {
        return;
    }
    HeldSubmission held = std::move(*heldSubmission_);
    heldSubmission_.reset();
    if (submitRequestID_ != held.checkID) {
        return; // dropped by Escape, the panel's hide, a new opening or another submission
    }
    setIsLoading(false);
    submitTask_.reset();
    submitWithConfig(std::move(held.config), SubmitAction::showOutput, held.trimmedInput, std::nullopt);
}

void AppState::submitWithConfig(AppConfig config, SubmitAction action, const std::string& trimmed,
                                std::optional<std::string> resolvedCommandInstruction) {
    if (selectionUnread_ && !selectionContext_) {
        // The target shows a selection that could not be read (or copied): sent alone, the
        // instruction would be answered as if nothing were selected, and that answer written over it.
        logger_.info("Request not sent: the selection could not be read.");
        setStatusMessage(selectionLeftUncopied_ ? clipboardLeftAloneMessage : selectionUnreadMessage);
        return;
    }
    std::string instruction;
    bool usesSavedCommand = true;
    if (resolvedCommandInstruction) {
        instruction = std::move(*resolvedCommandInstruction);
    } else if (auto resolved = settingsStore_.resolveCommand(trimmed)) {
        instruction = std::move(*resolved);
    } else {
        instruction = trimmed;
        usesSavedCommand = false;
    }

    cancelActiveSubmitRequest(false);
    Uuid requestID = Uuid::generate();
    submitRequestID_ = requestID;

    setIsLoading(true);
    setExecutingCommand(usesSavedCommand ? QString::fromStdString(trimmed) : QString(),
                        usesSavedCommand ? QString::fromStdString(instruction) : QString());
    setStatusMessage({});
    setResponseText({});
    lastResponseInputRevision_.reset();
    lastResponseInstruction_.reset();

    logger_.info("Request submitted.");

    RequestSnapshot snapshot;
    snapshot.config = std::move(config);
    snapshot.instruction = std::move(instruction);
    snapshot.action = action;
    snapshot.selectionContext = selectionContext_;
    snapshot.imageData = capturedImageData_;
    snapshot.streamToOutput = action == SubmitAction::showOutput;
    snapshot.requestStartUptime = clock_();
    snapshot.requestID = requestID;

    QuerySelectionState selectionState = querySelectionState(snapshot.selectionContext);
    analytics_.incrementUsageSessionQueryCount();
    analytics_.signal("Query.submitted", {
                                             {"providerID", snapshot.config.providerID},
                                             {"model", snapshot.config.model},
                                             {"action", std::string(analyticsValue(action))},
                                             {"selectionState", std::string(rawValue(selectionState))},
                                             {"hasImageContext", text(snapshot.imageData.has_value())},
                                             {"usesSavedCommand", text(usesSavedCommand)},
                                         });

    runSubmitRequest(std::move(snapshot));
}

void AppState::runSubmitRequest(RequestSnapshot snapshot) {
    std::stop_source stop;
    submitTask_ = stop;
    QPointer<AppState> guard(this);

    DezodiduvOdar::PartialResponseHandler onPartialResponse;
    if (snapshot.streamToOutput) {
        // Runs on the worker, in order. The throttle drops texts before they are copied; of the
        // texts posted, the main thread shows one only while no newer one is on its way, so a
        // busy main thread never works through a backlog.
        auto latestPosted = std::make_shared<std::atomic<std::uint64_t>>(0);
        onPartialResponse = [guard, clock = clock_, latestPosted, requestID = snapshot.requestID,
                             lastShown = std::optional<std::uint64_t>(),
                             posted = std::uint64_t(0)](std::string_view accumulated) mutable {
            std::uint64_t now = clock();
            if (lastShown && now >= *lastShown && now - *lastShown < partialResponseInterval) {
                return; // dropped, never delayed: a later call carries a longer text
            }
            lastShown = now;
            std::uint64_t number = ++posted;
            latestPosted->store(number);
            Platform::postToGuiThread(
                guard,
                [requestID, number, latestPosted,
                 text = QString::fromUtf8(accumulated.data(), static_cast<qsizetype>(accumulated.size()))](
                    AppState& state) {
                    if (latestPosted->load() == number) {
                        state.applyPartialResponse(requestID, text);
                    }
                });
        };
    }

    auto shared = std::make_shared<const RequestSnapshot>(std::move(snapshot));
    bool started = workers_.start("vellicor-request", [guard, sender = sendRequest_, shared,
                                                       onPartialResponse, token = stop.get_token()] {
        const RequestSnapshot& snapshot = *shared;
        RequestOutcome outcome;
        try {
            std::optional<std::string> selectedText;
            if (snapshot.selectionContext) {
                selectedText = snapshot.selectionContext->selectedText;
            }
            outcome.result =
                sender(snapshot.config.providerID, snapshot.requestID, snapshot.config.model,
                       snapshot.config.apiKey, snapshot.instruction, selectedText, snapshot.imageData,
                       snapshot.config.thinkingLevel, onPartialResponse, token);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        outcome.taskCancelled = token.stop_requested();
        Platform::postToGuiThread(guard, [shared, outcome = std::move(outcome)](AppState& state) {
            state.finishRequest(*shared, outcome);
        });
    });
    if (!started) {
        RequestOutcome outcome;
        outcome.error =
            std::make_exception_ptr(std::runtime_error("No thread could be started for the request."));
        Platform::postToGuiThread(
            guard, [shared, outcome](AppState& state) { state.finishRequest(*shared, outcome); });
    }
}

void AppState::applyPartialResponse(const Uuid& requestID, const QString& text) {
    if (submitRequestID_ == requestID) {
        setResponseText(text);
    }
}

void AppState::finishRequest(const RequestSnapshot& snapshot, RequestOutcome outcome) {
    if (submitRequestID_ != snapshot.requestID) {
        return; // superseded or cancelled: no state, log line or signal
    }
    if (outcome.error) {
        handleFailure(snapshot, outcome.error, outcome.taskCancelled);
    } else if (outcome.result->interrupted) {
        handleInterruptedAnswer(snapshot, outcome.result->outputText, interruptedCategory);
    } else {
        handleAnswer(snapshot, outcome.result->outputText);
    }
    // A successful replacement closed the panel and renewed the id: nothing left to clean up. A
    // write still running keeps the loading state until its outcome.
    if (submitRequestID_ == snapshot.requestID && !selectionWrite_) {
        setIsLoading(false);
        setExecutingCommand({}, {});
        submitTask_.reset();
    }
}

void AppState::handleAnswer(const RequestSnapshot& snapshot, const std::string& answer) {
    if (snapshot.imageData) {
        clearCapturedImage();
    }
    std::string hadImageContext = text(snapshot.imageData.has_value());
    std::string duration = durationMilliseconds(snapshot.requestStartUptime);

    if (snapshot.action == SubmitAction::replaceSelection && snapshot.selectionContext) {
        logger_.info("Selection replacement received.");
        analytics_.signal("Query.succeeded", {
                                                 {"providerID", snapshot.config.providerID},
                                                 {"action", std::string(analyticsValue(snapshot.action))},
                                                 {"hadSelectionContext", "true"},
                                                 {"hadImageContext", hadImageContext},
                                                 {"durationMilliseconds", duration},
                                             });
        analytics_.signal("Selection.replaceAttempted", {{"reusedExistingResponse", "false"}});
        startSelectionWrite(*snapshot.selectionContext, answer, false, snapshot.instruction);
        return;
    }

    logger_.info("Response received.");
    analytics_.signal("Query.succeeded",
                      {
                          {"providerID", snapshot.config.providerID},
                          {"action", std::string(analyticsValue(snapshot.action))},
                          {"hadSelectionContext", text(snapshot.selectionContext.has_value())},
                          {"hadImageContext", hadImageContext},
                          {"durationMilliseconds", duration},
                      });
    setResponseText(QString::fromStdString(answer));
    rememberShownAnswer(snapshot.instruction);
    if (snapshot.action == SubmitAction::replaceSelection && selectionUnread_) {
        setStatusMessage(selectionUnreadMessage); // shown, not written
    }
}

// A cut-off answer stays readable but is a failed query: it is never written over the selection
// and never reused by Ctrl+Return (the answer bookkeeping stays clear).
void AppState::handleInterruptedAnswer(const RequestSnapshot& snapshot, const std::string& partialText,
                                       const std::string& errorCategory) {
    if (snapshot.imageData) {
        clearCapturedImage();
    }
    logger_.info("Stream interrupted; keeping partial response.");
    analytics_.signal("Query.failed",
                      {
                          {"providerID", snapshot.config.providerID},
                          {"action", std::string(analyticsValue(snapshot.action))},
                          {"errorCategory", errorCategory},
                          {"durationMilliseconds", durationMilliseconds(snapshot.requestStartUptime)},
                      });
    if (!partialText.empty()) {
        setResponseText(QString::fromStdString(partialText));
    }
    setStatusMessage(interruptedMessage);
}

void AppState::handleFailure(const RequestSnapshot& snapshot, const std::exception_ptr& error,
                             bool taskCancelled) {
    if (taskCancelled || DezodiduvOdar::AIClient::isCancellation(error)) {
        logger_.info("Request canceled."); // a partial answer on screen stays
        return;
    }
    if (snapshot.imageData) {
        clearCapturedImage();
    }
    std::string category = AppAnalytics::errorCategory(error);
    if (snapshot.streamToOutput && !trimmedText(responseText_.toStdString()).empty()) {
        handleInterruptedAnswer(snapshot, {}, category);
        return;
    }
    logger_.error("Request failed. (" + loggedDescription(error) + ")");
    analytics_.signal("Query.failed",
                      {
                          {"providerID", snapshot.config.providerID},
                          {"action", std::string(analyticsValue(snapshot.action))},
                          {"errorCategory", category},
                          {"durationMilliseconds", durationMilliseconds(snapshot.requestStartUptime)},
                      });
    setStatusMessage(QString::fromStdString(statusText(error)));
}

// The paste road may have brought the target to the front before it gave up, leaving the
// keyboard there; the answer stays in the panel to be copied or replaced again, so the panel
// takes the keyboard back. Qt may not have seen the focus go yet: it is asked every time.
void AppState::takeKeyboardBackAfterFailedReplacement() {
    if (requestPanelActivation_) {
        requestPanelActivation_();
    }
    renewFocusToken();
}

void AppState::rememberShownAnswer(const std::string& instruction) {
    lastResponseInputRevision_ = inputRevision_;
    lastResponseInstruction_ = instruction;
}

std::string AppState::durationMilliseconds(std::uint64_t start) const {
    return std::to_string(millisecondsSince(start));
}

void AppState::copyResponseToClipboard() {
    if (responseText_.isEmpty()) {
        return;
    }
    clipboard_->writeText(responseText_.toStdString());
    analytics_.signal("Response.copied");
    setShowCopiedFeedback(true);
    // A second copy within the period restarts it.
    copiedFeedbackReset_->schedule(copiedFeedbackDuration, [this] { setShowCopiedFeedback(false); });
}

} // namespace Vellicor
