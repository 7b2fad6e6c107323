/*
 * Helpers for Settings page tests. Free functions send synthetic key and mouse events straight to
 * a widget. ControlledSignIn hands out an authorize closure that blocks on a condition variable
 * until the test calls end() or the stop token fires. Rig builds a SettingsContext from in-memory
 * settings, a recording analytics client, fake key grabs and an AccountSignIn wired to that
 * closure. Rig's members are built in declaration order, so `settings` exists before anything
 * reading `settings.store()` or `settings.keychain`. Its destructor releases a blocked sign-in and
 * waits for background work before members are destroyed.
 */
#pragma once

#include "DezodiduvOdar/Error.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthError.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusAuthManager.h"
#include "DezodiduvOdar/SignIn/OpenAIProPlusSessionStore.h"
#include "Platform/Analytics/RecordingAnalyticsClient.h"
#include "Platform/KeyGrabs/FakeKeyGrabService.h"
#include "Support/GuiApplication.h"
#include "Support/QtTestApplication.h"
#include "Support/TestSettings.h"
#include "Vellicor/Diagnostics/AppAnalytics.h"
#include "Vellicor/Settings/AccountSignIn.h"
#include "Vellicor/Settings/ProviderSettingsModel.h"
#include "Vellicor/Settings/SettingsPage.h"
#include "Vellicor/Shortcuts/GlobalShortcutFacility.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace SettingsTestRig {

// Key and mouse events as a user makes them, delivered to the widget.
inline void pressKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = {}) {
    // Press and release are both delivered synchronously through sendEvent, so the widget has
    // handled the whole keystroke when this returns.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

inline void typeInto(QWidget* widget, const QString& text) {
    for (const QChar character : text) {
        // Qt key codes for letters equal their uppercase code points, so 'a' becomes 0x41
        // (Qt::Key_A) while the event text keeps the original 'a'; space is mapped to
        // Qt::Key_Space explicitly.
        const int key = character == ' ' ? int(Qt::Key_Space) : int(QChar(character).toUpper().unicode());
        pressKey(widget, key, Qt::NoModifier, QString(character));
    }
}

inline void click(QWidget* widget) {
    // A point in widget coordinates, e.g. (50, 15) for a 100×30 widget; the global position is
    // mapped from it so handlers reading either one agree.
    const QPointF center(widget->width() / 2.0, widget->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, center, widget->mapToGlobal(center), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The release carries Qt::NoButton as the held buttons because no button remains down once the
    // left one is released.
    QMouseEvent release(QEvent::MouseButtonRelease, center, widget->mapToGlobal(center), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A sign-in that waits until the test lets it end: with success (a session is stored the way the
// real sign-in stores it), with a failure, or when it is cancelled.
class ControlledSignIn {
public:
    enum class Ending { none, succeed, fail };

    explicit ControlledSignIn(std::shared_ptr<DezodiduvOdar::KeychainCache> keychain)
        : keychain_(std::move(keychain)) {}

    // The closure captures `this`, so this object must outlive the AccountSignIn that runs it; in
    // Rig, `controlled` is declared before `signIn` and is therefore destroyed after it.
    Vellicor::AccountSignIn::Authorize authorize() {
        return [this](const Vellicor::AccountSignIn::ProgressHandler& onProgress, std::stop_token stopToken) {
            onProgress("Waiting for the browser...");
            std::unique_lock lock(mutex_);
            // Counted under the lock so started() sees each call that has reached the wait.
            ++started_;
            changed_.notify_all();
            std::condition_variable_any& wait = changedAny_;
            // The stop_token overload of condition_variable_any returns when the predicate holds
            // or a stop is requested, rechecking the predicate after every wakeup.
            wait.wait(lock, stopToken, [this] { return ending_ != Ending::none; });
            // An ending already set wins over a stop request; the call is cancelled only when
            // stopped with no ending given.
            if (stopToken.stop_requested() && ending_ == Ending::none) {
                throw DezodiduvOdar::CancellationError();
            }
            // Resetting to none means each end() is consumed by one call; other waiters woken by
            // the same notify see none and keep waiting.
            const Ending ending = std::exchange(ending_, Ending::none);
            // Unlocked before the keychain save or throw, so end() and started() are not held up
            // by them.
            lock.unlock();
            if (ending == Ending::fail) {
                throw DezodiduvOdar::OpenAIProPlusAuthError::callbackTimeout();
            }
            // Saves a session to the same keychain the manager's session store reads.
            keychain_->save(DezodiduvOdar::openAIProPlusSessionAccount,
                            TestSupport::accountSessionJSON(4'000'000'000.0, "at", "me@example.com"));
        };
    }

    // If no call is waiting, the ending stays set and the next authorize call returns at once,
    // since its predicate is already true.
    void end(Ending ending) {
        std::lock_guard lock(mutex_);
        ending_ = ending;
        changedAny_.notify_all();
    }
    int started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    std::shared_ptr<DezodiduvOdar::KeychainCache> keychain_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable_any changedAny_;
    Ending ending_ = Ending::none;
    int started_ = 0;
};

// The Settings pages over in-memory settings, recorded analytics, fake key grabs and a sign-in
// the test controls.
struct Rig {
    // Runs after all members are constructed; the Qt application and shipped catalog are set up
    // before any page is created by the test.
    Rig() {
        TestSupport::qtApplication();
        TestSupport::useShippedCatalog();
        analytics.initialize();
    }
    ~Rig() {
        settings.secrets.open();
        EXPECT_TRUE(Vellicor::ProviderSettingsModel::waitForKeyReads(std::chrono::seconds(10)));
        // Releases any sign-in still blocked in authorize so waitUntilIdle can return instead of
        // timing out.
        controlled.end(ControlledSignIn::Ending::fail);
        EXPECT_TRUE(signIn.waitUntilIdle(std::chrono::seconds(10)));
    }

    Vellicor::SettingsContext context() {
        Vellicor::SettingsContext context;
        context.settings = settings.store();
        context.analytics = &analytics;
        context.shortcuts = &facility;
        context.signIn = &signIn;
        // URLs are recorded rather than opened, and true reports the open as successful.
        context.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        context.logger = &settings.logger;
        return context;
    }

    // The signals sent so far, without the client's defaults.
    std::vector<std::pair<std::string, Platform::AnalyticsParameters>> sent() {
        // Waits for queued analytics work first, so every signal has reached the recording client
        // before it is read.
        EXPECT_TRUE(analytics.waitUntilIdle(std::chrono::seconds(10)));
        std::vector<std::pair<std::string, Platform::AnalyticsParameters>> result;
        for (const auto& signal : client->sent()) {
            result.emplace_back(signal.name, signal.parameters);
        }
        return result;
    }
    std::vector<std::string> sentNames() {
        std::vector<std::string> names;
        for (const auto& [name, parameters] : sent()) {
            names.push_back(name);
        }
        return names;
    }

    TestSupport::TestSettings settings;
    std::shared_ptr<Platform::RecordingAnalyticsClient> client =
        std::make_shared<Platform::RecordingAnalyticsClient>();
    // Depends on `client` and `settings` being declared, and thus initialized, above it.
    Vellicor::AppAnalytics analytics{client, settings.store(), "APP-ID"};
    Platform::FakeKeyGrabService grabs;
    Vellicor::GlobalShortcutFacility facility{*settings.shortcuts, grabs, settings.logger};
    // Built by an immediately invoked lambda whose session store uses the same keychain
    // ControlledSignIn writes, so a successful controlled sign-in is visible to the manager.
    std::shared_ptr<DezodiduvOdar::OpenAIProPlusAuthManager> manager = [this] {
        DezodiduvOdar::OpenAIProPlusAuthManager::Services services;
        services.sessionStore = std::make_shared<DezodiduvOdar::KeychainCacheSessionStore>(settings.keychain);
        return DezodiduvOdar::OpenAIProPlusAuthManager::create(std::move(services));
    }();
    ControlledSignIn controlled{settings.keychain};
    // Declared after `manager`, `analytics` and `controlled`, so it is destroyed before the
    // objects it references.
    Vellicor::AccountSignIn signIn{manager, settings.store(), analytics, controlled.authorize()};
    std::vector<QUrl> opened;
};

} // namespace SettingsTestRig
