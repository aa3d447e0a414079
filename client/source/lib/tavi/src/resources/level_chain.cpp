/*
 * Describes a texture's mip levels as a checked value: kind, format, top extent, level count and
 * set count. The public factories and the derivations sub and inFormat all go through the first
 * of, which refuses impossible shapes, so level and storage can compute from the fields without
 * checking the shape again. LevelPairs::compare then matches a run of levels in one chain with a
 * run in another and gives either index pairs or the reason they differ.
 */
#include "tavi/resources/level_chain.hpp"

#include <algorithm>

#include "ari/texture.hpp"
#include "cstdrq/rq_assert.hpp"

namespace Tavi {
namespace {

// Shifting a 32-bit value by 32 or more is undefined in C++, hence the early 1. A side that runs
// out stays at 1: 5 halved three times shifts to 0 and gives 1.
uint32_t halvedExtent(uint32_t extent, uint32_t times) { return times >= 32 ? 1 : std::max(extent >> times, 1u); }

} // namespace

std::optional<LevelChain> LevelChain::of(ari::ResourceType type, ari::ResourceFormat format, LevelExtent top,
                                         uint32_t levels, uint32_t sets) {
    if (top.width == 0 || top.height == 0 || top.depth == 0 || sets == 0)
        return std::nullopt;
    switch (type) {
    case ari::ResourceType::TEXTURE:
        if (top.depth != 1)
            return std::nullopt;
        break;
    case ari::ResourceType::CUBETEXTURE:
        // Each cube face counts as a set, so 12 sets are two cubes and 8 are refused.
        if (top.width != top.height || top.depth != 1 || sets % 6 != 0)
            return std::nullopt;
        break;
    case ari::ResourceType::VOLUMETEXTURE:
        if (sets != 1)
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    // The render device halves a level's width and height until both would be 0; a volume's depth
    // does not lengthen its chain.
    const uint32_t full = fullLength(top);
    // Zero levels asks for the full chain: an 8x4 top gives 8x4, 4x2, 2x1 and 1x1, so 4.
    if (levels == 0)
        levels = full;
    if (levels > full)
        return std::nullopt;
    return LevelChain(type, format, top, levels, sets);
}

// A chain made from one this system already holds (a GPU texture made from a chain, a part of a
// chain, the same chain in another format) passes the factory's refusals too: one that did not
// would be a fault of this code, not of any file.
LevelChain LevelChain::derived(std::optional<LevelChain> chain) {
    RQ_ASSERT_TEXT(chain.has_value(), "a chain derived from a valid one is valid");
    return *chain;
}

LevelChain LevelChain::of(const ari::Texture& texture) {
    const ari::SurfaceDesc& base = texture.getBaseLevelDesc();
    const ari::ResourceType type = texture.getTextureType();
    // The factory refuses a depth other than 1 for flat and cube textures, so the surface's own
    // depth is passed on for volumes alone.
    return derived(of(type, base.format_,
                      {base.width_, base.height_, type == ari::ResourceType::VOLUMETEXTURE ? base.depth_ : 1},
                      texture.getLevelCount(), texture.getNumSets()));
}

uint32_t LevelChain::fullLength(LevelExtent top) { return ari::calcNumMipLevels(top.width, top.height, 1); }

LevelExtent LevelChain::level(uint32_t level) const {
    RQ_ASSERT(level < levels_);
    return {halvedExtent(top_.width, level), halvedExtent(top_.height, level), halvedExtent(top_.depth, level)};
}

ari::SurfaceInfo LevelChain::storage(uint32_t level) const {
    const LevelExtent extent = this->level(level);
    return ari::getSurfaceInfo(extent.width, extent.height, extent.depth, format_, type_);
}

LevelChain LevelChain::sub(uint32_t first, uint32_t count) const {
    // A count of 0 must be stopped here, since the factory would read it as a full chain. The
    // subtraction cannot wrap because first < levels_ is tested before it.
    RQ_ASSERT(count > 0 && first < levels_ && count <= levels_ - first);
    return derived(of(type_, format_, level(first), count, sets_));
}

LevelChain LevelChain::inFormat(ari::ResourceFormat format) const {
    // None of the factory's checks look at the format, so changing it cannot make a valid chain
    // fail.
    return derived(of(type_, format, top_, levels_, sets_));
}

LevelPairs LevelPairs::compare(const LevelChain& source, uint32_t fromFirst, const LevelChain& destination,
                               uint32_t toFirst, uint32_t count) {
    LevelPairs result;
    const auto refused = [&result](const char* why) {
        result.mismatch_ = why;
        return result;
    };
    if (source.type() != destination.type())
        return refused("its kind changed");
    if (source.sets() != destination.sets())
        return refused("its array element count changed");
    if (source.format() != destination.format())
        return refused("its format changed");
    // The sums are made in 64 bits, as a large first index plus count could wrap in 32 and pass.
    // This test must precede the loop below, whose level calls assert their range.
    if (uint64_t{fromFirst} + count > source.levels() || uint64_t{toFirst} + count > destination.levels())
        return refused("its level count changed");
    for (uint32_t i = 0; i < count; ++i) {
        if (source.level(fromFirst + i) != destination.level(toFirst + i))
            return refused("its size changed");
    }
    // Pairs are filled in after every size has matched, so a refused result holds none. Source
    // levels from 1 of an 8x8 chain against a 4x4 chain from 0, count 2, give {1, 0} and {2, 1}.
    result.pairs_.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        result.pairs_.push_back({fromFirst + i, toFirst + i});
    result.sets_ = source.sets();
    return result;
}

} // namespace Tavi
