/*
 * Builds the process-wide notification centre on the first call and never frees it; when an
 * application exists, the centre is moved to the application's thread.
 */
#include "Vellicor/App/NotificationCenter.h"

#include <QCoreApplication>
#include <QThread>

namespace Vellicor {

NotificationCenter& NotificationCenter::shared() {
    static NotificationCenter* center = [] {
        auto* created = new NotificationCenter();
        if (auto* application = QCoreApplication::instance()) {
            // Without this move, the centre would belong to whichever thread first called
            // shared().
            created->moveToThread(application->thread());
        }
        return created;
    }();
    return *center;
}

} // namespace Vellicor
