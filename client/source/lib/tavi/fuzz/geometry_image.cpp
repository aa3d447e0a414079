// Fuzz harness of the `.geometry` image reader: the input is the file. It is unpacked in place as
// the loaders do; an accepted image has every record and byte array read, and must pack again
// into an image that unpacks to the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "red/ppa.hpp"
#include "tavi/merged_geometry_prototype.hpp"

namespace {

using red::ppa::load;

volatile std::uint8_t g_sink;

// Reads every byte of an array, as a loader copying it would.
void touch(const std::uint8_t* bytes, std::size_t count) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    g_sink = sum;
}

void touch(const red::types::String& text) { touch(reinterpret_cast<const std::uint8_t*>(text.text), text.size); }

template <typename T>
T recordAt(const T* array, std::uint32_t index) {
    return load<T>(reinterpret_cast<const std::uint8_t*>(array) + std::size_t{index} * sizeof(T));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> image(data, data + size);
    red::ppa::Traceback tb;
    if (!red::ppa::unpack<Tavi::MergedGeometryPrototype>(tb, image.data(), image.size())) {
        static_cast<void>(tb.text());
        return 0;
    }
    const auto root = load<Tavi::MergedGeometryPrototype>(image.data());
    for (std::uint32_t i = 0; i < root.verticesMappingCount; ++i) {
        static_cast<void>(recordAt(root.verticesMapping, i));
    }
    for (std::uint32_t i = 0; i < root.indicesMappingCount; ++i) {
        static_cast<void>(recordAt(root.indicesMapping, i));
    }
    for (std::uint32_t i = 0; i < root.mergedVerticesCount; ++i) {
        const auto record = recordAt(root.mergedVertices, i);
        touch(record.verticesData, record.sizeInBytes);
        touch(record.formatName);
    }
    for (std::uint32_t i = 0; i < root.mergedIndicesCount; ++i) {
        const auto record = recordAt(root.mergedIndices, i);
        touch(record.indicesData, record.sizeInBytes);
    }
    for (std::uint32_t i = 0; i < root.collisionModelCount; ++i) {
        const auto record = recordAt(root.collisionModels, i);
        touch(record.cmData, record.sizeInBytes);
        touch(record.collisionModelName);
    }
    for (std::uint32_t i = 0; i < root.armorModelCount; ++i) {
        const auto record = recordAt(root.armorModels, i);
        touch(record.armorData, record.sizeInBytes);
        touch(record.armorModelName);
    }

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
