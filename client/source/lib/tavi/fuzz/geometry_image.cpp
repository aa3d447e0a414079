// Fuzz harness of the `.geometry` image reader: the input is the file. It is unpacked in place as
// the loaders do; an accepted image has every record and byte array read, and must pack again
// into an image that unpacks to the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "geometry_records.hpp"
#include "red/ppa.hpp"
#include "tavi/merged_geometry_prototype.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    red::ppa::Traceback tb;
    if (!red::ppa::unpack<Tavi::MergedGeometryPrototype>(tb, image.data(), image.size())) {
        static_cast<void>(tb.text());
        return 0;
    }
    const auto root = red::ppa::load<Tavi::MergedGeometryPrototype>(image.data());
    geometry_fuzz::readRecords(root, [](const red::types::String& name) {
        geometry_fuzz::touch(reinterpret_cast<const std::uint8_t*>(name.text), name.size);
    });

    // An accepted image packs again, without gaps, and the new image is accepted too.
    red::ppa::Traceback sizeTb;
    const std::uint64_t packedSize = red::ppa::size(sizeTb, image.data(), Tavi::Ppa::kMergedGeometryType);
    if (sizeTb.hasError() || packedSize > image.size()) {
        std::abort();
    }
    std::vector<std::uint8_t> packed(packedSize);
    red::ppa::Traceback packTb;
    if (red::ppa::pack(packTb, packed.data(), packed.size(), image.data(), Tavi::Ppa::kMergedGeometryType) !=
        packed.data() + packed.size()) {
        std::abort();
    }
    red::ppa::Traceback againTb;
    if (!red::ppa::unpack<Tavi::MergedGeometryPrototype>(againTb, packed.data(), packed.size())) {
        std::abort();
    }
    return 0;
}
