// Fuzz harness of the whole model compile, on the tool's own road: the fuzzed files of one model
// (see model_files.hpp) are laid out in the scratch directory as the tool finds them, and
// processModel gathers and compiles them to a `.geometry` file. A compile that fails leaves no
// destination file; one that succeeds leaves an image the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_support.hpp"
#include "meshfold/modes.hpp"
#include "model_files.hpp"
#include "red/ppa.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/merged_geometry_prototype.hpp"
#include "tavi/primitive_vertex_format.hpp"

namespace {

void put(const std::filesystem::path& path, const std::string& bytes) {
    if (!meshfold::fuzz::writeFile(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // As the tool starts: a resource root without search paths and the vertex format registry.
    if (!ZQResource::init(std::vector<std::string>{})) {
        std::abort();
    }
    Tavi::PrimitiveVertexFormat::init(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const model_files::ModelFiles files = model_files::decode(data, size);
    meshfold::fuzz::clearScratchDirectory();
    const std::filesystem::path source = meshfold::fuzz::scratchDirectory() / "source";
    const std::filesystem::path output = meshfold::fuzz::scratchDirectory() / "output";
    std::filesystem::create_directories(source / "lods");
    put(source / "model.primitives", files.main);
    for (std::size_t i = 0; i < files.lods.size(); ++i) {
        put(source / "lods" / ("model_lod" + std::to_string(i + 1) + ".primitives"), files.lods[i]);
    }
    const std::pair<const char*, const std::optional<std::string>*> optional[] = {
        {"lods/model_Full.primitives", &files.full},
        {"model.collision", &files.collision},
        {"model.armor", &files.armor},
        {"model.armorvisual", &files.armorVisual}};
    for (const auto& [name, bytes] : optional) {
        if (bytes->has_value()) {
            put(source / name, **bytes);
        }
    }

    const std::filesystem::path destination = output / "model.geometry";
    const bool compiled = meshfold::processModel(source / "model.primitives", destination);
    std::error_code error;
    const bool written = std::filesystem::exists(destination, error);
    if (compiled != written) {
        std::abort(); // a failed compile leaves nothing behind, a successful one its file
    }
    if (compiled) {
        std::ifstream in(destination, std::ios::binary);
        std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        red::ppa::Traceback tb;
        if (!red::ppa::unpack<Tavi::MergedGeometryPrototype>(tb, image.data(), image.size())) {
            std::abort();
        }
    }
    return 0;
}
