// The model-catalog decoder, through the file the store reads.
#include "DezodiduvOdar/SharedModelCatalogStore.h"
#include "FuzzSupport.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace DezodiduvOdar;

namespace {

// The file the store reads each input from; removed when the process ends.
struct CatalogFile {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("vellicor-fuzz-catalog-" + std::to_string(getpid()) + ".json");
    ~CatalogFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CatalogFile file;
    {
        std::ofstream out(file.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    SharedModelCatalogStore store;
    try {
        store.configure(file.path);
    } catch (const SharedModelCatalogError&) {
        Fuzz::require(!store.isConfigured(), "a catalog that does not decode configures nothing");
    }
    return 0;
}
