// Renderer: the 16-bit identifier of one value of a material prototype (the property model
// gives its bits their meaning: low 4 bits the property type, high 12 bits the index in that
// type's value array).
#pragma once

#include <cstdint>

namespace Tavi {
struct PropertyID {
    std::uint16_t value = 0;

    friend constexpr bool operator==(PropertyID, PropertyID) = default;
};

static_assert(sizeof(PropertyID) == 2);
} // namespace Tavi
