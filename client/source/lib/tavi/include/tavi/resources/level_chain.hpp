// Tavi::LevelChain: the one description of a texture's levels. A chain is its kind, its format,
// the extents of its first level, its level count and its sets (array elements; the six faces of a
// cube); level l has the first level's extents halved l times (each at least 1), and is stored in
// whole blocks of its own for a block-compressed format. Nothing else says where a level lies:
// staging data is made from a chain, a GPU texture is made from a chain, and every road that copies
// or fills levels pairs the levels of two chains through `LevelPairs`, which compares each pair
// before the road starts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"

namespace ari {
class Texture;
}

namespace Tavi {

// The extents of one level.
struct LevelExtent {
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    friend bool operator==(const LevelExtent&, const LevelExtent&) = default;
};

class LevelChain {
public:
    // The chain whose first level has `top`'s extents (a volume's depth, 1 otherwise), with
    // `levels` levels (0: the full chain) and `sets` sets (6 for a cube map). Null when no such
    // texture can exist: an empty extent, more levels than the width and height allow (a volume's
    // depth does not lengthen the chain on a device), a kind other than
    // TEXTURE, VOLUMETEXTURE and CUBETEXTURE, a cube that is not square or not six sets, or several
    // sets of a volume.
    static std::optional<LevelChain> of(ari::ResourceType type, ari::ResourceFormat format, LevelExtent top,
                                        uint32_t levels, uint32_t sets);
    // The chain a GPU texture holds (its sets are array elements times faces).
    static LevelChain of(const ari::Texture& texture);
    // The levels of a full chain whose first level has `top`'s extents (none of them 0): the
    // halvings of the width and height until both are 1; a volume's depth does not count.
    static uint32_t fullLength(LevelExtent top);

    ari::ResourceType type() const { return type_; }
    ari::ResourceFormat format() const { return format_; }
    uint32_t levels() const { return levels_; }
    uint32_t sets() const { return sets_; }
    // Array elements: the sets, or the sets over 6 for a cube map.
    uint32_t arraySize() const { return type_ == ari::ResourceType::CUBETEXTURE ? sets_ / 6 : sets_; }
    // Level `level` (below `levels()`).
    LevelExtent level(uint32_t level) const;
    LevelExtent top() const { return level(0); }
    // The layout of level `level` in whole blocks (rows, row and slice pitch, bytes).
    ari::SurfaceInfo storage(uint32_t level) const;
    // The `count` levels from level `first` on, as a chain of their own (both in range).
    LevelChain sub(uint32_t first, uint32_t count) const;
    // This chain in another format (a 24-bit source read into its 32-bit destination).
    LevelChain inFormat(ari::ResourceFormat format) const;

private:
    LevelChain(ari::ResourceType type, ari::ResourceFormat format, LevelExtent top, uint32_t levels, uint32_t sets)
        : type_(type), format_(format), top_(top), levels_(levels), sets_(sets) {}
    static LevelChain derived(std::optional<LevelChain> chain);

    ari::ResourceType type_;
    ari::ResourceFormat format_;
    LevelExtent top_;
    uint32_t levels_;
    uint32_t sets_;
};

// The pairs of levels a road copies or fills from one chain into another: level `from` of every set
// of the source to level `to` of the same set of the destination. Made only by `compare`, which
// checks every pair before anything is copied: the same kind, format and sets, and the same
// extents. A road takes its pairs from here or does not run.
class LevelPairs {
public:
    struct Pair {
        uint32_t from;
        uint32_t to;
        friend bool operator==(const Pair&, const Pair&) = default;
    };

    // The pairs (source level `fromFirst` + i, destination level `toFirst` + i) for i below
    // `count`; or, in `mismatch`, why the chains do not line up there (the pairs are then empty).
    static LevelPairs compare(const LevelChain& source, uint32_t fromFirst, const LevelChain& destination,
                              uint32_t toFirst, uint32_t count);

    // Null when every pair lines up; else the reason.
    const char* mismatch() const { return mismatch_; }
    const std::vector<Pair>& pairs() const { return pairs_; }
    uint32_t sets() const { return sets_; }

private:
    LevelPairs() = default;
    std::vector<Pair> pairs_;
    uint32_t sets_ = 0;
    const char* mismatch_ = nullptr;
};

} // namespace Tavi
