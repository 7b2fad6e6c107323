#pragma once

#include <QString>
#include <QStringList>
#include <ostream>

// Readable QString values in test failure messages (found by argument-dependent lookup).
inline void PrintTo(const QString& text, std::ostream* stream) {
    *stream << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* stream) {
    *stream << '[';
    for (qsizetype index = 0; index < list.size(); ++index) {
        *stream << (index ? ", \"" : "\"") << list[index].toStdString() << '"';
    }
    *stream << ']';
}
