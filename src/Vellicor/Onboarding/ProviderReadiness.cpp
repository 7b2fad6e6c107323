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
        bool configured = false;
        for (const auto& provider : store.registry().providers()) {
            if (store.hasValidConfig(*provider)) {
                configured = true;
                break;
            }
        }
        QCoreApplication* application = QCoreApplication::instance();
        if (!application) {
            return;
        }
        QMetaObject::invokeMethod(
            application,
            [guard, configured] {
                if (guard) {
                    guard->busy_ = false;
                    guard->apply(configured);
                    guard->runNext();
                }
            },
            Qt::QueuedConnection);
    });
    if (!started) {
        busy_ = false;
    }
}

void ProviderReadiness::apply(bool configured) {
    if (hasChecked_ && configured == isConfigured_) {
        return;
    }
    hasChecked_ = true;
    isConfigured_ = configured;
    emit changed();
}

} // namespace Vellicor
