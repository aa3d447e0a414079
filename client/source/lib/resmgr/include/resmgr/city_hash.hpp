// CityHash64 as published in CityHash version 1.1 (the revision whose 33-to-64-byte case mixes
// with byte swaps): the hash behind every ResourceID. Bit-exact with that revision.
#pragma once

#include <cstddef>
#include <cstdint>

namespace resmgr {
// Hashes `length` bytes at `data` (may be null when `length` is 0).
uint64_t cityHash64(const char* data, std::size_t length);
} // namespace resmgr
