// Result codes of the red::data containers.
#pragma once

#include <cstdint>

namespace red::data {
enum ErrorCode : uint32_t {
    EC_SUCCESS = 0,
    EC_ALREADY_EXISTS = 1,
    EC_CANNOT_GROW = 3, // a hash map found no room and could not grow
};
} // namespace red::data
