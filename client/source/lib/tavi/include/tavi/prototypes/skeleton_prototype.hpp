// Renderer prototypes: the skeleton record (64 bytes): `nodesCount` nodes with their names,
// transforms, parents and rotation-limit entries, the node-name map, and the rotation limit
// boxes (`rotationLimitsCount` of them). The layout is the in-memory and the packed one.
#pragma once

#include "math/matrix.hpp"
#include "red/ppa.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/prototypes/limit_box_prototype.hpp"
#include "tavi/prototypes/prototype_value_types.hpp"

#include <cstddef>
#include <cstdint>

namespace Tavi {
struct SkeletonPrototype {
    std::int32_t nodesCount = 0;
    std::int16_t rotationLimitsCount = 0;
    std::uint8_t reserved0[2] = {};
    StringID* nameMapNameIds = nullptr;          // name column of the node-name map
    std::int16_t* nameMapNodeIds = nullptr;      // node column of the node-name map
    StringID* nameIds = nullptr;                 // each node's name
    Matrix* matrices = nullptr;                  // each node's transform
    LimitBoxPrototype* rotationLimits = nullptr; // rotationLimitsCount boxes
    std::int16_t* rotationLimitsIds = nullptr;   // each node's rotation limit entry
    std::int16_t* parentIds = nullptr;           // each node's parent
};

static_assert(sizeof(SkeletonPrototype) == 64);
static_assert(offsetof(SkeletonPrototype, rotationLimitsCount) == 4 &&
              offsetof(SkeletonPrototype, nameMapNameIds) == 8);
static_assert(offsetof(SkeletonPrototype, rotationLimits) == 40 && offsetof(SkeletonPrototype, parentIds) == 56);
} // namespace Tavi

// Visit order: nodesCount, nameMapNameIds, nameMapNodeIds, nameIds, matrices, parentIds,
// rotationLimitsIds, rotationLimits (not the offset order); rotationLimitsCount only as a count.
template <>
struct red::ppa::TypeOf<Tavi::SkeletonPrototype> {
    using S = Tavi::SkeletonPrototype;
    static constexpr Field fields[] = {
        RED_PPA_PLAIN(S, nodesCount),
        RED_PPA_ARRAY(S, nameMapNameIds, nodesCount),
        RED_PPA_ARRAY(S, nameMapNodeIds, nodesCount),
        RED_PPA_ARRAY(S, nameIds, nodesCount),
        RED_PPA_ARRAY(S, matrices, nodesCount),
        RED_PPA_ARRAY(S, parentIds, nodesCount),
        RED_PPA_ARRAY(S, rotationLimitsIds, nodesCount),
        RED_PPA_ARRAY(S, rotationLimits, rotationLimitsCount),
    };
    static constexpr TypeInfo info{"Tavi::SkeletonPrototype", sizeof(S), fields};
};
