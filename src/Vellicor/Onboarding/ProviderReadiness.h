#pragma once

#include "Vellicor/Settings/SettingsStore.h"
#include "Vellicor/Threads/WorkerThreads.h"

#include <QObject>
#include <chrono>
#include <set>
#include <string>

namespace Vellicor {

// Which providers of the registry are configured (SettingsStore::hasValidConfig: a model and a
// stored key, or a stored account session), as last checked. The check reads the secret
// store, so it runs on a worker, where a key another program stored meanwhile is read afresh;
// its answer arrives on the GUI thread. Until the first answer no provider counts as
// configured. Checks asked for while one runs are folded into one more. GUI thread only.
class ProviderReadiness final : public QObject {
    Q_OBJECT

public:
    explicit ProviderReadiness(SettingsStore settingsStore, QObject* parent = nullptr);
    ~ProviderReadiness() override;

    bool anyConfigured() const { return !configured_.empty(); }
    bool isConfigured(const std::string& providerID) const { return configured_.count(providerID) != 0; }
    bool hasChecked() const { return hasChecked_; }
    // Whether the last check could not read a key or session because the secret store failed or
    // did not answer: a provider it left out may still be configured.
    bool secretStoreSilent() const { return secretStoreSilent_; }

    // Checks again (the stored keys or session may have changed).
    void refresh();
    // Whether a check is asked for or running, or its answer has not been applied here yet.
    bool checking() const { return busy_ || wantsCheck_; }
    // Waits until no check runs any more; false when the time ran out first (tests: a check
    // still running uses the store's services).
    bool waitUntilIdle(std::chrono::milliseconds timeout) const { return workers_.waitUntilIdle(timeout); }

signals:
    // What anyConfigured, isConfigured, secretStoreSilent or hasChecked answers changed.
    void changed();

private:
    void runNext();
    void apply(ProviderConfigurations found);

    SettingsStore settingsStore_;
    WorkerThreads workers_;
    std::set<std::string> configured_;
    bool hasChecked_ = false;
    bool secretStoreSilent_ = false;
    bool wantsCheck_ = false;
    bool busy_ = false;
};

} // namespace Vellicor
