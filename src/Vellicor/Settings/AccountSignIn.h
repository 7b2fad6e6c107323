#pragma once

#include "DezodiduvOdar/AIProvider.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "Vellicor/CommandBar/WorkerThreads.h"
#include "Vellicor/Settings/SettingsStore.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace Vellicor {

class AppAnalytics;

// Runs the ChatGPT-account sign-ins that the Settings window and the setup window start, apart
// from any view: a sign-in goes on when its tab or window is gone, and when it succeeds the
// provider still becomes the current provider ("ai_provider_current", "Provider.selected" when
// it changed) and "Provider.configured" is still sent with the location of the view that
// started it. Views follow progress() and finished() while they live.
//
// Lives on the main thread for the life of the process (shared()) or of a test; the sign-in
// itself runs on a worker thread, and its progress texts and outcome come back through the
// event loop. At most one sign-in per provider runs from here; the sign-in manager refuses a
// second one anywhere in the process at once.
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

    // Cancels the provider's running sign-in, if any, and starts a new one. location is
    // "preferences" or "onboarding".
    void start(const DezodiduvOdar::AIProvider& provider, const std::string& location);
    // Asks the provider's sign-in to end; finished() reports it as cancelled.
    void cancel(const std::string& providerID);
    bool isRunning(const std::string& providerID) const;

    // From memory, never waiting: the account's e-mail, else its id, else "Connected"; none
    // without a session (or while the secret store has not answered yet).
    std::optional<std::string> connectionSummary() const;
    bool hasStoredSession() const;
    // Cancels a running sign-in of the provider and deletes the stored session.
    void disconnect(const std::string& providerID);

    // Waits until no sign-in thread runs any more (tests).
    bool waitUntilIdle(std::chrono::milliseconds timeout) const { return workers_.waitUntilIdle(timeout); }

signals:
    void progress(const QString& providerID, const QString& text);
    // message: "Sign-in canceled." or the failure's description; empty on success.
    void finished(const QString& providerID, Vellicor::AccountSignIn::Outcome outcome,
                  const QString& message);

private:
    struct Attempt {
        std::uint64_t id = 0;
        std::stop_source stop;
        std::string location;
    };

    void complete(const std::string& providerID, std::uint64_t attemptID, Outcome outcome,
                  const std::string& message);

    std::shared_ptr<DezodiduvOdar::OpenAIProPlusAuthManager> manager_;
    SettingsStore settings_;
    AppAnalytics& analytics_;
    Authorize authorize_;
    std::map<std::string, Attempt> attempts_;
    std::uint64_t nextAttempt_ = 1;
    WorkerThreads workers_;
};

} // namespace Vellicor
