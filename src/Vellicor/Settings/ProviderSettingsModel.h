#pragma once

#include "DezodiduvOdar/AIProvider.h"
#include "DezodiduvOdar/AIProviderRegistry.h"
#include "DezodiduvOdar/AIRequestTypes.h"
#include "Vellicor/Settings/AccountSignIn.h"
#include "Vellicor/Settings/SettingsStore.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace Vellicor {

class AppAnalytics;

// What a provider editor shows and writes for one provider.
struct ProviderDraft {
    std::string apiKeyDraft;    // as typed, untrimmed
    bool apiKeyEdited = false;  // the user typed in the key field since the draft was built
    std::string modelSelection; // one of the provider's model options, or customModelEntry
    std::string customModel;    // as typed, untrimmed
    std::optional<DezodiduvOdar::ThinkingLevel> thinkingLevel; // none: the model's default
};

// The editing state behind the AI providers tab and the setup window's provider step: one draft
// per provider, the default provider, and the account sign-in as a view shows it. Edits are
// written through at once; a key reaches the secret store only when the user edited it, so a view
// that showed a key while the store was still loading never deletes it.
//
// A key counts as saved only once the secret store took it: until then keyStateText() says that it
// is being saved or that the store did not take it, the field keeps the typed text, and the
// provider counts as lacking its key. An unchanged key is written again only on Return, never
// because the field lost the focus (an unlock prompt takes it).
//
// Made by a view and destroyed with it; main thread only. Keys not yet in memory are read on a
// worker (keyLoaded()), so the view opens at once.
class ProviderSettingsModel final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* customModelEntry = "<Custom model>";
    static constexpr const char* keySavingText = "Saving the key\u2026";
    static constexpr const char* keyRefusedText = "The secret store did not save the key; it may be locked.";

    // location: "preferences" or "onboarding", for the analytics signals.
    ProviderSettingsModel(SettingsStore settings, AppAnalytics& analytics, AccountSignIn& signIn,
                          std::string location, QObject* parent = nullptr);
    ~ProviderSettingsModel() override;

    const DezodiduvOdar::AIProviderRegistry& registry() const { return settings_.registry(); }
    SettingsStore& settings() { return settings_; }
    AccountSignIn& signIn() { return signIn_; }
    AppAnalytics& analytics() { return analytics_; }
    const std::string& location() const { return location_; }

    // Waits until the background key reads of every model have ended (tests, whose secret stores
    // go before the process does).
    static bool waitForKeyReads(std::chrono::milliseconds timeout);

    static std::string selection(const DezodiduvOdar::AIProvider& provider, const std::string& storedModel);

    ProviderDraft draft(const DezodiduvOdar::AIProvider& provider) const;
    // Applies change to the provider's draft and stores the result (no write to the store).
    void updateDraft(const DezodiduvOdar::AIProvider& provider,
                     const std::function<void(ProviderDraft&)>& change);

    // The edits, each written through as the tab does.
    void setApiKey(const DezodiduvOdar::AIProvider& provider, const std::string& text);
    void selectModel(const DezodiduvOdar::AIProvider& provider, const std::string& selection);
    void setCustomModel(const DezodiduvOdar::AIProvider& provider, const std::string& text);
    void setThinkingLevel(const DezodiduvOdar::AIProvider& provider, DezodiduvOdar::ThinkingLevel level);

    // Writes the provider's draft: the key when the user edited it into a text not written yet
    // (trimmed; empty deletes), or with retry (Return) also the same text again; the model
    // (trimmed, also when empty); "Provider.configured" when the provider became usable, also
    // once a key the store was still taking arrives there.
    void saveProvider(const DezodiduvOdar::AIProvider& provider, bool retry = false);
    void saveAll();

    // The store's answer to the provider's last key write: none once it took it (or nothing was
    // written), else keySavingText or keyRefusedText.
    std::optional<QString> keyStateText(const DezodiduvOdar::AIProvider& provider) const;
    bool isCredentialMissing(const DezodiduvOdar::AIProvider& provider) const;
    bool isModelMissing(const DezodiduvOdar::AIProvider& provider) const;
    bool isDisabled(const DezodiduvOdar::AIProvider& provider) const {
        return isCredentialMissing(provider) || isModelMissing(provider);
    }
    QString defaultProviderHelpText(const DezodiduvOdar::AIProvider& provider, bool isDisabled) const;

    // The default provider as the radio marks show it; setting another one stores it and sends
    // "Provider.selected".
    const std::string& currentProviderID() const { return currentProviderID_; }
    void setCurrentProviderID(const std::string& providerID);

    // The account sign-in: the one running attempt, wherever it was started. Its status is this
    // model's notice (the outcome, refusalText() for a start while one runs, or a Disconnect the
    // store refused) until the next start, progress or Disconnect, else the running attempt's
    // progress, which only the sign-in keeps.
    bool isSigningIn(const std::string& providerID) const { return signIn_.isRunning(providerID); }
    bool isDisconnecting(const std::string& providerID) const { return signIn_.isDisconnecting(providerID); }
    std::optional<QString> statusMessage(const std::string& providerID) const;
    // Drops the notices; a running attempt's progress stays.
    void clearNotices();
    void connectAccount(const DezodiduvOdar::AIProvider& provider);
    // The latest sign-in this model started; 0 before the first (or after a refused first).
    std::uint64_t authAttemptID() const { return authAttemptID_; }
    void cancelConnection(const DezodiduvOdar::AIProvider& provider);
    void disconnectAccount(const DezodiduvOdar::AIProvider& provider);

signals:
    // A draft changed by anything but the field that shows it (a loaded key, a model change).
    void draftChanged(const QString& providerID);
    // A key that arrived from the secret store after the view opened.
    void keyLoaded(const QString& providerID);
    // keyStateText() changed: a write was asked, or the store answered one.
    void keyStateChanged(const QString& providerID);
    void currentProviderChanged(const QString& providerID);
    // The account section must be drawn again (status, signing in, connection).
    void accountStateChanged(const QString& providerID);
    // The user's edit wrote a draft to the store (never a key read or a sign-in); rows may change
    // their enabled state.
    void saved(const QString& providerID);

private:
    bool validOnceStored(const DezodiduvOdar::AIProvider& provider);
    void buildDrafts();
    void loadKeysInBackground();
    void applyLoadedKeys(const std::map<std::string, std::string>& keys);
    void writeAnswered(const std::string& account);

    SettingsStore settings_;
    AppAnalytics& analytics_;
    AccountSignIn& signIn_;
    std::string location_;
    std::map<std::string, ProviderDraft> drafts_;
    std::string currentProviderID_;
    std::map<std::string, QString> notices_; // outcome and refusal texts, by provider
    std::uint64_t authAttemptID_ = 0;
    std::map<std::string, std::string> writtenKeys_; // by provider: the trimmed key last written
    std::set<std::string> awaitingConfigured_;       // providers whose key write may make them usable
    std::uint64_t writeObserver_ = 0;
};

} // namespace Vellicor
