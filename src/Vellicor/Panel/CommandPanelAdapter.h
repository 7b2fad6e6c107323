#pragma once

#include "Vellicor/CommandBar/AppState.h"
#include "Vellicor/Panel/PanelPresenting.h"

#include <memory>

namespace Vellicor {

// The application's command panel for the state, as the delegate sees it.
std::shared_ptr<PanelPresenting> makeCommandPanel(AppState& appState);

} // namespace Vellicor
