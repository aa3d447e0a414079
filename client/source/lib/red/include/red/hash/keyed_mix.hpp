// A mix of a 64-bit value keyed with a secret taken once per process: the home of every key that
// is read from a file and kept only while the process runs (the run-time red::data maps, and the
// hash of identifiers in standard and absl containers). A file can choose its keys' values, so it
// could choose values that share a home under a fixed hash (identifiers are hashes already and
// used to be their own hash); it cannot know this process's secret.
#pragma once

#include "red/hash/murmur_hash3.hpp"

#include <cstddef>
#include <cstdint>
#include <random>

namespace red {
// The secret of the keyed mix, taken once per process.
inline std::uint64_t processHomeKey() {
    static const std::uint64_t key = [] {
        std::random_device device;
        return (std::uint64_t{device()} << 32) ^ std::uint64_t{device()} ^ (std::uint64_t{device()} << 16);
    }();
    return key;
}

// Every bit of the result depends on every bit of `bits` and of the process's secret.
inline std::uint64_t keyedMix(std::uint64_t bits) {
    const std::uint64_t secret = processHomeKey();
    return fmix64(fmix64(bits ^ secret) + (secret >> 7 | secret << 57));
}

// A hasher of integer keys taken from outside data, for standard and absl containers.
struct KeyedHash {
    std::size_t operator()(std::uint64_t bits) const noexcept { return static_cast<std::size_t>(keyedMix(bits)); }
};
} // namespace red
