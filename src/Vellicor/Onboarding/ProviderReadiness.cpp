#include "Vellicor/Onboarding/ProviderReadiness.h"

#include <QPointer>

namespace Vellicor {

ProviderReadiness::ProviderReadiness(SettingsStore settingsStore, QObject* parent)
    : QObject(parent), settingsStore_(std::move(settingsStore)) {}

// A check still running owns its copy of the store and finds this object gone.
ProviderReadiness::~ProviderReadiness() = default;

void ProviderReadiness::refresh() {
    wantsCheck_ = true;
    runNext();
}

void ProviderReadiness::runNext() {
    if (busy_ || !wantsCheck_) {
        return;
    }
    wantsCheck_ = false;
    busy_ = true;
    QPointer<ProviderReadiness> guard(this);
    const bool started = workers_.start("provider-check", [store = settingsStore_, guard]() mutable {
        std::set<std::string> configured;
        for (const auto& provider : store.registry().providers()) {
            if (store.hasValidConfig(*provider)) {
                configured.insert(provider->id());
            }
        }
        postToGuiThread(guard, [configured = std::move(configured)](ProviderReadiness& readiness) mutable {
            readiness.busy_ = false;
            readiness.apply(std::move(configured));
            readiness.runNext();
        });
    });
    if (!started) {
        busy_ = false;
    }
}

void ProviderReadiness::apply(std::set<std::string> configured) {
    if (hasChecked_ && configured == configured_) {
        return;
    }
    hasChecked_ = true;
    configured_ = std::move(configured);
    emit changed();
}

} // namespace Vellicor
