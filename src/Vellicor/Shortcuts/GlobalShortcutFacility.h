#pragma once

#include "DezodiduvOdar/AILogger.h"
#include "Platform/KeyGrabs/KeyGrabService.h"
#include "Platform/Shortcuts/ShortcutStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vellicor {

// The names under which the global shortcuts are recorded.
namespace ShortcutName {
inline constexpr const char* toggleVellicor = "toggleVellicor";
// Recorded by nothing and listened to by nobody: the screen-region capture is not started.
inline constexpr const char* screenSelection = "screenSelection";
} // namespace ShortcutName

// A name that may hold a chord, with the words the user knows it by: "Show Vellicor", “eng”.
struct ShortcutOwner {
    std::string name;
    QString title;
};

// Named global shortcuts: the shortcut store's records joined with the key grabs, so that a
// listener follows its name's record without subscribing again. A chord recorded under two
// names is grabbed for one of them only (see setOwners), so one press runs one action. A grab
// another program holds is tried again every few seconds until it is won. Each change of a
// grab's state is logged once, so the log tells which shortcuts work. Main thread only; record
// changes made on other threads arrive through the event loop.
class GlobalShortcutFacility final : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void()>;
    using OwnersSource = std::function<std::vector<ShortcutOwner>()>;

    static constexpr std::chrono::seconds retryInterval{3};

    // One registered key-down handler; it stays registered while the object lives.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription() { cancel(); }
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        void cancel();
        bool isActive() const { return facility_ != nullptr && id_ != 0; }

    private:
        friend class GlobalShortcutFacility;
        Subscription(GlobalShortcutFacility* facility, std::uint64_t id) : facility_(facility), id_(id) {}
        QPointer<GlobalShortcutFacility> facility_;
        std::uint64_t id_ = 0;
    };

    GlobalShortcutFacility(Platform::ShortcutStore& store, Platform::KeyGrabService& grabs,
                           DezodiduvOdar::AILogger& logger, QObject* parent = nullptr);
    ~GlobalShortcutFacility() override;

    std::optional<Platform::KeyboardShortcut> shortcut(const std::string& name) const;
    // Records (or, with none, clears) the name's shortcut; listeners follow at once.
    void setShortcut(const std::string& name, const std::optional<Platform::KeyboardShortcut>& shortcut);

    // Calls handler once for every press of the name's current shortcut, on the main thread,
    // until the subscription ends. Handlers of one name run in the order they were added.
    [[nodiscard]] Subscription onKeyDown(const std::string& name, Handler handler);
    bool hasListeners(const std::string& name) const;
    // The X server time of the press whose handlers run now; 0 outside them, or where the press
    // carried none.
    std::uint32_t pressTime() const { return pressTime_; }

    // The state of the name's grab; none while nobody listens, no shortcut is recorded or the
    // chord is taken by another name.
    std::optional<Platform::KeyGrabStatus> grabStatus(const std::string& name) const;

    // The names that may hold a chord, asked afresh at every change, in precedence order: a chord
    // recorded under several of them is held by the first, and is taken for the others, which are
    // not grabbed. Names the list lacks come after it. Without a list every name is grabbed.
    void setOwners(OwnersSource owners);
    // The first owner other than name that records chord: whom recording chord for name would
    // collide with.
    std::optional<ShortcutOwner> otherOwner(const std::string& name,
                                            const Platform::KeyboardShortcut& chord) const;
    // The owner that holds the chord recorded for name, when that is not name itself.
    std::optional<ShortcutOwner> takenBy(const std::string& name) const;

    // While a shortcut recorder records, every grab is released and the whole keyboard is taken
    // for its window, so that every chord reaches it, also one another program holds.
    void beginRecording(WId window);
    void endRecording();
    // Tries again every grab that is not active (another program may have let go of it): asked
    // whenever the user records or changes a shortcut and when the panel or Settings opens, and
    // every retryInterval while another program holds one.
    void retryInactiveGrabs();

signals:
    void grabStatusChanged(const QString& name, Platform::KeyGrabStatus status);
    // The name's chord became taken by another name, or no longer is.
    void takenChanged(const QString& name);

private:
    struct Listener {
        std::uint64_t id = 0;
        Handler handler;
    };
    struct Name {
        std::vector<Listener> listeners;
        std::optional<Platform::KeyGrabStatus> reportedStatus;
        std::optional<std::string> reportedKeys;
        std::optional<std::string> reportedHolder; // the name that holds the chord instead
    };

    void remove(std::uint64_t id);
    std::vector<ShortcutOwner> owners() const;
    static std::optional<ShortcutOwner> holderBefore(const std::string& name,
                                                     const Platform::KeyboardShortcut& chord,
                                                     const std::vector<ShortcutOwner>& owners,
                                                     const Platform::ShortcutStore& store);
    // Brings the name's grab in line with its listeners, its record and the records of the names
    // before it.
    void apply(const std::string& name, const std::vector<ShortcutOwner>& owners);
    void applyAll();
    void noteStatus(const std::string& name, Platform::KeyGrabStatus status);
    void noteTaken(const std::string& name, const std::string& keys, const ShortcutOwner& holder);
    void updateRetryTimer();
    void deliver(const QString& name, std::uint32_t serverTime);

    Platform::ShortcutStore& store_;
    Platform::KeyGrabService& grabs_;
    DezodiduvOdar::AILogger& logger_;
    std::map<std::string, Name> names_;
    std::uint64_t nextID_ = 1;
    OwnersSource owners_;
    QTimer retryTimer_;
    std::uint32_t pressTime_ = 0;
};

} // namespace Vellicor
