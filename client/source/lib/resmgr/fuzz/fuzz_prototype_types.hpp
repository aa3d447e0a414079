// Two prototype types with 8-byte records, registered by the prototype database harness and by
// the seed maker that writes its corpus, so seed files carry the magic and layout checksum the
// harness's registry expects. A record's loader reads a decimal tag from the file of its id.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>

#include "red/ppa.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/prototype_type_operations.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resmgr/zqresource.hpp"

namespace fuzz_prototypes {

template <int N>
struct Record {
    std::uint32_t tag = 0;
    std::uint32_t type = 0;
};

template <int N>
bool load(Record<N>& record, ResourceID id) {
    const DataSectionPtr& root = ZQResource::borrow()->rootSection();
    const BinaryBlockPtr bytes = root ? root->readBinary(resmgr::getResourcePath(id)) : BinaryBlockPtr();
    if (!bytes || !bytes->hasData()) {
        return false;
    }
    const char* end = bytes->cdata() + bytes->len();
    record.type = N;
    return std::from_chars(bytes->cdata(), end, record.tag).ptr == end;
}

// The tag of a record a request gave, which may lie unaligned in a loaded file.
template <int N>
std::uint32_t tagOf(const Record<N>* record) {
    return red::ppa::load<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(record) + offsetof(Record<N>, tag));
}

} // namespace fuzz_prototypes

template <int N>
struct red::ppa::TypeOf<fuzz_prototypes::Record<N>> {
    using R = fuzz_prototypes::Record<N>;
    static constexpr Field fields[] = {RED_PPA_PLAIN(R, tag), RED_PPA_PLAIN(R, type)};
    static constexpr TypeInfo info{N == 0 ? "FuzzMaterial" : "FuzzVisual", sizeof(R), fields};
};

namespace fuzz_prototypes {

// Makes the two types the whole type table; their registration is made once per process.
inline void registerTypes() {
    static const std::vector<resmgr::PrototypeTypeRegistration> types = [] {
        resmgr::replacePrototypeTypesForTesting({});
        const resmgr::PrototypeDatabase::Registrator<Record<0>> material(0, "FuzzMaterial");
        const resmgr::PrototypeDatabase::Registrator<Record<1>> visual(1, "FuzzVisual");
        return std::vector{resmgr::registeredPrototypeType(0), resmgr::registeredPrototypeType(1)};
    }();
    resmgr::replacePrototypeTypesForTesting(types);
}

// Texts and paths the seed files hold and the harness asks for; the files of the first
// `kPresent` paths hold a record's tag (their index plus 1).
inline constexpr const char* kTexts[] = {"hello", "", "crate", "set3/xyznuvtbpc"};
inline constexpr const char* kPaths[] = {"textures/tank/hull.dds", "content/models/crate.geometry", "boxes/turret.box",
                                         "/abs/x", "a/b/c/d/e/f/g/h.txt"};
inline constexpr std::size_t kPresent = 3;

} // namespace fuzz_prototypes
