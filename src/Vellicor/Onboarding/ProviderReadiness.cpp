/*
 * Runs the provider check on a worker and applies its answer on the GUI thread. refresh() marks a
 * check as wanted. runNext() starts one only when none is running. The answer clears busy_,
 * applies the result and calls runNext() again, so refreshes asked for while a check runs become
 * one more check.
 */
#include "Vellicor/Onboarding/ProviderReadiness.h"

#include "Platform/Threads/QueuedCall.h"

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
    // Guards the posted answer against this object being destroyed while the check runs.
    QPointer<ProviderReadiness> guard(this);
    const bool started = workers_.start("provider-check", [store = settingsStore_, guard]() mutable {
        ProviderConfigurations found = store.configuredProviders();
        Platform::postToGuiThread(guard, [found = std::move(found)](ProviderReadiness& readiness) mutable {
            readiness.busy_ = false;
            readiness.apply(std::move(found));
            readiness.runNext();
        });
    });
    if (!started) {
        busy_ = false;
    }
}

void ProviderReadiness::apply(ProviderConfigurations found) {
    // The first answer always emits changed(); later answers emit it only when the set or the
    // silent flag differs.
    if (hasChecked_ && found.configured == configured_ && found.secretStoreSilent == secretStoreSilent_) {
        return;
    }
    hasChecked_ = true;
    configured_ = std::move(found.configured);
    secretStoreSilent_ = found.secretStoreSilent;
    emit changed();
}

} // namespace Vellicor
