#include "Vellicor/Settings/ProviderSettingsModel.h"

#include "DezodiduvOdar/TextUtilities.h"
#include "Platform/Threads/QueuedCall.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Threads/WorkerThreads.h"

#include <QPointer>
#include <algorithm>
#include <utility>

namespace Vellicor {

using DezodiduvOdar::AIProvider;
using DezodiduvOdar::ProviderAuthenticationMode;
using DezodiduvOdar::trimmedText;

namespace {

bool isAccountProvider(const AIProvider& provider) {
    return provider.authenticationMode() == ProviderAuthenticationMode::openAIProPlusOAuth;
}

bool isModelOption(const AIProvider& provider, const std::string& model) {
    const auto options = provider.modelOptions();
    return std::find(options.begin(), options.end(), model) != options.end();
}

// Key reads that must wait for the secret store run here, never on the GUI thread.
WorkerThreads& keyReaders() {
    static auto* workers = new WorkerThreads();
    return *workers;
}

} // namespace

ProviderSettingsModel::ProviderSettingsModel(SettingsStore settings, AppAnalytics& analytics,
                                             AccountSignIn& signIn, std::string location, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), analytics_(analytics), signIn_(signIn),
      location_(std::move(location)), currentProviderID_(settings_.currentProvider().id()) {
    settings_.noteUserAction(); // a window or tab opened: a store that refused may be asked again
    QPointer<ProviderSettingsModel> weak(this);
    writeObserver_ = settings_.keychain()->addWriteObserver([weak](const std::string& account) {
        Platform::postToGuiThread(weak,
                                  [account](ProviderSettingsModel& model) { model.writeAnswered(account); });
    });
    buildDrafts();
    loadKeysInBackground();
    // A start or new progress supersedes the notice; the progress itself stays with the sign-in.
    auto dropNotice = [this](const QString& id) {
        notices_.erase(id.toStdString());
        emit accountStateChanged(id);
    };
    connect(&signIn_, &AccountSignIn::started, this, dropNotice);
    connect(&signIn_, &AccountSignIn::progress, this, dropNotice);
    connect(&signIn_, &AccountSignIn::disconnecting, this, dropNotice);
    connect(&signIn_, &AccountSignIn::disconnected, this, dropNotice);
    // Said under the buttons of every view, as a sign-in's outcome is; the account stays shown as
    // connected and Disconnect can be pressed again.
    connect(&signIn_, &AccountSignIn::disconnectRefused, this, [this](const QString& id) {
        notices_[id.toStdString()] = QString::fromUtf8(AccountSignIn::disconnectRefusedText);
        emit accountStateChanged(id);
    });
    connect(&signIn_, &AccountSignIn::finished, this,
            [this](const QString& id, AccountSignIn::Outcome outcome, const QString& message) {
                const std::string providerID = id.toStdString();
                if (outcome == AccountSignIn::Outcome::succeeded) {
                    notices_.erase(providerID);
                    // Stored and announced by the sign-in itself; the radio follows.
                    currentProviderID_ = providerID;
                    emit currentProviderChanged(id);
                } else {
                    notices_[providerID] = message;
                }
                emit accountStateChanged(id);
            });
}

ProviderSettingsModel::~ProviderSettingsModel() {
    settings_.keychain()->removeWriteObserver(writeObserver_);
}

bool ProviderSettingsModel::waitForKeyReads(std::chrono::milliseconds timeout) {
    return keyReaders().waitUntilIdle(timeout);
}

std::string ProviderSettingsModel::selection(const AIProvider& provider, const std::string& storedModel) {
    std::string trimmed = trimmedText(storedModel);
    if (trimmed.empty()) {
        return provider.defaultModel();
    }
    if (isModelOption(provider, trimmed)) {
        return trimmed;
    }
    return customModelEntry;
}

void ProviderSettingsModel::buildDrafts() {
    for (const auto& provider : registry().providers()) {
        ProviderDraft draft;
        const std::string stored = settings_.model(*provider);
        draft.modelSelection = selection(*provider, stored);
        const std::string trimmed = trimmedText(stored);
        if (!trimmed.empty() && !isModelOption(*provider, trimmed)) {
            draft.customModel = trimmed;
        }
        if (!isAccountProvider(*provider)) {
            // From memory on this thread: a key not loaded yet arrives through keyLoaded(). A key
            // the store has not taken is shown as typed, and is not written again unless edited.
            const auto lastWrite = settings_.lastKeyWrite(*provider);
            if (lastWrite.state != DezodiduvOdar::KeychainCache::WriteState::settled) {
                draft.apiKeyDraft = lastWrite.value.value_or(std::string());
                draft.apiKeyEdited = true;
                writtenKeys_[provider->id()] = draft.apiKeyDraft;
            } else {
                draft.apiKeyDraft = settings_.readApiKey(*provider).value_or(std::string());
            }
        }
        draft.thinkingLevel = settings_.thinkingLevel(*provider, stored);
        drafts_[provider->id()] = std::move(draft);
    }
}

void ProviderSettingsModel::loadKeysInBackground() {
    QPointer<ProviderSettingsModel> weak(this);
    keyReaders().start("provider-keys", [weak, settings = settings_]() mutable {
        std::map<std::string, std::string> keys;
        for (const auto& provider : settings.registry().providers()) {
            if (isAccountProvider(*provider)) {
                // Read for its effect: the session reaches memory, where the account section finds it.
                settings.hasValidConfig(*provider);
            } else if (auto key = settings.readApiKey(*provider)) {
                keys[provider->id()] = *key;
            }
        }
        Platform::postToGuiThread(
            weak, [keys = std::move(keys)](ProviderSettingsModel& model) { model.applyLoadedKeys(keys); });
    });
}

void ProviderSettingsModel::applyLoadedKeys(const std::map<std::string, std::string>& keys) {
    for (const auto& [id, key] : keys) {
        auto it = drafts_.find(id);
        if (it == drafts_.end() || it->second.apiKeyEdited || it->second.apiKeyDraft == key) {
            continue; // what the user typed wins over what the store held
        }
        it->second.apiKeyDraft = key;
        emit keyLoaded(QString::fromStdString(id));
    }
    // Read, not written: nothing is saved (and no provider chosen) here.
    for (const auto& provider : registry().providers()) {
        if (isAccountProvider(*provider)) {
            emit accountStateChanged(QString::fromStdString(provider->id()));
        }
    }
}

ProviderDraft ProviderSettingsModel::draft(const AIProvider& provider) const {
    auto it = drafts_.find(provider.id());
    if (it != drafts_.end()) {
        return it->second;
    }
    ProviderDraft fresh;
    fresh.modelSelection = provider.defaultModel();
    return fresh;
}

void ProviderSettingsModel::updateDraft(const AIProvider& provider,
                                        const std::function<void(ProviderDraft&)>& change) {
    ProviderDraft updated = draft(provider);
    change(updated);
    drafts_[provider.id()] = std::move(updated);
}

void ProviderSettingsModel::setApiKey(const AIProvider& provider, const std::string& text) {
    if (draft(provider).apiKeyDraft == text) {
        return;
    }
    updateDraft(provider, [&](ProviderDraft& d) {
        d.apiKeyDraft = text;
        d.apiKeyEdited = true;
    });
    saveProvider(provider);
}

void ProviderSettingsModel::selectModel(const AIProvider& provider, const std::string& selection) {
    const auto level = settings_.thinkingLevel(provider, selection);
    updateDraft(provider, [&](ProviderDraft& d) {
        d.modelSelection = selection;
        d.thinkingLevel = level;
    });
    saveProvider(provider);
    emit draftChanged(QString::fromStdString(provider.id()));
}

void ProviderSettingsModel::setCustomModel(const AIProvider& provider, const std::string& text) {
    updateDraft(provider, [&](ProviderDraft& d) { d.customModel = text; });
    saveProvider(provider);
}

void ProviderSettingsModel::setThinkingLevel(const AIProvider& provider, DezodiduvOdar::ThinkingLevel level) {
    updateDraft(provider, [&](ProviderDraft& d) { d.thinkingLevel = level; });
    settings_.saveThinkingLevel(level, provider, draft(provider).modelSelection);
}

// Whether the provider is usable once the store has answered the writes asked of it so far. A
// key still on its way counts already: the GUI thread reads memory, where a pending key is
// none, and the next keystroke of a burst must not take the provider for one not set up yet.
bool ProviderSettingsModel::validOnceStored(const AIProvider& provider) {
    const auto lastWrite = settings_.lastKeyWrite(provider);
    if (isAccountProvider(provider) || lastWrite.state != DezodiduvOdar::KeychainCache::WriteState::pending) {
        return settings_.hasValidConfig(provider);
    }
    return !settings_.model(provider).empty() && lastWrite.value && !lastWrite.value->empty();
}

void ProviderSettingsModel::saveProvider(const AIProvider& provider, bool retry) {
    const bool wasValid = validOnceStored(provider);
    const ProviderDraft current = draft(provider);
    bool keyWritten = false;
    if (current.apiKeyEdited && !isAccountProvider(provider)) {
        // Only the user's own change (or Return) is written: a focus lost to the keyring's unlock
        // prompt must not ask the store, and the user, again.
        const std::string key = trimmedText(current.apiKeyDraft);
        auto written = writtenKeys_.find(provider.id());
        if (retry || written == writtenKeys_.end() || written->second != key) {
            writtenKeys_[provider.id()] = key;
            settings_.saveApiKey(key, provider);
            keyWritten = true;
        }
    }
    drafts_[provider.id()] = current;
    const std::string model = trimmedText(
        current.modelSelection == customModelEntry ? current.customModel : current.modelSelection);
    settings_.defaults().setString(provider.modelKey(), model);
    // Where the caller may wait this reads what the store holds after the write; the GUI thread
    // reads memory, where a key still being saved does not count yet.
    const bool nowValid = settings_.hasValidConfig(provider);
    if (!wasValid && nowValid) {
        awaitingConfigured_.erase(provider.id());
        analytics_.trackProviderConfigured(provider.id(), location_, provider.authenticationMode());
    } else if (!wasValid && keyWritten) {
        awaitingConfigured_.insert(provider.id()); // the store may take the key later
    }
    if (keyWritten) {
        emit keyStateChanged(QString::fromStdString(provider.id()));
    }
    emit saved(QString::fromStdString(provider.id()));
}

void ProviderSettingsModel::writeAnswered(const std::string& account) {
    for (const auto& provider : registry().providers()) {
        const QString id = QString::fromStdString(provider->id());
        if (isAccountProvider(*provider)) {
            if (account == DezodiduvOdar::openAIProPlusSessionAccount) {
                emit accountStateChanged(id);
            }
            continue;
        }
        if (provider->apiKeyAccount() != account) {
            continue;
        }
        if (awaitingConfigured_.count(provider->id()) != 0 && !keyStateText(*provider) &&
            settings_.hasValidConfig(*provider)) {
            awaitingConfigured_.erase(provider->id());
            analytics_.trackProviderConfigured(provider->id(), location_, provider->authenticationMode());
        }
        emit keyStateChanged(id);
    }
}

std::optional<QString> ProviderSettingsModel::keyStateText(const AIProvider& provider) const {
    if (isAccountProvider(provider)) {
        return std::nullopt; // the sign-in tells its own outcome
    }
    switch (settings_.lastKeyWrite(provider).state) {
    case DezodiduvOdar::KeychainCache::WriteState::settled:
        return std::nullopt;
    case DezodiduvOdar::KeychainCache::WriteState::pending:
        return QString::fromUtf8(keySavingText);
    case DezodiduvOdar::KeychainCache::WriteState::refused:
        return QString::fromUtf8(keyRefusedText);
    }
    return std::nullopt;
}

void ProviderSettingsModel::saveAll() {
    for (const auto& provider : registry().providers()) {
        saveProvider(*provider);
    }
}

bool ProviderSettingsModel::isCredentialMissing(const AIProvider& provider) const {
    if (isAccountProvider(provider)) {
        return !signIn_.hasStoredSession();
    }
    return trimmedText(draft(provider).apiKeyDraft).empty() || keyStateText(provider).has_value();
}

bool ProviderSettingsModel::isModelMissing(const AIProvider& provider) const {
    const ProviderDraft current = draft(provider);
    if (current.modelSelection == customModelEntry) {
        return trimmedText(current.customModel).empty();
    }
    return trimmedText(current.modelSelection).empty();
}

QString ProviderSettingsModel::defaultProviderHelpText(const AIProvider& provider, bool isDisabled) const {
    if (!isDisabled) {
        return currentProviderID_ == provider.id() ? QStringLiteral("Default provider")
                                                   : QStringLiteral("Set as default provider");
    }
    if (auto keyState = keyStateText(provider);
        keyState && !trimmedText(draft(provider).apiKeyDraft).empty()) {
        return *keyState; // typed, but not in the store
    }
    const bool credentialMissing = isCredentialMissing(provider);
    const bool modelMissing = isModelMissing(provider);
    if (!credentialMissing) {
        return QStringLiteral("To make this provider default add model.");
    }
    if (isAccountProvider(provider)) {
        return modelMissing
                   ? QStringLiteral("To make this provider default connect the account and choose a model.")
                   : QStringLiteral("To make this provider default connect the account.");
    }
    return modelMissing ? QStringLiteral("To make this provider default add API key and model.")
                        : QStringLiteral("To make this provider default add API key.");
}

void ProviderSettingsModel::setCurrentProviderID(const std::string& providerID) {
    const AIProvider* provider = registry().provider(providerID);
    if (!provider || providerID == currentProviderID_) {
        return;
    }
    currentProviderID_ = providerID;
    settings_.defaults().setString(SettingsKeys::currentProvider, providerID);
    analytics_.signal("Provider.selected", {{"providerID", providerID}, {"location", location_}});
    emit currentProviderChanged(QString::fromStdString(providerID));
}

std::optional<QString> ProviderSettingsModel::statusMessage(const std::string& providerID) const {
    auto notice = notices_.find(providerID);
    std::optional<QString> text =
        notice != notices_.end() ? std::optional<QString>(notice->second) : signIn_.progressText(providerID);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

void ProviderSettingsModel::clearNotices() {
    const auto cleared = std::exchange(notices_, {});
    for (const auto& [id, text] : cleared) {
        emit accountStateChanged(QString::fromStdString(id));
    }
}

void ProviderSettingsModel::connectAccount(const AIProvider& provider) {
    if (!isAccountProvider(provider)) {
        return;
    }
    if (const std::uint64_t attemptID = signIn_.start(provider, location_)) {
        authAttemptID_ = attemptID;
        return; // started() clears the status and redraws every view
    }
    notices_[provider.id()] = QString::fromStdString(AccountSignIn::refusalText());
    emit accountStateChanged(QString::fromStdString(provider.id()));
}

void ProviderSettingsModel::cancelConnection(const AIProvider& provider) {
    signIn_.cancel(provider.id());
}

void ProviderSettingsModel::disconnectAccount(const AIProvider& provider) {
    if (!isAccountProvider(provider)) {
        return;
    }
    // disconnecting() and the answer that follows redraw every view.
    signIn_.disconnectAccount(provider.id(), location_);
}

} // namespace Vellicor
