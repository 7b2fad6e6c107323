/*
 * Runs interactive account sign-ins and disconnects on worker threads and reports them on the GUI
 * thread through signals. start keeps one Attempt per provider ID, with an increasing attempt ID
 * and its own stop source. Progress and outcomes from the worker are posted back and dropped
 * unless the map still holds that attempt ID. disconnectAccount stops and forgets the provider's
 * attempt, counts pending disconnects, and reports whether the store removed the session. A
 * successful sign-in makes the provider the current one in settings.
 */
#include "Vellicor/Settings/AccountSignIn.h"

#include "DezodiduvOdar/Error.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "Platform/Threads/QueuedCall.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"

#include <QPointer>

namespace Vellicor {

namespace {
constexpr const char* canceledText = "Sign-in canceled.";
}

// Made on the first call and never deleted.
AccountSignIn& AccountSignIn::shared() {
    static auto* signIn = new AccountSignIn(DezodiduvOdar::OpenAIProPlusAuthManager::shared(),
                                            SettingsStore(), AppAnalytics::shared());
    return *signIn;
}

AccountSignIn::AccountSignIn(std::shared_ptr<DezodiduvOdar::OpenAIProPlusAuthManager> manager,
                             SettingsStore settings, AppAnalytics& analytics, Authorize authorize,
                             QObject* parent)
    : QObject(parent), manager_(std::move(manager)), settings_(std::move(settings)), analytics_(analytics),
      authorize_(std::move(authorize)) {
    // Registered so that Outcome can be carried by queued signal connections.
    qRegisterMetaType<Vellicor::AccountSignIn::Outcome>();
    if (!authorize_ && manager_) {
        // The lambda captures its own shared_ptr copy, so the manager stays alive for as long as a
        // worker runs it.
        authorize_ = [manager = manager_](const ProgressHandler& onProgress, std::stop_token stopToken) {
            manager->authorizeInteractive(onProgress, std::move(stopToken));
        };
    }
}

AccountSignIn::~AccountSignIn() {
    for (auto& [id, attempt] : attempts_) {
        // This only requests a stop; workers still running post their outcomes through a QPointer
        // to this object.
        attempt.stop.request_stop();
    }
}

std::string AccountSignIn::refusalText() {
    return DezodiduvOdar::OpenAIProPlusAuthError::alreadyAuthorizing().description();
}

std::uint64_t AccountSignIn::start(const DezodiduvOdar::AIProvider& provider, const std::string& location) {
    // Only the OpenAIProPlus OAuth mode signs in here; any other provider gets 0 and no signal is
    // emitted.
    if (provider.authenticationMode() != DezodiduvOdar::ProviderAuthenticationMode::openAIProPlusOAuth) {
        return 0;
    }
    const std::string providerID = provider.id();
    if (isRunning(providerID)) {
        // Cancelling the running one instead would leave the manager busy with it for a moment,
        // so the new one would be refused there too: nothing would run.
        return 0;
    }
    Attempt attempt;
    attempt.id = nextAttempt_++;
    attempt.location = location;
    const std::uint64_t attemptID = attempt.id;
    // The token is taken before the Attempt moves into the map. The worker holds it, and cancel()
    // or disconnectAccount() reach it through the stop source stored in the map.
    std::stop_token stopToken = attempt.stop.get_token();
    attempts_[providerID] = std::move(attempt);

    QPointer<AccountSignIn> weak(this);
    auto post = [weak, providerID, attemptID](Outcome outcome, std::string message) {
        Platform::postToGuiThread(
            weak, [providerID, attemptID, outcome, message = std::move(message)](AccountSignIn& signIn) {
                signIn.complete(providerID, attemptID, outcome, message);
            });
    };
    auto onProgress = [weak, providerID, attemptID](const std::string& text) {
        Platform::postToGuiThread(weak, [providerID, attemptID, text](AccountSignIn& signIn) {
            auto it = signIn.attempts_.find(providerID);
            if (it == signIn.attempts_.end() || it->second.id != attemptID) {
                return; // a disconnected attempt's late text
            }
            it->second.progressText = QString::fromStdString(text);
            emit signIn.progress(QString::fromStdString(providerID), *it->second.progressText);
        });
    };
    // started is emitted before the worker is launched, so a launch that fails still follows
    // started with finished.
    emit started(QString::fromStdString(providerID), attemptID);
    // A copy, so the worker never reads the member.
    Authorize authorize = authorize_;
    const bool launched = workers_.start("account-signin", [authorize, onProgress, post, stopToken] {
        if (!authorize) {
            post(Outcome::failed, DezodiduvOdar::OpenAIProPlusAuthError::notConnected().description());
            return;
        }
        try {
            authorize(onProgress, stopToken);
            post(Outcome::succeeded, {});
        } catch (const DezodiduvOdar::CancellationError&) {
            post(Outcome::cancelled, canceledText);
        } catch (const std::exception& error) {
            // Any error raised once a stop was requested is reported as a cancellation with the
            // fixed text instead of the error's description.
            post(stopToken.stop_requested() ? Outcome::cancelled : Outcome::failed,
                 stopToken.stop_requested() ? std::string(canceledText) : DezodiduvOdar::describe(error));
        }
    });
    if (!launched) {
        // Posted through the same path as the worker's outcome, so complete() matches it by
        // attempt ID and removes the entry.
        post(Outcome::failed, "The sign-in could not be started.");
    }
    return attemptID;
}

// Only requests a stop: the entry, and so isRunning(), stays until complete() receives the
// worker's outcome.
void AccountSignIn::cancel(const std::string& providerID) {
    auto it = attempts_.find(providerID);
    if (it != attempts_.end()) {
        it->second.stop.request_stop();
    }
}

bool AccountSignIn::isRunning(const std::string& providerID) const {
    return attempts_.count(providerID) != 0;
}

std::optional<QString> AccountSignIn::progressText(const std::string& providerID) const {
    auto it = attempts_.find(providerID);
    return it == attempts_.end() ? std::nullopt : it->second.progressText;
}

std::optional<std::string> AccountSignIn::connectionSummary() const {
    return manager_ ? manager_->connectionSummary() : std::nullopt;
}

bool AccountSignIn::hasStoredSession() const {
    return manager_ && manager_->hasStoredSession();
}

void AccountSignIn::disconnectAccount(const std::string& providerID, const std::string& location) {
    auto it = attempts_.find(providerID);
    if (it != attempts_.end()) {
        it->second.stop.request_stop();
        attempts_.erase(it); // its late outcome is dropped
    }
    // Counts overlapping disconnects: two in flight give 2, each end decrements it, and the entry
    // goes away at 0.
    ++disconnecting_[providerID];
    emit disconnecting(QString::fromStdString(providerID));
    QPointer<AccountSignIn> weak(this);
    auto post = [weak, providerID, location](bool removed) {
        Platform::postToGuiThread(weak, [providerID, location, removed](AccountSignIn& signIn) {
            signIn.disconnectEnded(providerID, location, removed);
        });
    };
    // A worker: the removal waits for the store, which may wait for the user at an unlock prompt.
    const bool launched = workers_.start(
        "account-disconnect", [manager = manager_, post] { post(!manager || manager->disconnect()); });
    if (!launched) {
        post(false);
    }
}

void AccountSignIn::disconnectEnded(const std::string& providerID, const std::string& location,
                                    bool removed) {
    if (auto it = disconnecting_.find(providerID); it != disconnecting_.end() && --it->second == 0) {
        disconnecting_.erase(it);
    }
    if (!removed) {
        emit disconnectRefused(QString::fromStdString(providerID));
        return;
    }
    analytics_.signal("Provider.disconnected", {{"providerID", providerID}, {"location", location}});
    emit disconnected(QString::fromStdString(providerID));
}

void AccountSignIn::complete(const std::string& providerID, std::uint64_t attemptID, Outcome outcome,
                             const std::string& message) {
    auto it = attempts_.find(providerID);
    if (it == attempts_.end() || it->second.id != attemptID) {
        return; // replaced by a newer attempt, or disconnected meanwhile
    }
    const std::string location = it->second.location;
    attempts_.erase(it);
    if (outcome == Outcome::succeeded) {
        // Read before the write, so Provider.selected is sent only when the current provider
        // actually changes.
        const std::string previous = settings_.currentProvider().id();
        settings_.defaults().setString(SettingsKeys::currentProvider, providerID);
        if (previous != providerID) {
            analytics_.signal("Provider.selected", {{"providerID", providerID}, {"location", location}});
        }
        // Sent on every successful sign-in, even when the provider was already the current one.
        analytics_.trackProviderConfigured(providerID, location,
                                           DezodiduvOdar::ProviderAuthenticationMode::openAIProPlusOAuth);
    }
    // Emitted for every outcome after the entry is erased, so isRunning() is already false in any
    // handler.
    emit finished(QString::fromStdString(providerID), outcome, QString::fromStdString(message), attemptID);
}

} // namespace Vellicor
