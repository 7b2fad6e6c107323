#pragma once

#include "DezodiduvOdar/AIProvider.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "Vellicor/Settings/SettingsStore.h"
#include "Vellicor/Threads/WorkerThreads.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace Vellicor {

class AppAnalytics;

// The ChatGPT-account sign-ins of the Settings and setup windows, kept apart from any view so a
// sign-in outlives the tab that started it, and the one owner of its progress text. At most one
// per provider runs: every view shows, and can cancel, that one attempt.
//
// Main thread, for the life of the process (shared()) or of a test; the sign-in itself runs on a
// worker and reports through the event loop.
class AccountSignIn final : public QObject {
    Q_OBJECT

public:
    using ProgressHandler = std::function<void(const std::string&)>;
    // Signs in on the calling worker thread, storing the session; throws CancellationError once
    // stopToken fires and the sign-in's own errors otherwise.
    using Authorize = std::function<void(const ProgressHandler&, std::stop_token)>;

    enum class Outcome { succeeded, cancelled, failed };
    Q_ENUM(Outcome)

    // Over the process's sign-in manager, the shared analytics and settings; never destroyed.
    static AccountSignIn& shared();

    // manager answers connectionSummary(), storedSession() and disconnect(); null: none is
    // connected and nothing can be signed in. authorize empty: the manager's browser sign-in.
    AccountSignIn(std::shared_ptr<DezodiduvOdar::OpenAIProPlusAuthManager> manager, SettingsStore settings,
                  AppAnalytics& analytics, Authorize authorize = {}, QObject* parent = nullptr);
    ~AccountSignIn() override;

    // Starts a sign-in of the provider and answers its attempt id (never 0), which started() and
    // finished() carry. 0 when refused: the provider is not the account provider, or one of its
    // sign-ins still runs (refusalText() tells the user). location is "preferences" or
    // "onboarding".
    std::uint64_t start(const DezodiduvOdar::AIProvider& provider, const std::string& location);
    static std::string refusalText();
    // Asks the provider's sign-in to end; finished() reports it as cancelled.
    void cancel(const std::string& providerID);
    bool isRunning(const std::string& providerID) const;
    // The running sign-in's latest progress text (a view made meanwhile shows it too).
    std::optional<QString> progressText(const std::string& providerID) const;

    // From memory, never waiting: the account's e-mail, else its id, else "Connected"; none
    // without a session (or while the secret store has not answered yet).
    std::optional<std::string> connectionSummary() const;
    bool hasStoredSession() const;
    // Cancels a running sign-in of the provider (its outcome is dropped) and removes the stored
    // session on a worker (the store may open an unlock prompt): disconnecting() now, then
    // disconnected() and "Provider.disconnected" (location: "preferences" or "onboarding") once
    // the store removed it, or disconnectRefused() when it did not. Meanwhile the account stays
    // connected.
    void disconnectAccount(const std::string& providerID, const std::string& location);
    bool isDisconnecting(const std::string& providerID) const {
        return disconnecting_.count(providerID) != 0;
    }
    static constexpr const char* disconnectRefusedText =
        "The secret store did not remove the session; it may be locked.";

    // Waits until no sign-in thread runs any more (tests).
    bool waitUntilIdle(std::chrono::milliseconds timeout) const { return workers_.waitUntilIdle(timeout); }

signals:
    void started(const QString& providerID, quint64 attemptID);
    void progress(const QString& providerID, const QString& text);
    // message: "Sign-in canceled." or the failure's description; empty on success.
    void finished(const QString& providerID, Vellicor::AccountSignIn::Outcome outcome, const QString& message,
                  quint64 attemptID);
    void disconnecting(const QString& providerID);
    void disconnected(const QString& providerID);
    void disconnectRefused(const QString& providerID);

private:
    struct Attempt {
        std::uint64_t id = 0;
        std::stop_source stop;
        std::string location;
        std::optional<QString> progressText;
    };

    void complete(const std::string& providerID, std::uint64_t attemptID, Outcome outcome,
                  const std::string& message);
    void disconnectEnded(const std::string& providerID, const std::string& location, bool removed);

    std::shared_ptr<DezodiduvOdar::OpenAIProPlusAuthManager> manager_;
    SettingsStore settings_;
    AppAnalytics& analytics_;
    Authorize authorize_;
    std::map<std::string, Attempt> attempts_;
    std::map<std::string, int> disconnecting_; // by provider: removals still waiting for the store
    std::uint64_t nextAttempt_ = 1;
    WorkerThreads workers_;
};

} // namespace Vellicor
