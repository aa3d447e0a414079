// Renderer prototypes: the packing and layout descriptions of the value types that appear as
// fields or array elements of the renderer's prototype records (identifiers, vectors, matrices).
// The numbers' descriptions are the red library's own (red/ppa.hpp).
#pragma once

#include "math/matrix.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "math/vector4.hpp"
#include "red/ppa.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/materials/property_id.hpp"

// Each is described by its name in tracebacks, its size and its layout-checksum type code.
#define TAVI_PROTOTYPE_VALUE_TYPE(T, code)                                                                             \
    template <>                                                                                                        \
    struct red::ppa::TypeOf<T> {                                                                                       \
        static constexpr TypeInfo info{#T, sizeof(T), {}, code};                                                       \
    }

TAVI_PROTOTYPE_VALUE_TYPE(StringID, "t4");
TAVI_PROTOTYPE_VALUE_TYPE(ResourceID, "t8");
TAVI_PROTOTYPE_VALUE_TYPE(Tavi::PropertyID, "t2");
TAVI_PROTOTYPE_VALUE_TYPE(Vector2, "t8");
TAVI_PROTOTYPE_VALUE_TYPE(Vector3, "t12");
TAVI_PROTOTYPE_VALUE_TYPE(Vector4, "t16");
TAVI_PROTOTYPE_VALUE_TYPE(Matrix, "t64");

#undef TAVI_PROTOTYPE_VALUE_TYPE
