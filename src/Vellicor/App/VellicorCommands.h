#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace Vellicor {

// The application's own key commands, which hold in every window of the application (the
// panel, Settings, setup): Ctrl+, opens Settings and Ctrl+Q quits, the keys the tray menu shows
// beside its items, so that a desktop without a tray still has a way to quit. Installed on the
// application as an event filter; the tray menu keeps its own keys (that opening counts as
// coming from the menu), and a shortcut recorder that records takes either chord as its own.
class VellicorCommands final : public QObject {
    Q_OBJECT

public:
    // Called with "keyboard_shortcut".
    using ShowSettings = std::function<void(const QString& source)>;
    // The tray menu's quit; empty: Ctrl+Q is left to the windows.
    using Quit = std::function<void()>;

    explicit VellicorCommands(ShowSettings showSettings, Quit quit = {}, QObject* parent = nullptr);
    ~VellicorCommands() override;

    static constexpr const char* settingsSource = "keyboard_shortcut";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShowSettings showSettings_;
    Quit quit_;
};

} // namespace Vellicor
