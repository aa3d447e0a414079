// Renderer prototypes: the min/max box record, used for a skeleton's rotation limits and a
// visual's bounding box (32 bytes; the layout is the in-memory and the packed one).
#pragma once

#include "math/vector3.hpp"
#include "red/ppa.hpp"
#include "tavi/prototypes/prototype_value_types.hpp"

#include <cstddef>
#include <cstdint>

namespace Tavi {
// The renderer's shared corner constant: a limit box spans -LIMIT_BOX_EXTENT to LIMIT_BOX_EXTENT
// until its writer sets it. The skeleton loader uses it too.
inline constexpr Vector3 LIMIT_BOX_EXTENT{360.0f, 360.0f, 360.0f};

struct LimitBoxPrototype {
    Vector3 min{-LIMIT_BOX_EXTENT.x, -LIMIT_BOX_EXTENT.y, -LIMIT_BOX_EXTENT.z};
    std::uint8_t reserved0[4] = {};
    Vector3 max = LIMIT_BOX_EXTENT;
    std::uint8_t reserved1[4] = {};
};

static_assert(sizeof(LimitBoxPrototype) == 32);
static_assert(offsetof(LimitBoxPrototype, min) == 0 && offsetof(LimitBoxPrototype, max) == 16);
} // namespace Tavi

// Visit order: min, max.
template <>
struct red::ppa::TypeOf<Tavi::LimitBoxPrototype> {
    static constexpr Field fields[] = {RED_PPA_PLAIN(Tavi::LimitBoxPrototype, min),
                                       RED_PPA_PLAIN(Tavi::LimitBoxPrototype, max)};
    static constexpr TypeInfo info{"Tavi::LimitBoxPrototype", sizeof(Tavi::LimitBoxPrototype), fields};
};
