// Fuzz harness of the run-time .geometry loader: the input is the file, read through a resource
// root mounted on the scratch directory as the renderer reads it. A loaded prototype has every
// record, buffer and name read, and its handle holds the file block's only reference.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "geometry_records.hpp"
#include "red/ppa.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/geometry_data_loader.hpp"

namespace {

const std::string kPath = "vehicles/a/hull.geometry";
ResourceID g_id;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_id = geometry_fuzz::mountScratchRoot(kPath);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!meshfold::fuzz::writeFile(meshfold::fuzz::scratchDirectory() / kPath, data, size)) {
        std::abort();
    }
    const auto handle = Tavi::geometry_data::loadGeometryPrototype(g_id);
    if (!handle) {
        return 0;
    }
    if (handle.get_deleter().block->refCount() != 1) {
        std::abort();
    }
    // A name is read as a C string, as its users do: it must end inside its extent.
    geometry_fuzz::readRecords(red::ppa::load<Tavi::MergedGeometryPrototype>(handle.get()),
                               [](const red::types::String& name) {
                                   if (name.size != 0) {
                                       geometry_fuzz::touch(reinterpret_cast<const std::uint8_t*>(name.text),
                                                            std::char_traits<char>::length(name.text));
                                   }
                               });
    return 0;
}
