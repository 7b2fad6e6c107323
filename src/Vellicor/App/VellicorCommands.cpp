/*
 * Catches Ctrl+, and Ctrl+Q for the whole application through an event filter that lives from
 * construction to destruction, and runs the Settings or quit callback for them.
 */
#include "Vellicor/App/VellicorCommands.h"

#include "Vellicor/Shortcuts/ShortcutRecorder.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QWidget>

namespace Vellicor {

VellicorCommands::VellicorCommands(ShowSettings showSettings, Quit quit, QObject* parent)
    : QObject(parent), showSettings_(std::move(showSettings)), quit_(std::move(quit)) {
    if (auto* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

VellicorCommands::~VellicorCommands() {
    if (auto* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool VellicorCommands::eventFilter(QObject* watched, QEvent* event) {
    // Every object's events pass through this filter, so anything other than a key press goes on
    // untouched; returning true swallows the key.
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    // Presses inside a menu window go on, so the tray menu handles its own keys.
    if (!widget || qobject_cast<QMenu*>(widget->window())) {
        return false;
    }
    // A shortcut recorder that records takes Ctrl+, and Ctrl+Q as the chord the user wants.
    if (auto* field = qobject_cast<ShortcutRecorderField*>(widget); field && field->isRecording()) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // Masking KeypadModifier lets keypad keys match; any other extra modifier, such as Shift,
    // disqualifies the chord.
    const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::ControlModifier) {
        return false;
    }
    if (key->key() == Qt::Key_Comma) {
        // Auto-repeats are swallowed without firing again, so holding the chord opens Settings
        // once.
        if (!key->isAutoRepeat() && showSettings_) {
            showSettings_(QString::fromUtf8(settingsSource));
        }
        return true;
    }
    // Without a quit callback, Ctrl+Q is not swallowed and reaches the focused window.
    if (key->key() == Qt::Key_Q && quit_) {
        if (!key->isAutoRepeat()) {
            quit_();
        }
        return true;
    }
    return false;
}

} // namespace Vellicor
