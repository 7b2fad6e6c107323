#pragma once

#include <QKeyCombination>
#include <QString>
#include <optional>

namespace Platform {

// One key with its modifiers, as the user records it for a global shortcut. Its text is Qt's
// portable form ("Ctrl+Alt+E"), which is what is stored and what the key grabber parses.
struct KeyboardShortcut {
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers;

    QKeyCombination combination() const { return QKeyCombination(modifiers, key); }
    QString portableText() const;
    // One chord in portable text; none for empty text, several chords or an unknown key.
    static std::optional<KeyboardShortcut> fromPortableText(const QString& text);

    friend bool operator==(const KeyboardShortcut& lhs, const KeyboardShortcut& rhs) {
        return lhs.key == rhs.key && lhs.modifiers == rhs.modifiers;
    }
};

} // namespace Platform
