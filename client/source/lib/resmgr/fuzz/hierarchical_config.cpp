// Fuzz harness of the hierarchical configuration: the input is read as a rules tree and as a
// rules file (in the root and in a subdirectory of a resource root mounted on the scratch
// directory), eagerly and lazily, and a few resource paths are looked up in each.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/hierarchical_config.hpp"
#include "resmgr/zqresource.hpp"

namespace {
const char* const kPaths[] = {"b.dds", "a/b.dds", "a/c/d.png", "maps\\x.tga", "", "/abs/e.dds"};

void lookUp(HierarchicalConfig& config) {
    for (const char* path : kPaths) {
        if (!config.get(path)) {
            std::abort(); // a configuration with a tree always answers
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    std::filesystem::create_directories(meshfold::fuzz::scratchDirectory() / "a");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    if (!meshfold::fuzz::writeFile(root / "rules.xml", data, size) ||
        !meshfold::fuzz::writeFile(root / "a" / "rules.xml", data, size)) {
        std::abort();
    }
    ZQResource::init(std::vector<std::string>{root.native()});
    {
        const BinaryBlockPtr block(new BinaryBlock(data, static_cast<int64_t>(size), "fuzz"));
        if (DataSectionPtr tree = DataSection::createAppropriateSection("root", block, false, nullptr)) {
            HierarchicalConfig config(tree);
            lookUp(config);
        }
        HierarchicalConfig eager("rules.xml", "");
        lookUp(eager);
        HierarchicalConfig lazy;
        lazy.lazyLoad("rules.xml", "");
        lookUp(lazy);
    }
    if (ZQResource::fini() != StepAnswer::DONE) {
        std::abort(); // nothing here holds a use of the root
    }
    return 0;
}
