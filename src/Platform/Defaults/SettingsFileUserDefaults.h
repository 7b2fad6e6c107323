#pragma once

#include "Platform/Defaults/UserDefaults.h"

#include <QString>

namespace Platform {

// User defaults in an INI file (QSettings). Every operation opens the file's shared state
// anew, and every write is synced before it returns, so no QSettings object outlives a call
// and no deferred write happens on another thread.
class SettingsFileUserDefaults final : public UserDefaults {
public:
    explicit SettingsFileUserDefaults(QString path);

    // $XDG_CONFIG_HOME/Vellicor/Vellicor.conf (default ~/.config).
    static QString standardPath();
    const QString& path() const { return path_; }

protected:
    std::optional<Value> stored(const std::string& key) const override;
    void store(const std::string& key, const Value& value) override;
    void erase(const std::string& key) override;

private:
    QString path_;
    mutable std::mutex mutex_;
};

} // namespace Platform
