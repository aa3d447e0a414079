// The red library's relocatable text record, 16 bytes: the text's size in bytes including its
// closing zero byte (0 for no text), 4 reserved bytes, and the text: a pointer in memory, an
// offset from the record itself in a packed image (red/ppa.hpp describes it as kStringType).
#pragma once

#include <cstddef>
#include <cstdint>

namespace red::types {

struct String {
    std::uint32_t size = 0;
    std::uint32_t reserved = 0;
    char* text = nullptr;
};

static_assert(sizeof(String) == 16 && offsetof(String, size) == 0 && offsetof(String, text) == 8);

} // namespace red::types
