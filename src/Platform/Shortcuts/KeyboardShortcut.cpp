/*
 * Converts a shortcut to and from Qt's portable key text through QKeySequence.
 */
#include "Platform/Shortcuts/KeyboardShortcut.h"

#include <QKeySequence>

namespace Platform {

QString KeyboardShortcut::portableText() const {
    return QKeySequence(combination()).toString(QKeySequence::PortableText);
}

std::optional<KeyboardShortcut> KeyboardShortcut::fromPortableText(const QString& text) {
    QKeySequence sequence = QKeySequence::fromString(text, QKeySequence::PortableText);
    // Empty text gives zero chords and "Ctrl+A, Ctrl+B" gives two; both are rejected.
    if (sequence.count() != 1) {
        return std::nullopt;
    }
    QKeyCombination chord = sequence[0];
    // An unrecognised key name parses as Qt::Key_unknown and is rejected here.
    if (chord.key() == Qt::Key_unknown || chord.key() == 0) {
        return std::nullopt;
    }
    return KeyboardShortcut{chord.key(), chord.keyboardModifiers()};
}

} // namespace Platform
