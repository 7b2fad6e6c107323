#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace Vellicor {

// The application's own key commands, which hold in every window of the application (the
// panel, Settings, setup): Ctrl+, opens Settings. Installed on the application as an event
// filter; the tray menu keeps its own Ctrl+, (that opening counts as coming from the menu), and
// a shortcut recorder that records takes the chord as its own.
class VellicorCommands final : public QObject {
    Q_OBJECT

public:
    // Called with "keyboard_shortcut".
    using ShowSettings = std::function<void(const QString& source)>;

    explicit VellicorCommands(ShowSettings showSettings, QObject* parent = nullptr);
    ~VellicorCommands() override;

    static constexpr const char* settingsSource = "keyboard_shortcut";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShowSettings showSettings_;
};

} // namespace Vellicor
