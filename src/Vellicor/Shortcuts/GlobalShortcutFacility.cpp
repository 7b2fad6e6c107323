/*
 * Joins a store of named shortcut records with a platform key-grab service. Listeners subscribe by
 * name, and each name with a listener is grabbed under the chord its record holds. applyAll reruns
 * when a record changes, a name's first listener arrives or the owner list is set. For each
 * listened name, apply drops the grab when nothing is recorded or an earlier owner records the
 * same chord, and otherwise sets it unless it is already active. noteStatus and noteTaken remember
 * the last report per name so each change is logged and signalled once, and presses arrive through
 * deliver, which runs the name's handlers in order.
 */
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <QScopeGuard>
#include <algorithm>
#include <utility>

namespace Vellicor {

using Platform::KeyGrabStatus;

// The moved-from side is zeroed so its destructor cancels nothing; the listener now belongs to
// this one.
GlobalShortcutFacility::Subscription::Subscription(Subscription&& other) noexcept
    : facility_(std::move(other.facility_)), id_(std::exchange(other.id_, 0)) {
    other.facility_ = nullptr;
}

GlobalShortcutFacility::Subscription&
GlobalShortcutFacility::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // The listener held here is removed first, so assigning over a live subscription does not
        // leave it registered.
        cancel();
        facility_ = std::move(other.facility_);
        other.facility_ = nullptr;
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void GlobalShortcutFacility::Subscription::cancel() {
    // facility_ is a QPointer: once the facility is destroyed it reads null and cancel only clears
    // the fields.
    if (facility_ && id_ != 0) {
        facility_->remove(id_);
    }
    facility_ = nullptr;
    id_ = 0;
}

GlobalShortcutFacility::GlobalShortcutFacility(Platform::ShortcutStore& store,
                                               Platform::KeyGrabService& grabs,
                                               DezodiduvOdar::AILogger& logger, QObject* parent)
    : QObject(parent), store_(store), grabs_(grabs), logger_(logger) {
    // Configured but not started; updateRetryTimer starts it while some grab is held by another
    // program.
    retryTimer_.setInterval(retryInterval);
    connect(&retryTimer_, &QTimer::timeout, this, &GlobalShortcutFacility::retryInactiveGrabs);
    // The store may be written on any thread; the grabs follow on this one. Every name is looked
    // at again: a changed record may take another name's chord or give it back.
    connect(&store_, &Platform::ShortcutStore::shortcutChanged, this, &GlobalShortcutFacility::applyAll);
    connect(&grabs_, &Platform::KeyGrabService::pressed, this, &GlobalShortcutFacility::deliver);
    connect(&grabs_, &Platform::KeyGrabService::statusChanged, this,
            [this](const QString& name, KeyGrabStatus status) {
                // Status changes for names nobody listens to any more are dropped.
                auto it = names_.find(name.toStdString());
                if (it != names_.end() && !it->second.listeners.empty()) {
                    noteStatus(it->first, status);
                }
            });
}

// Only names with listeners hold a grab, so only those are removed; subscriptions outliving the
// facility find their QPointer null and remove nothing.
GlobalShortcutFacility::~GlobalShortcutFacility() {
    for (const auto& [name, entry] : names_) {
        if (!entry.listeners.empty()) {
            grabs_.removeGrab(QString::fromStdString(name));
        }
    }
}

std::optional<Platform::KeyboardShortcut> GlobalShortcutFacility::shortcut(const std::string& name) const {
    return store_.shortcut(name);
}

void GlobalShortcutFacility::setShortcut(const std::string& name,
                                         const std::optional<Platform::KeyboardShortcut>& shortcut) {
    store_.setShortcut(name, shortcut);
    // The store's signal may come through the event loop; the grabs follow now.
    applyAll();
}

GlobalShortcutFacility::Subscription GlobalShortcutFacility::onKeyDown(const std::string& name,
                                                                       Handler handler) {
    // Ids start at 1 and only grow, so 0 can mark an empty Subscription.
    const std::uint64_t id = nextID_++;
    Name& entry = names_[name];
    entry.listeners.push_back(Listener{id, std::move(handler)});
    if (entry.listeners.size() == 1) {
        // All of them: a name listened to later than another may be the one that holds its chord.
        applyAll();
    }
    return Subscription(this, id);
}

bool GlobalShortcutFacility::hasListeners(const std::string& name) const {
    auto it = names_.find(name);
    return it != names_.end() && !it->second.listeners.empty();
}

std::optional<KeyGrabStatus> GlobalShortcutFacility::grabStatus(const std::string& name) const {
    if (!hasListeners(name)) {
        return std::nullopt;
    }
    return grabs_.status(QString::fromStdString(name));
}

void GlobalShortcutFacility::setOwners(OwnersSource owners) {
    owners_ = std::move(owners);
    applyAll();
}

std::vector<ShortcutOwner> GlobalShortcutFacility::owners() const {
    // Without a source the list is empty, so holderBefore finds no holder and every listened name
    // is grabbed.
    return owners_ ? owners_() : std::vector<ShortcutOwner>{};
}

std::optional<ShortcutOwner>
GlobalShortcutFacility::otherOwner(const std::string& name, const Platform::KeyboardShortcut& chord) const {
    // Walks a temporary copy so the match can be moved out; unlike holderBefore, it also looks at
    // owners listed after name.
    for (ShortcutOwner& owner : owners()) {
        if (owner.name != name && store_.shortcut(owner.name) == chord) {
            return std::move(owner);
        }
    }
    return std::nullopt;
}

std::optional<ShortcutOwner> GlobalShortcutFacility::takenBy(const std::string& name) const {
    const auto recorded = store_.shortcut(name);
    // A name with no record holds no chord, so nothing can take it.
    return recorded ? holderBefore(name, *recorded, owners(), store_) : std::nullopt;
}

std::optional<ShortcutOwner> GlobalShortcutFacility::holderBefore(const std::string& name,
                                                                  const Platform::KeyboardShortcut& chord,
                                                                  const std::vector<ShortcutOwner>& owners,
                                                                  const Platform::ShortcutStore& store) {
    // Precedence is list order. With owners [A, B] both recording one chord, B gets A and A gets
    // none, because meeting name itself ends the search. A name not in the list is checked against
    // every owner.
    for (const ShortcutOwner& owner : owners) {
        if (owner.name == name) {
            return std::nullopt;
        }
        if (store.shortcut(owner.name) == chord) {
            return owner;
        }
    }
    return std::nullopt;
}

void GlobalShortcutFacility::beginRecording(WId window) {
    // Grabs are suspended before the keyboard is taken; endRecording undoes the two steps in
    // reverse order.
    grabs_.setSuspended(true);
    grabs_.grabKeyboard(window);
}

void GlobalShortcutFacility::endRecording() {
    grabs_.releaseKeyboard();
    grabs_.setSuspended(false);
}

void GlobalShortcutFacility::retryInactiveGrabs() {
    grabs_.retryInactiveGrabs();
}

void GlobalShortcutFacility::remove(std::uint64_t id) {
    // Ids are unique across all names, so the search ends at the first match.
    for (auto it = names_.begin(); it != names_.end(); ++it) {
        auto& listeners = it->second.listeners;
        auto found = std::find_if(listeners.begin(), listeners.end(),
                                  [id](const Listener& listener) { return listener.id == id; });
        if (found == listeners.end()) {
            continue;
        }
        listeners.erase(found);
        if (listeners.empty()) {
            // Copied before erase, which destroys the key the iterator points at.
            const std::string name = it->first;
            names_.erase(it);
            grabs_.removeGrab(QString::fromStdString(name));
            // The removed grab may have been the last one held by another program, so the timer
            // may stop.
            updateRetryTimer();
        }
        return;
    }
}

void GlobalShortcutFacility::applyAll() {
    const std::vector<ShortcutOwner> current = owners();
    // Names are copied out first, so the loop does not walk names_ itself while apply calls into
    // the grab service.
    std::vector<std::string> listened;
    for (const auto& [name, entry] : names_) {
        if (!entry.listeners.empty()) {
            listened.push_back(name);
        }
    }
    for (const std::string& name : listened) {
        apply(name, current);
    }
}

void GlobalShortcutFacility::apply(const std::string& name, const std::vector<ShortcutOwner>& owners) {
    auto it = names_.find(name);
    const QString id = QString::fromStdString(name);
    if (it == names_.end() || it->second.listeners.empty()) {
        return;
    }
    const auto recorded = store_.shortcut(name);
    // With no record, the grab and every remembered report are cleared; takenChanged fires only if
    // the name had been reported as taken.
    if (!recorded) {
        grabs_.removeGrab(id);
        const bool wasTaken = it->second.reportedHolder.has_value();
        it->second.reportedStatus.reset();
        it->second.reportedKeys.reset();
        it->second.reportedHolder.reset();
        if (wasTaken) {
            emit takenChanged(id);
        }
        updateRetryTimer();
        return;
    }
    // An earlier owner records this chord, so this name lets go of it, and one press runs one
    // action.
    if (auto holder = holderBefore(name, *recorded, owners, store_)) {
        grabs_.removeGrab(id);
        noteTaken(name, recorded->portableText().toStdString(), *holder);
        return;
    }
    // An unchanged active grab is left alone, so repeated applyAll calls cause no log lines or
    // signals.
    if (grabs_.combination(id) == recorded->combination() && grabs_.status(id) == KeyGrabStatus::active) {
        return; // already held under this combination
    }
    // setGrab's returned status is reported like one arriving through statusChanged.
    noteStatus(name, grabs_.setGrab(id, recorded->combination()));
}

void GlobalShortcutFacility::noteStatus(const std::string& name, KeyGrabStatus status) {
    auto it = names_.find(name);
    if (it == names_.end()) {
        return;
    }
    Name& entry = it->second;
    const auto recorded = store_.shortcut(name);
    // Keys are the record's portable text or "none", so a new chord counts as a change even when
    // the status is the same.
    const std::string keys = recorded ? recorded->portableText().toStdString() : std::string("none");
    // Updated before the duplicate check, since the service's status may change while the report
    // does not.
    updateRetryTimer();
    if (entry.reportedStatus == status && entry.reportedKeys == keys) {
        return;
    }
    // Back to active from a suspension under the same keys, as after recording: nothing is logged.
    const bool resumed = entry.reportedStatus == KeyGrabStatus::suspended && entry.reportedKeys == keys;
    const bool wasTaken = entry.reportedHolder.has_value();
    entry.reportedStatus = status;
    entry.reportedKeys = keys;
    // A status report means the name is grabbed again, so any earlier holder is forgotten.
    entry.reportedHolder.reset();
    // One line per change, so the log tells which shortcuts work; a pause for the recorder is none.
    if (status == KeyGrabStatus::active && !resumed) {
        logger_.info("Global shortcut " + keys + " for \"" + name + "\" is active.");
    } else if (status != KeyGrabStatus::active && status != KeyGrabStatus::suspended) {
        logger_.error("Global shortcut " + keys + " for \"" + name +
                      "\" is not available: " + Platform::describeKeyGrabStatus(status).toStdString());
    }
    emit grabStatusChanged(QString::fromStdString(name), status);
    if (wasTaken) {
        emit takenChanged(QString::fromStdString(name));
    }
}

void GlobalShortcutFacility::noteTaken(const std::string& name, const std::string& keys,
                                       const ShortcutOwner& holder) {
    auto it = names_.find(name);
    if (it == names_.end()) {
        return;
    }
    Name& entry = it->second;
    updateRetryTimer();
    // Reported again only when the holder or the chord text differs.
    if (entry.reportedHolder == holder.name && entry.reportedKeys == keys) {
        return;
    }
    // Cleared so that when the name is grabbed again, noteStatus sees a change and logs it.
    entry.reportedStatus.reset();
    entry.reportedKeys = keys;
    entry.reportedHolder = holder.name;
    logger_.info("Global shortcut " + keys + " for \"" + name + "\" is left to \"" + holder.name +
                 "\", which records it too.");
    emit takenChanged(QString::fromStdString(name));
}

// Runs while another program holds a chord of a listened name, so the chord is won once that
// program lets go, without the user recording it again.
void GlobalShortcutFacility::updateRetryTimer() {
    const bool wanted = std::any_of(names_.begin(), names_.end(), [this](const auto& named) {
        return !named.second.listeners.empty() &&
               grabs_.status(QString::fromStdString(named.first)) == KeyGrabStatus::heldByAnotherProgram;
    });
    // start() runs only on an idle timer, so an update does not restart a running countdown.
    if (wanted && !retryTimer_.isActive()) {
        retryTimer_.start();
    } else if (!wanted) {
        retryTimer_.stop();
    }
}

void GlobalShortcutFacility::deliver(const QString& name, std::uint32_t serverTime) {
    auto it = names_.find(name.toStdString());
    if (it == names_.end()) {
        return;
    }
    // Restored by the guard, so a press delivered from inside a handler leaves the outer press's
    // time in place when it returns.
    const std::uint32_t outer = std::exchange(pressTime_, serverTime);
    const auto restore = qScopeGuard([this, outer] { pressTime_ = outer; });
    // A handler may add or remove listeners; each id is looked up again before its call.
    std::vector<std::uint64_t> ids;
    // Ids are copied, since handlers may change the vector being walked.
    for (const Listener& listener : it->second.listeners) {
        ids.push_back(listener.id);
    }
    for (std::uint64_t id : ids) {
        auto current = names_.find(name.toStdString());
        if (current == names_.end()) {
            // An earlier handler removed the name's last listener, so no handler is left to run.
            return;
        }
        auto& listeners = current->second.listeners;
        auto found = std::find_if(listeners.begin(), listeners.end(),
                                  [id](const Listener& listener) { return listener.id == id; });
        if (found != listeners.end()) {
            Handler handler = found->handler; // survives its own removal
            handler();
        }
    }
}

} // namespace Vellicor
