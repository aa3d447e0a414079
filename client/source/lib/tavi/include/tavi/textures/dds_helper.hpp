// Reading DDS streams into the staging data of a GPU texture. The functions decide which mip levels
// to load (dropping top levels for the texture quality and for streaming, bottom levels beyond a
// count limit and, for BC4/BC5, levels too small for their blocks), position the stream over the
// levels they skip, and read each level into its place, expanding 24-bit RGB to 32 bits and
// decoding BC7Prep payloads. They also serve the engine's split storage of large textures: a main
// file of low-quality mips that records how many high-quality mips live in side files of one level
// each. Every size the file gives is checked against the bytes the stream holds before anything is
// allocated or read: a damaged file is an ERROR (category "DDS") and no staging data.
//
// The functions keep no state and run on whatever thread the loader runs on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "ari/resource_format.hpp"
#include "ari/types.hpp"
#include "tavi/resources/level_chain.hpp"
#include "tavi/resources/resource_initial_data.hpp"
#include "tavi/textures/dds_header.hpp"
#include "tavi/textures/texture_loader_options.hpp"

class IFileStreamer;

namespace DDSHelper {

using InputOptions = Tavi::TextureLoader::InputOptions;
using TextureInitialDataPtr = std::unique_ptr<Tavi::TextureInitialData>;

// Which levels of one array element a load takes.
struct MipValues {
    uint64_t skipBytes = 0;     // bytes of the dropped top levels
    uint64_t trailingBytes = 0; // bytes of the dropped bottom levels
    uint32_t width = 0;         // size of the first level loaded
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipsToLoad = 0;
    uint32_t skippedMips = 0; // top levels dropped; left as it was for a file of one level
};

// DDSHeader::initWithFileStream.
bool readDDSHeader(IFileStreamer& streamer, std::string_view name, DDSHeader& header);

// The levels to load of a file with this header under these options. False after an ERROR for a
// BC4/BC5 file too small for its blocks, or for a level count or level size the header's extents
// cannot have.
bool calculateMipvalues(const DDSHeader& header, const InputOptions& input, ari::ResourceType resourceType,
                        MipValues& values, std::string_view name);

// The chain a load of a file with this header stages under these options, of the header's kind
// (its first face for a cube map, read as square); null after an ERROR when no texture can have it.
// Reads nothing beyond the header.
std::optional<Tavi::LevelChain> headerChain(const DDSHeader& header, const InputOptions& input, std::string_view name);

// Reads one level of one array element into `box`, the source's bytes converted to the destination
// format (only R8G8B8 to X8R8G8B8 converts). With `isBC7Prep` and a BC7_UNORM source, the rest of
// the stream is the level's BC7Prep header and payload.
bool readMip(ari::ResourceFormat sourceFormat, ari::ResourceType resourceType, ari::ResourceFormat destFormat,
             uint32_t width, uint32_t height, uint32_t depth, const ari::LockedTextureBox& box, IFileStreamer& streamer,
             bool isBC7Prep);

// Reads a 24-bit level described by `info` (its source layout) into a 32-bit box, each pixel's three
// bytes followed by 0. False, with an ERROR and nothing written, when `info`'s rows are not three
// bytes a texel of `width` or the box cannot hold the level.
bool readR8G8B8(const ari::SurfaceInfo& info, uint32_t width, uint32_t height, uint32_t depth,
                const ari::LockedTextureBox& box, IFileStreamer& streamer);

// The staging data of a 2D texture (every array element), a cube map or a volume, read from a stream
// positioned after the header; null on failure. `skippedMips` gets the top levels dropped.
TextureInitialDataPtr loadTexture2DAsDDS(IFileStreamer& streamer, const DDSHeader& header, const InputOptions& input,
                                         uint32_t& skippedMips, std::string_view name);
TextureInitialDataPtr loadCubeTextureAsDDS(IFileStreamer& streamer, const DDSHeader& header, const InputOptions& input,
                                           uint32_t& skippedMips, std::string_view name);
TextureInitialDataPtr loadTexture3DAsDDS(IFileStreamer& streamer, const DDSHeader& header, const InputOptions& input,
                                         uint32_t& skippedMips, std::string_view name);

// The chain of a texture assembled from side files: its first level `hqMipsPresent` levels above the
// low-quality header's level 0, `totalLevels` levels, one set. Null after an ERROR for an array main
// file (side files fill one element only), for more high-quality mips than the header names, and
// when such a texture cannot exist; decided on the header alone, before anything is opened or
// allocated.
std::optional<Tavi::LevelChain> hqChain(const DDSHeader& lqHeader, uint32_t hqMipsPresent, uint32_t totalLevels,
                                        std::string_view name);

// Empty staging data of that chain; its first `hqMipsPresent` levels wait for loadTexture2DMip.
// Null after hqChain's ERROR.
TextureInitialDataPtr createTexture2DForHQMipsAsDDS(const DDSHeader& lqHeader, uint32_t hqMipsPresent,
                                                    uint32_t totalLevels, std::string_view name = {});

// Staging data with room for `hqMipsPresent` high-quality levels on top and the low-quality levels
// of the main file read below them; null on failure.
TextureInitialDataPtr loadTexture2DFromLQMipsAsDDS(IFileStreamer& lqStreamer, const DDSHeader& lqHeader,
                                                   uint32_t hqMipsPresent, const InputOptions& input,
                                                   std::string_view name);

// A side file's single level, compared with the level it fills of a texture's chain: its kind,
// sets, format (its destination format, whatever its BC7Prep form) and extents, and the bytes it
// holds measured in its own form. Made only by `compare`, before any staging data is made.
class SideLevel {
public:
    // The side file's level against level `level` of `chain`; null after an ERROR when it is not
    // that level or the stream does not hold it.
    static std::optional<SideLevel> compare(const DDSHeader& header, IFileStreamer& streamer,
                                            const Tavi::LevelChain& chain, uint32_t level, std::string_view name);

    const DDSHeader& header() const { return header_; }
    uint32_t level() const { return level_; }
    const Tavi::LevelChain& chain() const { return chain_; }
    uint64_t skipBytes() const { return skipBytes_; }

private:
    SideLevel(const DDSHeader& header, uint32_t level, const Tavi::LevelChain& chain, uint64_t skipBytes)
        : header_(header), level_(level), chain_(chain), skipBytes_(skipBytes) {}
    DDSHeader header_;
    uint32_t level_;
    Tavi::LevelChain chain_; // the side file's own one-level chain
    uint64_t skipBytes_;
};

// Reads a compared side file's level into its level of set 0 of staging data made from the chain
// (or a longer one of the same top levels) it was compared with; false when the read fails, and
// after an ERROR when the staging data has no such level.
bool loadTexture2DMip(Tavi::TextureInitialData* staging, const SideLevel& side, IFileStreamer* mipStreamer,
                      std::string_view name);

// New staging data holding copies of the last `count` levels, or of level `level`, of a one-set
// source; null after an ERROR when the source has no such levels or more than one set.
TextureInitialDataPtr extractLQMips(const Tavi::TextureInitialData& source, uint32_t count);
TextureInitialDataPtr extractMip(const Tavi::TextureInitialData& source, uint32_t level);

} // namespace DDSHelper
