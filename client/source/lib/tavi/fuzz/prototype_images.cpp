// Fuzz harness of the renderer's prototype images, as the prototype database reads them from
// "content/assets.bin": the first input byte picks the record type (material, skeleton, visual),
// the rest is the type's packed image. It is unpacked in place through the type's operations; an
// accepted image has every array of every record read, and its records must pack again into an
// image of the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "red/data/array_prototype.hpp"
#include "red/ppa.hpp"
#include "tavi/prototypes/material_prototype.hpp"
#include "tavi/prototypes/skeleton_prototype.hpp"
#include "tavi/prototypes/visual_prototype.hpp"

namespace {
using red::ppa::load;

volatile std::uint8_t g_sink;

// Reads every byte of every array reached from a record, as a loader copying them would.
void touchRecord(const std::uint8_t* record, const red::ppa::TypeInfo& type) {
    for (const red::ppa::Field& field : type.fields) {
        if (field.kind == red::ppa::FieldKind::Embedded) {
            touchRecord(record + field.offset, *field.type);
        }
        if (field.kind != red::ppa::FieldKind::Array) {
            continue;
        }
        const std::int64_t count = red::ppa::detail::countOf(record, field);
        const auto* elements = load<const std::uint8_t*>(record + field.offset);
        std::uint8_t sum = 0;
        for (std::int64_t i = 0; i < count * field.type->size; ++i) {
            sum = static_cast<std::uint8_t>(sum + elements[i]);
        }
        g_sink = sum;
        for (std::int64_t i = 0; i < count; ++i) {
            touchRecord(elements + i * field.type->size, *field.type);
        }
    }
}

template <typename T>
void run(const std::uint8_t* data, std::size_t size) {
    using Root = red::data::ArrayPrototype<T>;
    std::vector<std::uint8_t> image(data, data + size);
    red::ppa::Traceback tb;
    if (!red::ppa::unpack<Root>(tb, image.data(), image.size())) {
        return;
    }
    touchRecord(image.data(), red::ppa::TypeOf<Root>::info);
    // The unpacked records hold pointers again: they pack to the size of the image's used part,
    // which is at most the image.
    const Root root = load<Root>(image.data());
    red::ppa::Traceback again;
    const std::uint64_t packedSize = red::ppa::size(again, root);
    if (again.hasError() || packedSize > image.size()) {
        std::abort();
    }
    std::vector<std::uint8_t> repacked(packedSize);
    if (red::ppa::pack(again, repacked.data(), repacked.size(), root) == nullptr) {
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    switch (data[0] % 3) {
    case 0:
        run<Tavi::MaterialPrototype>(data + 1, size - 1);
        break;
    case 1:
        run<Tavi::SkeletonPrototype>(data + 1, size - 1);
        break;
    default:
        run<Tavi::VisualPrototype>(data + 1, size - 1);
        break;
    }
    return 0;
}
