#include "Vellicor/Onboarding/ProviderReadiness.h"

#include <QCoreApplication>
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
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [guard, configured = std::move(configured)]() mutable {
                if (guard) {
                    guard->busy_ = false;
                    guard->apply(std::move(configured));
                    guard->runNext();
                }
            },
            Qt::QueuedConnection);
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
