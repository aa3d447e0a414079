// Two prototype types with 8-byte records, registered by the prototype database harness and by
// the seed maker that writes its corpus, so seed files carry the magic and layout checksum the
// harness's registry expects.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "resmgr/identifiers.hpp"
#include "resmgr/prototype_database_records.hpp"

namespace fuzz_prototypes {

struct Record {
    std::uint32_t id;
    std::uint32_t value;
};

using Array = std::vector<Record>;

template <int N>
struct Type {
    static const char* name() { return N == 0 ? "FuzzMaterial" : "FuzzVisual"; }

    static void* createEmptyStaticArray() { return new Array(); }
    static void* createStaticArray(void* data, std::uint32_t size) {
        if (size % sizeof(Record) != 0) {
            return nullptr; // a damaged array; the database carries on without it
        }
        auto* array = new Array(size / sizeof(Record));
        if (size != 0) {
            std::memcpy(array->data(), data, size);
        }
        return array;
    }
    static void* createDynamicArray() { return new Array(); }
    static bool dumpDynamicArray(void* handle, PrototypesDatabasePrototype::PrototypesGenericArray& out) {
        const auto* array = static_cast<Array*>(handle);
        out.size = array == nullptr ? 0 : static_cast<std::uint32_t>(array->size() * sizeof(Record));
        out.data = nullptr;
        if (out.size != 0) {
            out.data = new std::uint8_t[out.size];
            std::memcpy(out.data, array->data(), out.size);
        }
        return true;
    }
    static void destroyArray(void* handle) { delete static_cast<Array*>(handle); }

    static resmgr::PrototypeTypeRegistration registration() {
        resmgr::PrototypeTypeRegistration r;
        r.size = sizeof(Record);
        r.name = name();
        r.magic = resmgr::computeStringId(name()).value;
        r.checksum = 0x5100 + N;
        r.createEmptyStaticArray = &createEmptyStaticArray;
        r.createStaticArray = &createStaticArray;
        r.createDynamicArray = &createDynamicArray;
        r.dumpDynamicArray = &dumpDynamicArray;
        r.destroyStaticArray = &destroyArray;
        r.destroyDynamicArray = &destroyArray;
        return r;
    }
};

inline std::vector<resmgr::PrototypeTypeRegistration> registrations() {
    return {Type<0>::registration(), Type<1>::registration()};
}

// Texts and paths the seed files hold and the harness asks for.
inline constexpr const char* kTexts[] = {"hello", "", "crate", "set3/xyznuvtbpc"};
inline constexpr const char* kPaths[] = {"textures/tank/hull.dds", "/abs/x", "content/models/crate.geometry",
                                         "a/b/c/d/e/f/g/h.txt"};

} // namespace fuzz_prototypes
