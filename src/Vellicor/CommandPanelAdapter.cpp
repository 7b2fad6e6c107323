/*
 * Supplies a do-nothing command panel. makeCommandPanel ignores the app state and returns a
 * NoPanel, which always reports itself hidden with no pending activation.
 */
#include "Vellicor/CommandPanelAdapter.h"

namespace Vellicor {

namespace {

// Stands in until the panel window exists.
class NoPanel final : public PanelPresenting {
public:
    void show(const QString&, const QString&) override {}
    void hide() override {}
    void activateForInputIfNeeded() override {}
    bool isPanelVisible() const override { return false; }
    bool hasPendingActivation() const override { return false; }
};

} // namespace

std::shared_ptr<PanelPresenting> makeCommandPanel(AppState&) {
    return std::make_shared<NoPanel>();
}

} // namespace Vellicor
