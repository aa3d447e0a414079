// Fuzz harness of update-content on one file: the input is a `.geometry` file in the scratch
// directory, rewritten in place when it holds old vertex layouts. Whatever the outcome, the
// directory then holds that one file and nothing else (no temporary file is left behind), and a
// rewritten file is an image the reader accepts.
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
#include "geometry_compiler/update_content.hpp"
#include "red/ppa.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/merged_geometry_prototype.hpp"
#include "tavi/primitive_vertex_format.hpp"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    // As the tool starts: a resource root without search paths and the vertex format registry.
    if (!ZQResource::init(std::vector<std::string>{})) {
        std::abort();
    }
    Tavi::PrimitiveVertexFormat::init(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path directory = meshfold::fuzz::scratchDirectory();
    const std::filesystem::path path = directory / "model.geometry";
    if (!meshfold::fuzz::writeFile(path, data, size)) {
        std::abort();
    }
    const bool updated = updateGeometryFile(path.native());

    std::error_code error;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        static_cast<void>(entry);
        ++files;
    }
    if (error || files != 1) {
        std::abort();
    }
    if (updated) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        red::ppa::Traceback tb;
        if (!red::ppa::unpack<Tavi::MergedGeometryPrototype>(tb, image.data(), image.size())) {
            std::abort();
        }
    }
    return 0;
}
