/*
 * Converts UserDefaults values to QVariant and back, and keeps them in an INI file through a fresh
 * QSettings made per call under the object's mutex. Writes go through toVariant and are synced at
 * once. Reads go through fromVariant, which accepts the types QSettings may hand back; any other
 * type yields nothing, so the typed reads see the key as absent.
 */
#include "Platform/Defaults/SettingsFileUserDefaults.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QVariant>

namespace Platform {

namespace {

// Keys pass unchanged; QSettings reads '/' in a key as a group separator.
QString qtKey(const std::string& key) {
    return QString::fromStdString(key);
}

QVariant toVariant(const UserDefaults::Value& value) {
    return std::visit(
        [](const auto& payload) -> QVariant {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, bool>) {
                return QVariant(payload);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // qlonglong keeps the full 64-bit range in the variant.
                return QVariant(static_cast<qlonglong>(payload));
            } else if constexpr (std::is_same_v<T, double>) {
                return QVariant(payload);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return QVariant(QString::fromStdString(payload));
            } else {
                // Data becomes a QByteArray, which QSettings writes in its own encoding for byte
                // arrays.
                return QVariant(QByteArray(reinterpret_cast<const char*>(payload.data()),
                                           static_cast<qsizetype>(payload.size())));
            }
        },
        value);
}

// Values read back from the file are texts (and data); values written in this process keep
// their type until the file is read again. Both are handled by the typed reads.
std::optional<UserDefaults::Value> fromVariant(const QVariant& variant) {
    switch (variant.typeId()) {
    case QMetaType::Bool:
        return UserDefaults::Value(variant.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    // Unsigned 32-bit values widen into int64 without loss.
    case QMetaType::UInt:
        return UserDefaults::Value(static_cast<std::int64_t>(variant.toLongLong()));
    case QMetaType::Double:
        return UserDefaults::Value(variant.toDouble());
    case QMetaType::QString:
        return UserDefaults::Value(variant.toString().toStdString());
    case QMetaType::QByteArray: {
        QByteArray bytes = variant.toByteArray();
        return UserDefaults::Value(UserDefaults::Data(bytes.begin(), bytes.end()));
    }
    case QMetaType::QStringList: // an unquoted hand-written text with commas
        // A hand-written value such as a,b,c without quotes reads back as a list of three and is
        // joined again into the text "a,b,c".
        return UserDefaults::Value(variant.toStringList().join(',').toStdString());
    default:
        return std::nullopt;
    }
}

} // namespace

SettingsFileUserDefaults::SettingsFileUserDefaults(QString path) : path_(std::move(path)) {}

QString SettingsFileUserDefaults::standardPath() {
    // The file sits at a fixed relative path under the user's writable generic configuration
    // directory.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/Vellicor/Vellicor.conf";
}

std::optional<UserDefaults::Value> SettingsFileUserDefaults::stored(const std::string& key) const {
    std::lock_guard lock(mutex_);
    QSettings settings(path_, QSettings::IniFormat);
    QVariant value = settings.value(qtKey(key));
    // An invalid variant means the file has no such key; object then falls back to the registered
    // defaults.
    if (!value.isValid()) {
        return std::nullopt;
    }
    return fromVariant(value);
}

void SettingsFileUserDefaults::store(const std::string& key, const Value& value) {
    std::lock_guard lock(mutex_);
    QSettings settings(path_, QSettings::IniFormat);
    settings.setValue(qtKey(key), toVariant(value));
    // Syncing before the lock is released means the next call's QSettings reads this value from
    // the file.
    settings.sync();
}

void SettingsFileUserDefaults::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    QSettings settings(path_, QSettings::IniFormat);
    // QSettings::remove also drops every key under this one when it names a group.
    settings.remove(qtKey(key));
    settings.sync();
}

} // namespace Platform
