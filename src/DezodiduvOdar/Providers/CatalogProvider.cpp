#include "DezodiduvOdar/Providers/CatalogProvider.h"

#include "DezodiduvOdar/SharedModelCatalogStore.h"

namespace DezodiduvOdar {

std::vector<std::string> CatalogProvider::modelOptions() const {
    return SharedModelCatalogStore::shared().modelOptions(id());
}

std::string CatalogProvider::catalogEndpoint() const { return SharedModelCatalogStore::shared().endpoint(id()); }

} // namespace DezodiduvOdar
