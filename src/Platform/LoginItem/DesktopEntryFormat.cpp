#include "Platform/LoginItem/DesktopEntryFormat.h"

#include <QList>
#include <algorithm>

namespace Platform {
namespace {

const QString reservedCharacters = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

// The string-type escapes, applied to the whole value after quoting.
QString escapeString(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (QChar character : text) {
        switch (character.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

QString unescapeString(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        QChar character = text[index];
        if (character != '\\' || index + 1 == text.size()) {
            plain += character;
            continue;
        }
        QChar next = text[++index];
        switch (next.unicode()) {
        case 's':
            plain += ' ';
            break;
        case 'n':
            plain += '\n';
            break;
        case 't':
            plain += '\t';
            break;
        case 'r':
            plain += '\r';
            break;
        case '\\':
            plain += '\\';
            break;
        default: // not a string escape: kept for the quoting rules
            plain += '\\';
            plain += next;
        }
    }
    return plain;
}

} // namespace

QString encodeExecArgument(const QString& argument) {
    QString quoted;
    const bool needsQuotes =
        argument.isEmpty() || std::any_of(argument.begin(), argument.end(), [](QChar character) {
            return reservedCharacters.contains(character);
        });
    if (needsQuotes) {
        quoted += '"';
        for (QChar character : argument) {
            if (character == '"' || character == '`' || character == '$' || character == '\\') {
                quoted += '\\';
            }
            quoted += character;
        }
        quoted += '"';
    } else {
        quoted = argument;
    }
    quoted.replace('%', QStringLiteral("%%"));
    return escapeString(quoted);
}

std::optional<QStringList> decodeExecValue(const QString& value) {
    const QString text = unescapeString(value);
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar character = text[index];
        if (quoted) {
            if (character == '"') {
                quoted = false;
            } else if (character == '\\' && index + 1 < text.size()) {
                current += text[++index];
            } else {
                current += character;
            }
        } else if (character == ' ' || character == '\t' || character == '\n') {
            if (inArgument) {
                arguments << current;
                current.clear();
                inArgument = false;
            }
        } else if (character == '"') {
            quoted = true;
            inArgument = true;
        } else if (character == '\\' && index + 1 < text.size()) { // lenient, as a shell reads it
            current += text[++index];
            inArgument = true;
        } else {
            current += character;
            inArgument = true;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    if (inArgument) {
        arguments << current;
    }
    for (QString& argument : arguments) {
        argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    }
    return arguments;
}

QMap<QString, QString> readDesktopEntryGroup(const QByteArray& contents) {
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        if (line.startsWith('[')) {
            inGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inGroup || equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key)) { // the first occurrence counts
            keys.insert(key, line.mid(equals + 1).trimmed());
        }
    }
    return keys;
}

QString encodeExecValue(const QString& program, const QStringList& arguments) {
    QString value = encodeExecArgument(program);
    for (const QString& argument : arguments) {
        value += ' ' + encodeExecArgument(argument);
    }
    return value;
}

QByteArray autostartEntryFrom(const QByteArray& applicationEntry, const QString& executablePath,
                              const QStringList& arguments) {
    const QByteArray exec = encodeExecValue(executablePath, arguments).toUtf8();
    const QByteArray tryExec = encodeExecArgument(executablePath).toUtf8();
    QByteArray entry = "[Desktop Entry]\n";
    bool inGroup = false;
    for (const QByteArray& rawLine : applicationEntry.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const QByteArray key = line.left(qMax<qsizetype>(line.indexOf('='), 0)).trimmed();
        if (key == "Exec" || key == "TryExec" || key == "Hidden" || key == "X-GNOME-Autostart-enabled") {
            continue;
        }
        entry += line + '\n';
    }
    entry += "Exec=" + exec + "\n";
    entry += "TryExec=" + tryExec + "\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

} // namespace Platform
