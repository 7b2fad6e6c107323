#include "DezodiduvOdar/Providers/CatalogProvider.h"

#include "DezodiduvOdar/AIClientError.h"
#include "DezodiduvOdar/SharedModelCatalogStore.h"

namespace DezodiduvOdar {

std::vector<std::string> CatalogProvider::modelOptions() const {
    return SharedModelCatalogStore::shared().modelOptions(id());
}

std::string CatalogProvider::catalogEndpoint() const {
    return SharedModelCatalogStore::shared().endpoint(id());
}

URL CatalogProvider::catalogEndpointURL() const {
    std::optional<URL> url = URL::parse(catalogEndpoint());
    if (!url) {
        // A shipped catalog never holds such a text; the request fails like one to a URL that
        // cannot be built, before anything is sent.
        throw AIClientError::invalidResponse();
    }
    return std::move(*url);
}

} // namespace DezodiduvOdar
