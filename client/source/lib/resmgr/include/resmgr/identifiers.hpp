// Identifiers that name things without carrying their text: StringID (32-bit, MurmurHash3 x86_32
// with seed 0 of a text's bytes) and ResourceID (64-bit, CityHash64 v1.1 of a normalised resource
// path). Both compare by value and serve as keys of the red::data hash maps. Turning them back
// into text is the job of the string and paths storages.
#pragma once

#include "red/hash/keyed_mix.hpp"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct StringID {
    uint32_t value = 0;

    friend constexpr bool operator==(StringID, StringID) = default;
    friend constexpr auto operator<=>(StringID, StringID) = default;
};

struct ResourceID {
    uint64_t value = 0; // 0 is "no parent" in the paths storage

    friend constexpr bool operator==(ResourceID, ResourceID) = default;
    friend constexpr auto operator<=>(ResourceID, ResourceID) = default;
};

static_assert(sizeof(StringID) == 4 && sizeof(ResourceID) == 8);

namespace resmgr {
// The StringID of exactly these bytes (no terminator, no case folding); the empty text gives 0.
StringID computeStringId(const char* text, std::size_t length);
inline StringID computeStringId(std::string_view text) { return computeStringId(text.data(), text.size()); }

// The ResourceID of a path that is already normalised (ZQUtil::normalisePath): CityHash64 v1.1
// over its bytes, letter case kept.
ResourceID computeResourceId(const char* normalisedPath, std::size_t length);
inline ResourceID computeResourceId(std::string_view normalisedPath) {
    return computeResourceId(normalisedPath.data(), normalisedPath.size());
}

// The ResourceID of any resource path: normalised first, then hashed. Also returns the
// normalised text through `normalised` when it is given.
ResourceID resourceIdOfPath(std::string_view path, std::string* normalised = nullptr);
} // namespace resmgr

// Identifiers are hashes of texts, but a file may hold any value as an identifier: chosen values
// would share one bucket of a container hashed by the value itself. Containers hash them through
// the process's keyed mix, so no file can choose where its identifiers land.
template <>
struct std::hash<StringID> {
    std::size_t operator()(StringID id) const noexcept { return red::KeyedHash{}(id.value); }
};

template <>
struct std::hash<ResourceID> {
    std::size_t operator()(ResourceID id) const noexcept { return red::KeyedHash{}(id.value); }
};
