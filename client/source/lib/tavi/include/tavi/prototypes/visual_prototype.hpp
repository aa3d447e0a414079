// Renderer prototypes: the visual record (64 bytes) with its render sets (32 bytes each). The
// layout is the in-memory and the packed one; in a packed image the render sets, like every
// array, may start at any byte offset.
#pragma once

#include "red/ppa.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/prototypes/limit_box_prototype.hpp"
#include "tavi/prototypes/prototype_value_types.hpp"

#include <cstddef>
#include <cstdint>

namespace Tavi {
struct VisualPrototype {
    struct RenderSetPrototype {
        StringID verticesId;      // the render set's vertices
        StringID indicesId;       // the render set's indices
        StringID materialNameId;  // the name of its material
        std::uint8_t skinned = 0; // 1 when skinned
        std::uint8_t nodesCount = 0;
        std::uint8_t reserved0[2] = {};
        ResourceID materialRqmId;        // its material file
        StringID* nodeNameIds = nullptr; // the skeleton nodes it uses
    };

    LimitBoxPrototype boundingBox;
    // Plain values: no pass visits them and the layout checksum leaves them out, but they travel
    // with the record. All ones in mergedGeometryId means the visual has no geometry.
    ResourceID mergedGeometryId;
    ResourceID primitivesId;
    std::uint32_t renderSetsCount = 0;
    std::uint8_t reserved0[4] = {};
    RenderSetPrototype* renderSets = nullptr;
};

static_assert(sizeof(VisualPrototype::RenderSetPrototype) == 32);
static_assert(offsetof(VisualPrototype::RenderSetPrototype, skinned) == 12 &&
              offsetof(VisualPrototype::RenderSetPrototype, materialRqmId) == 16 &&
              offsetof(VisualPrototype::RenderSetPrototype, nodeNameIds) == 24);
static_assert(sizeof(VisualPrototype) == 64);
static_assert(offsetof(VisualPrototype, mergedGeometryId) == 32 && offsetof(VisualPrototype, renderSetsCount) == 48 &&
              offsetof(VisualPrototype, renderSets) == 56);
} // namespace Tavi

// Visit order: verticesId, indicesId, skinned, nodesCount, materialNameId, materialRqmId,
// nodeNameIds (not the offset order).
template <>
struct red::ppa::TypeOf<Tavi::VisualPrototype::RenderSetPrototype> {
    using R = Tavi::VisualPrototype::RenderSetPrototype;
    static constexpr Field fields[] = {
        RED_PPA_PLAIN(R, verticesId),
        RED_PPA_PLAIN(R, indicesId),
        RED_PPA_PLAIN(R, skinned),
        RED_PPA_PLAIN(R, nodesCount),
        RED_PPA_PLAIN(R, materialNameId),
        RED_PPA_PLAIN(R, materialRqmId),
        RED_PPA_ARRAY(R, nodeNameIds, nodesCount),
    };
    static constexpr TypeInfo info{"Tavi::VisualPrototype::RenderSetPrototype", sizeof(R), fields};
};

// Visit order: boundingBox, renderSetsCount, renderSets.
template <>
struct red::ppa::TypeOf<Tavi::VisualPrototype> {
    using V = Tavi::VisualPrototype;
    static constexpr Field fields[] = {
        RED_PPA_EMBEDDED(V, boundingBox),
        RED_PPA_PLAIN(V, renderSetsCount),
        RED_PPA_ARRAY(V, renderSets, renderSetsCount),
    };
    static constexpr TypeInfo info{"Tavi::VisualPrototype", sizeof(V), fields};
};
