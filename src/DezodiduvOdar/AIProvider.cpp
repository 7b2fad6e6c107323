/*
 * Looks up the default model and API key docs link in the shared catalog by id() on every call,
 * with nothing cached.
 */
#include "DezodiduvOdar/AIProvider.h"

#include "DezodiduvOdar/SharedModelCatalogStore.h"

namespace DezodiduvOdar {

std::string AIProvider::defaultModel() const {
    return SharedModelCatalogStore::shared().defaultModel(id());
}

std::optional<std::string> AIProvider::apiKeyDocsURL() const {
    return SharedModelCatalogStore::shared().apiKeyDocsURL(id());
}

} // namespace DezodiduvOdar
