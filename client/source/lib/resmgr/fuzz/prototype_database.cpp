// Fuzz harness of the prototype database file "content/assets.bin": the input is the file, read
// through a resource root mounted on the scratch directory, checked, unpacked and adopted; the
// texts and paths of the seed files are then asked for, each path's components checked. The header checksum is set
// right for the fuzzed image (a wrong one only ever reaches the first check).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_prototype_types.hpp"
#include "fuzz_support.hpp"
#include "platform/path_component.hpp"
#include "resmgr/murmur_hash3.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resmgr/zqresource.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    resmgr::replacePrototypeTypesForTesting(fuzz_prototypes::registrations());
    std::filesystem::create_directories(meshfold::fuzz::scratchDirectory() / "content");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (size >= resmgr::PrototypeDatabase::HEADER_SIZE) {
        const std::uint32_t sum = resmgr::murmurHash3_x86_32(file.data() + resmgr::PrototypeDatabase::HEADER_SIZE,
                                                             size - resmgr::PrototypeDatabase::HEADER_SIZE, 0);
        std::memcpy(file.data() + 8, &sum, sizeof sum);
    }
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    if (!meshfold::fuzz::writeFile(root / resmgr::PrototypeDatabase::databaseFileName(), file.data(), file.size())) {
        std::abort();
    }

    if (ZQResource::init(std::vector<std::string>{root.native()})) {
        ZQResource& resources = ZQResource::instance();
        resources.initPrototypeDatabase(true);
        for (const char* text : fuzz_prototypes::kTexts) {
            const StringID id = resmgr::makeStringId(text);
            if (resmgr::getString(id) == nullptr) {
                std::abort(); // a text just made has its identifier
            }
        }
        for (const char* path : fuzz_prototypes::kPaths) {
            const ResourceID id = resmgr::getResourceId(path, std::strlen(path));
            // A caller joins and opens the path rebuilt from the loaded records: below its first
            // component (empty for an absolute path, or a drive) each one is one path component.
            const std::string rebuilt = resmgr::getResourcePath(id);
            const std::size_t first = rebuilt.find('/');
            for (std::size_t start = first; start != std::string::npos && start < rebuilt.size();) {
                const std::size_t end = std::min(rebuilt.find('/', start + 1), rebuilt.size());
                if (platform::fs::PathComponent::problem(std::string_view(rebuilt).substr(start + 1, end - start - 1)))
                    std::abort(); // the check of the loaded names let a joined name through
                start = end;
            }
            static_cast<void>(resources.existInStaticDatabase(id));
        }
    }
    ZQResource::fini();
    return 0;
}
