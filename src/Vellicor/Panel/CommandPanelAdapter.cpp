/*
 * Puts a CommandPanelController behind the PanelPresenting interface and passes every call through
 * to it unchanged. makeCommandPanel is the only way this type is built outside this file.
 */
#include "Vellicor/Panel/CommandPanelAdapter.h"

#include "Vellicor/Panel/CommandPanelController.h"

namespace Vellicor {

namespace {

// The panel controller with its desktop services (pointer presses, the active window's screen).
class CommandPanelAdapter final : public PanelPresenting {
public:
    // The controller is built from the state alone, so each of its dependencies takes the default
    // the controller picks for an empty Dependencies.
    explicit CommandPanelAdapter(AppState& appState) : controller_(appState) {}

    void show(const QString& entryPoint, const QString& logSource) override {
        controller_.show(entryPoint, logSource);
    }
    void hide() override { controller_.hide(); }
    void activateForInputIfNeeded() override { controller_.activateForInputIfNeeded(); }
    bool isPanelVisible() const override { return controller_.isPanelVisible(); }
    bool hasPendingActivation() const override { return controller_.hasPendingActivation(); }

private:
    CommandPanelController controller_;
};

} // namespace

// The caller gets the controller as a shared PanelPresenting, which owns it.
std::shared_ptr<PanelPresenting> makeCommandPanel(AppState& appState) {
    return std::make_shared<CommandPanelAdapter>(appState);
}

} // namespace Vellicor
