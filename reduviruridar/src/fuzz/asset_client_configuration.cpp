// Fuzz harness of the asset client's configuration reader: the input is the whole
// "jit_compiler_config.xml"; a configuration it accepts must have absolute paths and give a pipe
// identity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = meshfold::fuzz::scratchDirectory() / "jit_compiler_config.xml";
    if (!meshfold::fuzz::writeFile(path, data, size))
        std::abort();
    XJ::AssetClient::Configuration configuration;
    if (XJ::AssetClient::Configuration::load(path.native(), configuration)) {
        if (configuration.path.empty() || configuration.path.front() != '/')
            std::abort();
        if (XJ::AssetClient::generatePipeId(configuration, "realm").size() != 29)
            std::abort();
    }
    return 0;
}
