#include "tavi/textures/dds_helper.hpp"
#include "tavi/streaming/texture_streaming.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "platform/oodle_texture.hpp"
#include "resmgr/file_streamer.hpp"
#include "xj/logger.hpp"

namespace DDSHelper {
namespace {

using ari::ResourceFormat;
using ari::ResourceType;
using Tavi::TextureInitialData;
namespace oodle = platform::oodle_texture;

constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();
// Source bytes of a 24-bit row expanded per read: whole pixels, a few kilobytes.
constexpr uint64_t kR8G8B8ChunkBytes = 3 * 1024;

template <typename... Args>
void logDDSError(fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "DDS";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, format, args...);
}

uint64_t addSaturated(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kSaturated : sum;
}

uint64_t mulSaturated(uint64_t a, uint64_t b) {
    uint64_t product = 0;
    return __builtin_mul_overflow(a, b, &product) ? kSaturated : product;
}

uint32_t halved(uint32_t extent, uint32_t levels) { return levels >= 32 ? 1 : std::max(extent >> levels, 1u); }

// The GPU never receives R8G8B8: it loads as X8R8G8B8.
ResourceFormat destinationFormat(ResourceFormat sourceFormat) {
    return sourceFormat == ResourceFormat::R8G8B8 ? ResourceFormat::X8R8G8B8 : sourceFormat;
}

bool isBC7PrepSource(ResourceFormat sourceFormat, bool isBC7Prep) {
    return isBC7Prep && sourceFormat == ResourceFormat::BC7_UNORM;
}

// Bytes of the loaded levels of one array element as the file stores them; a BC7Prep level also
// carries its 48-byte header before a payload of (at least) the level's size.
uint64_t loadedBytes(const DDSHeader& header, ResourceType type, const MipValues& values) {
    uint64_t total = 0;
    for (uint32_t level = 0; level < values.mipsToLoad; ++level) {
        const uint32_t depth = type == ResourceType::VOLUMETEXTURE ? halved(values.depth, level) : 1;
        total = addSaturated(total, ari::getSurfaceSizeInBytes64(header.format_, type, halved(values.width, level),
                                                                 halved(values.height, level), depth));
        if (isBC7PrepSource(header.format_, header.isBC7Prep_))
            total = addSaturated(total, oodle::BC7PREP_HEADER_SIZE);
    }
    return total;
}

// Whether the stream still holds the bytes the levels need; an ERROR when it does not. Checked
// before any staging data is made, so a header's sizes never decide an allocation the file cannot
// back.
bool streamHolds(IFileStreamer& streamer, uint64_t needed, std::string_view name) {
    const uint64_t remaining = streamer.remaining();
    if (needed <= remaining)
        return true;
    logDDSError("DDS-file holds {} bytes of mip levels where its header needs {}: {}\n", remaining, needed, name);
    return false;
}

bool skipBytes(IFileStreamer& streamer, uint64_t bytes) {
    if (bytes == 0)
        return true;
    if (bytes > streamer.remaining())
        return false;
    return streamer.skip(static_cast<int64_t>(bytes));
}

bool arrayRefused(const DDSHeader& header, const char* kind, std::string_view name) {
    if (header.getNumArrayElements() == 1)
        return false;
    logDDSError("ASSERTION FAILED: {}\n{} array is not supported: {}\n\n", "header.getNumArrayElements() == 1", kind,
                name);
    return true;
}

// Reads one level in the source format, unconverted unless the formats differ.
bool readLevel(ResourceFormat sourceFormat, ResourceType type, ResourceFormat destFormat, uint32_t width,
               uint32_t height, uint32_t depth, const ari::LockedTextureBox& box, IFileStreamer& streamer) {
    const ari::SurfaceInfo info = ari::getSurfaceInfo(width, height, depth, sourceFormat, type);
    if (sourceFormat != destFormat) {
        RQ_ASSERT_TEXT(sourceFormat == ResourceFormat::R8G8B8 && destFormat == ResourceFormat::X8R8G8B8, "false");
        return readR8G8B8(info, width, height, depth, box, streamer);
    }
    const uint64_t slices = std::max(info.numSlices_, 1u);
    // The box must be made for this level or a larger one: every row of every slice lies inside it.
    if (info.numBytes_ > box.dataSize_ || info.numBytesPerRow_ > box.rowPitch_ ||
        (slices - 1) * box.slicePitch_ + (uint64_t{info.numRows_} - 1) * box.rowPitch_ + info.numBytesPerRow_ >
            box.dataSize_) {
        logDDSError("DDS level of {}x{}x{} does not fit the box it is to be read into\n", width, height, depth);
        return false;
    }
    auto* out = static_cast<uint8_t*>(box.data_);
    // Tightly packed in the box as in the file: one read. The rows of one slice alone are not the
    // whole of a volume's level.
    const bool rowsPacked = uint64_t{info.numRows_} * box.rowPitch_ == info.numBytes_ && slices == 1;
    if (rowsPacked || uint64_t{info.numSlices_} * box.slicePitch_ == info.numBytes_)
        return streamer.read(info.numBytes_, out) == info.numBytes_;
    for (uint64_t slice = 0; slice < slices; ++slice) {
        for (uint64_t row = 0; row < info.numRows_; ++row) {
            uint8_t* at = out + slice * box.slicePitch_ + row * box.rowPitch_;
            if (streamer.read(info.numBytesPerRow_, at) != info.numBytesPerRow_)
                return false;
        }
    }
    return true;
}

// A BC7Prep level: the runtime's header and the payload, which is everything the stream has left.
bool readBC7PrepMip(ResourceType type, uint32_t width, uint32_t height, uint32_t depth,
                    const ari::LockedTextureBox& box, IFileStreamer& streamer) {
    oodle::BC7PrepHeader prepHeader{};
    if (streamer.read(sizeof prepHeader, &prepHeader) != sizeof prepHeader)
        return false;
    const uint64_t left = streamer.remaining();
    if (left > static_cast<uint64_t>(std::numeric_limits<std::intptr_t>::max()))
        return false;
    std::vector<uint8_t> payload(left);
    if (streamer.read(left, payload.data()) != left)
        return false;

    std::intptr_t numBlocks = 0;
    std::intptr_t payloadSize = 0;
    const oodle::OodleTexRT_Err rt_err = oodle::readBC7PrepHeader(&prepHeader, &numBlocks, &payloadSize);
    if (rt_err != oodle::OodleTexRT_Err_OK) {
        logDDSError("ASSERTION FAILED: {}\nBC7Prep header refused by the texture runtime (error {}); this platform's "
                    "runtime reads only its own BC7Prep form\n\n",
                    "rt_err == OodleTexRT_Err_OK", static_cast<int>(rt_err));
        return false;
    }
    const uint64_t levelBytes = ari::getSurfaceInfo(width, height, depth, ResourceFormat::BC7_UNORM, type).numBytes_;
    // The output is sized by the header: it must be the level's blocks, not what the header claims.
    if (numBlocks <= 0 || static_cast<uint64_t>(numBlocks) * oodle::BC7_BLOCK_SIZE != levelBytes) {
        logDDSError("BC7Prep payload holds {} blocks where its level needs {}\n", numBlocks,
                    levelBytes / oodle::BC7_BLOCK_SIZE);
        return false;
    }
    // The decoder is told the payload's size from the header: never more than was read.
    if (payloadSize < 0 || static_cast<uint64_t>(payloadSize) > payload.size()) {
        logDDSError("BC7Prep payload of {} bytes is longer than the {} bytes read\n", payloadSize, payload.size());
        return false;
    }
    std::vector<uint8_t> blocks(static_cast<std::size_t>(levelBytes));
    std::vector<uint8_t> scratch(static_cast<std::size_t>(oodle::minBC7PrepDecodeScratchSize(numBlocks)));
    const std::intptr_t decoded =
        oodle::decodeBC7Prep(blocks.data(), static_cast<std::intptr_t>(blocks.size()), payload.data(), payloadSize,
                             &prepHeader, 0, scratch.data(), static_cast<std::intptr_t>(scratch.size()));
    // A negative result is a decoding error, not a length.
    if (decoded < 0 || static_cast<uint64_t>(decoded) > blocks.size()) {
        logDDSError("BC7Prep payload does not decode (result {})\n", decoded);
        return false;
    }
    MemoryStreamer decodedStream(blocks.data(), static_cast<uint64_t>(decoded));
    return readLevel(ResourceFormat::BC7_UNORM, type, ResourceFormat::BC7_UNORM, width, height, depth, box,
                     decodedStream);
}

// The first steps every loader shares: the array limit of its kind (none for 2D), the levels to
// load, and the check that the stream holds the bytes `needed` counts for them. False after the
// ERRORs, the last of them the loader's own `corruptText`.
template <typename Needed>
bool beginLoad(IFileStreamer& streamer, const DDSHeader& header, const InputOptions& input, ResourceType type,
               const char* arrayKind, fmt::string_view corruptText, std::string_view name, MipValues& values,
               Needed needed) {
    if (arrayKind != nullptr && arrayRefused(header, arrayKind, name))
        return false;
    if (!calculateMipvalues(header, input, type, values, name))
        return false;
    if (!streamHolds(streamer, needed(values), name)) {
        logDDSError(corruptText, name);
        return false;
    }
    return true;
}

// The end of a loader: the staging data and its skipped mips when every read went well, else the
// loader's ERROR and nothing.
TextureInitialDataPtr finishLoad(bool ok, TextureInitialDataPtr staging, const MipValues& values, uint32_t& skippedMips,
                                 fmt::string_view corruptText, std::string_view name) {
    if (!ok) {
        logDDSError(corruptText, name);
        return nullptr;
    }
    skippedMips = values.skippedMips;
    return staging;
}

// The chain a file's levels make under the load's options: the first loaded level's extents (the
// file's own, never rounded to blocks), the levels loaded and the sets, in the format the GPU takes.
// Null after the loader's ERROR when no texture can have it.
std::optional<Tavi::LevelChain> fileChain(ResourceType type, const DDSHeader& header, const MipValues& values,
                                          uint32_t sets, fmt::string_view corruptText, std::string_view name) {
    const uint32_t depth = type == ResourceType::VOLUMETEXTURE ? values.depth : 1;
    std::optional<Tavi::LevelChain> chain = Tavi::LevelChain::of(
        type, destinationFormat(header.format_), {values.width, values.height, depth}, values.mipsToLoad, sets);
    if (!chain)
        logDDSError(corruptText, name);
    return chain;
}

// The kind of texture a header describes.
ResourceType kindOf(const DDSHeader& header) {
    switch (header.type_) {
    case DDSHeader::TYPE_CUBE:
        return ResourceType::CUBETEXTURE;
    case DDSHeader::TYPE_VOLUME:
        return ResourceType::VOLUMETEXTURE;
    case DDSHeader::TYPE_2D:
    case DDSHeader::TYPE_INVALID: // never read: such a header is refused
        break;
    }
    return ResourceType::TEXTURE;
}

// Empty staging data of the chain; null after an ERROR when the block cannot be allocated. Every size
// was checked against the file first, but a large file in hand can still ask for more than there is.
TextureInitialDataPtr newStaging(const Tavi::LevelChain& chain, std::string_view name) {
    try {
        return std::make_unique<TextureInitialData>(chain);
    } catch (const std::bad_alloc&) {
        const Tavi::LevelExtent top = chain.top();
        logDDSError("DDS-file's staging data of {} levels of {}x{}x{} in {} sets cannot be allocated: {}\n",
                    chain.levels(), top.width, top.height, top.depth, chain.sets(), name);
        return nullptr;
    }
}

// Reads every level of `chain` for one set, from the stream in the file's format, into the set's
// boxes of the staging data made from that chain.
bool readSet(IFileStreamer& streamer, const DDSHeader& header, const Tavi::LevelChain& chain,
             TextureInitialData& staging, uint32_t set) {
    bool ok = true;
    for (uint32_t level = 0; ok && level < chain.levels(); ++level) {
        const Tavi::LevelExtent extent = chain.level(level);
        ok = readMip(header.format_, chain.type(), chain.format(), extent.width, extent.height, extent.depth,
                     staging.getLevel(level, set), streamer, header.isBC7Prep_);
    }
    return ok;
}

// A copy of `count` levels from level `first` on of a one-set source, through the pairs of the two
// chains.
TextureInitialDataPtr copyLevels(const TextureInitialData& source, uint32_t first, uint32_t count) {
    auto copy = std::make_unique<TextureInitialData>(source.chain().sub(first, count));
    const Tavi::LevelPairs pairs = Tavi::LevelPairs::compare(source.chain(), first, copy->chain(), 0, count);
    RQ_ASSERT(pairs.mismatch() == nullptr);
    for (const Tavi::LevelPairs::Pair& pair : pairs.pairs()) {
        const ari::LockedTextureBox& from = source.getLevel(pair.from, 0);
        const ari::LockedTextureBox& to = copy->getLevel(pair.to, 0);
        RQ_ASSERT(from.dataSize_ == to.dataSize_);
        std::memcpy(to.data_, from.data_, static_cast<std::size_t>(to.dataSize_));
    }
    copy->assertDebugMarkersOK();
    return copy;
}

} // namespace

bool readDDSHeader(IFileStreamer& streamer, std::string_view name, DDSHeader& header) {
    return header.initWithFileStream(streamer, name);
}

bool calculateMipvalues(const DDSHeader& header, const InputOptions& input, ari::ResourceType resourceType,
                        MipValues& values, std::string_view name) {
    ZQ_GUARD;
    const ResourceFormat format = header.format_;
    const bool bc4Rule = format == ResourceFormat::BC4_UNORM || format == ResourceFormat::BC5_UNORM;
    uint32_t width = header.width_;
    uint32_t height = header.height_;
    uint32_t depth = header.type_ == DDSHeader::TYPE_VOLUME ? header.depth_ : 1;
    values.skipBytes = 0;
    values.trailingBytes = 0;
    if (bc4Rule && (width < 4 || height < 4 || depth != 1)) {
        logDDSError("Texture ATI1n has incorrect parameters: {}\n", name);
        return false;
    }
    const uint32_t levels = header.mipCount_ != 0 ? header.mipCount_ : 1;
    // Before any level is measured or staging data is made: a chain longer than the extents allow,
    // or a level no 32-bit size can hold, is a damaged file, not a broken invariant.
    if (width == 0 || height == 0 || depth == 0) {
        logDDSError("DDS-file has an empty level 0: {}\n", name);
        return false;
    }
    // The one rule of a chain's length: a volume's depth does not lengthen it.
    const uint32_t fullChain = Tavi::LevelChain::fullLength({width, height, depth});
    if (levels > fullChain) {
        logDDSError("DDS-file declares {} mip levels where its {}x{}x{} texture has at most {}: {}\n", levels, width,
                    height, depth, fullChain, name);
        return false;
    }
    constexpr uint64_t kMaxLevelBytes = std::numeric_limits<uint32_t>::max();
    if (ari::getSurfaceSizeInBytes64(format, resourceType, width, height, depth) > kMaxLevelBytes ||
        ari::getSurfaceSizeInBytes64(destinationFormat(format), resourceType, width, height, depth) > kMaxLevelBytes) {
        logDDSError("DDS-file level 0 of {}x{}x{} is too large: {}\n", width, height, depth, name);
        return false;
    }
    const DDS_HEADER& stored = header.storedHeader();
    const bool plain2D = stored.dwCaps2 == 0 && (stored.dwFlags & DDSD_DEPTH) == 0;
    const uint32_t totalSkip = input.topLevelsToDrop(Tavi::TextureStreaming::isStreamingAllowed(levels, plain2D));
    if (levels == 1) {
        values.width = width;
        values.height = height;
        values.depth = depth;
        values.mipsToLoad = 1;
        return true;
    }
    uint32_t dropped = 0;
    while (dropped < totalSkip && dropped + 1 < levels) {
        if (bc4Rule && (width < 8 || height < 8))
            break;
        values.skipBytes += ari::getSurfaceSizeInBytes(format, resourceType, width, height, depth);
        width = halved(width, 1);
        height = halved(height, 1);
        depth = halved(depth, 1);
        ++dropped;
    }
    values.width = width;
    values.height = height;
    values.depth = depth;
    values.mipsToLoad = levels - dropped;
    values.skippedMips = dropped;
    const auto levelSize = [&](uint32_t index, uint32_t levelDepth) {
        return ari::getSurfaceSizeInBytes(format, resourceType, halved(width, index), halved(height, index),
                                          levelDepth);
    };
    if (input.mipCount_ != 0 && input.mipCount_ < values.mipsToLoad) {
        while (values.mipsToLoad > input.mipCount_) {
            const uint32_t index = values.mipsToLoad - 1;
            values.trailingBytes += levelSize(index, halved(depth, index));
            --values.mipsToLoad;
        }
    }
    if (bc4Rule) {
        for (uint32_t index = 1; index < values.mipsToLoad; ++index) {
            if (halved(width, index) >= 4 && halved(height, index) >= 4)
                continue;
            for (uint32_t smaller = index; smaller < values.mipsToLoad; ++smaller)
                values.trailingBytes += levelSize(smaller, 1);
            values.mipsToLoad = index;
            break;
        }
    }
    return true;
}

bool readR8G8B8(const ari::SurfaceInfo& info, uint32_t width, uint32_t height, uint32_t depth,
                const ari::LockedTextureBox& box, IFileStreamer& streamer) {
    ZQ_GUARD;
    const uint64_t rowBytes = info.numBytesPerRow_;
    // The source layout is the caller's: a row that is not three bytes a texel matches no level.
    if (rowBytes != uint64_t{width} * 3) {
        logDDSError("DDS level of {}x{}x{} cannot be read from rows of {} bytes\n", width, height, depth, rowBytes);
        return false;
    }
    const uint64_t slices = std::max(depth, 1u);
    // The 32-bit box must hold every expanded row of every slice.
    if (uint64_t{width} * 4 > box.rowPitch_ ||
        (slices - 1) * box.slicePitch_ + uint64_t{info.numRows_} * box.rowPitch_ > box.dataSize_) {
        logDDSError("DDS level of {}x{}x{} does not fit the box it is to be read into\n", width, height, depth);
        return false;
    }
    // A bounded buffer, whatever the row width the file gives: long rows are expanded piece by piece.
    std::vector<uint8_t> source(static_cast<std::size_t>(std::min(rowBytes, kR8G8B8ChunkBytes)));
    auto* out = static_cast<uint8_t*>(box.data_);
    for (uint64_t slice = 0; slice < slices; ++slice) {
        for (uint64_t row = 0; row < info.numRows_; ++row) {
            uint8_t* dest = out + slice * box.slicePitch_ + row * box.rowPitch_;
            for (uint64_t done = 0; done < rowBytes;) {
                const uint64_t count = std::min<uint64_t>(source.size(), rowBytes - done);
                if (streamer.read(count, source.data()) != count)
                    return false;
                for (uint64_t i = 0; i < count; i += 3) {
                    dest[0] = source[i];
                    dest[1] = source[i + 1];
                    dest[2] = source[i + 2];
                    dest[3] = 0;
                    dest += 4;
                }
                done += count;
            }
        }
    }
    return true;
}

bool readMip(ari::ResourceFormat sourceFormat, ari::ResourceType resourceType, ari::ResourceFormat destFormat,
             uint32_t width, uint32_t height, uint32_t depth, const ari::LockedTextureBox& box, IFileStreamer& streamer,
             bool isBC7Prep) {
    ZQ_GUARD;
    if (isBC7PrepSource(sourceFormat, isBC7Prep)) {
        RQ_ASSERT_TEXT(destFormat == sourceFormat, "false");
        return readBC7PrepMip(resourceType, width, height, depth, box, streamer);
    }
    return readLevel(sourceFormat, resourceType, destFormat, width, height, depth, box, streamer);
}

TextureInitialDataPtr loadTexture2DAsDDS(IFileStreamer& streamer, const DDSHeader& header, const InputOptions& input,
                                         uint32_t& skippedMips, std::string_view name) {
    ZQ_GUARD;
    constexpr const char* kCorrupted = "DDS-file is corrupted: {}\n";
    const uint32_t sets = header.getNumArrayElements();
    MipValues values;
    if (!beginLoad(streamer, header, input, ResourceType::TEXTURE, nullptr, kCorrupted, name, values,
                   [&](const MipValues& v) {
                       const uint64_t perSet = addSaturated(v.skipBytes, loadedBytes(header, ResourceType::TEXTURE, v));
                       return addSaturated(mulSaturated(sets, perSet), mulSaturated(sets - 1, v.trailingBytes));
                   })) {
        return nullptr;
    }
    const std::optional<Tavi::LevelChain> chain =
        fileChain(ResourceType::TEXTURE, header, values, sets, kCorrupted, name);
    if (!chain)
        return nullptr;
    auto staging = newStaging(*chain, name);
    bool ok = skipBytes(streamer, values.skipBytes);
    for (uint32_t set = 0; ok && set < sets; ++set) {
        ok = readSet(streamer, header, *chain, *staging, set);
        if (ok && set + 1 < sets)
            ok = skipBytes(streamer, addSaturated(values.trailingBytes, values.skipBytes));
    }
    return finishLoad(ok, std::move(staging), values, skippedMips, kCorrupted, name);
}

TextureInitialDataPtr loadCubeTextureAsDDS(IFileStreamer& streamer, const DDSHeader& header, const InputOptions& input,
                                           uint32_t& skippedMips, std::string_view name) {
    ZQ_GUARD;
    constexpr const char* kCorrupted = "DDS-file is corruprted: {}\n";
    constexpr uint32_t kFaces = 6;
    MipValues values;
    if (!beginLoad(streamer, header, input, ResourceType::CUBETEXTURE, "CubeTexture", kCorrupted, name, values,
                   [&](const MipValues& v) {
                       const uint64_t levels = loadedBytes(header, ResourceType::CUBETEXTURE, v);
                       return mulSaturated(kFaces, addSaturated(addSaturated(v.skipBytes, levels), v.trailingBytes));
                   })) {
        return nullptr;
    }
    // The faces are square: the header's height is its width.
    values.height = values.width;
    const std::optional<Tavi::LevelChain> chain =
        fileChain(ResourceType::CUBETEXTURE, header, values, kFaces, kCorrupted, name);
    if (!chain)
        return nullptr;
    auto staging = newStaging(*chain, name);
    bool ok = true;
    for (uint32_t face = 0; ok && face < kFaces; ++face) {
        ok = skipBytes(streamer, values.skipBytes) &&
             readSet(streamer, header, *chain, *staging, ari::getCubeMapFaceIndex(ari::getCubeMapFace(face))) &&
             skipBytes(streamer, values.trailingBytes);
    }
    return finishLoad(ok, std::move(staging), values, skippedMips, kCorrupted, name);
}

TextureInitialDataPtr loadTexture3DAsDDS(IFileStreamer& streamer, const DDSHeader& header, const InputOptions& input,
                                         uint32_t& skippedMips, std::string_view name) {
    ZQ_GUARD;
    constexpr const char* kCorrupted = "DDS-file corrupted: {}\n";
    MipValues values;
    if (!beginLoad(streamer, header, input, ResourceType::VOLUMETEXTURE, "Texture3D", kCorrupted, name, values,
                   [&](const MipValues& v) {
                       return addSaturated(v.skipBytes, loadedBytes(header, ResourceType::VOLUMETEXTURE, v));
                   })) {
        return nullptr;
    }
    const std::optional<Tavi::LevelChain> chain =
        fileChain(ResourceType::VOLUMETEXTURE, header, values, 1, kCorrupted, name);
    if (!chain)
        return nullptr;
    auto staging = newStaging(*chain, name);
    const bool ok = skipBytes(streamer, values.skipBytes) && readSet(streamer, header, *chain, *staging, 0);
    return finishLoad(ok, std::move(staging), values, skippedMips, kCorrupted, name);
}

std::optional<Tavi::LevelChain> headerChain(const DDSHeader& header, const InputOptions& input, std::string_view name) {
    ZQ_GUARD;
    constexpr const char* kCorrupted = "DDS-file corrupted: {}\n";
    const ResourceType kind = kindOf(header);
    // A cube map's or a volume's loader refuses arrays.
    if ((kind == ResourceType::CUBETEXTURE && arrayRefused(header, "CubeTexture", name)) ||
        (kind == ResourceType::VOLUMETEXTURE && arrayRefused(header, "Texture3D", name)))
        return std::nullopt;
    MipValues values;
    if (!calculateMipvalues(header, input, kind, values, name))
        return std::nullopt;
    uint32_t sets = header.getNumArrayElements();
    if (kind == ResourceType::CUBETEXTURE) {
        values.height = values.width;
        sets = 6;
    }
    return fileChain(kind, header, values, sets, kCorrupted, name);
}

std::optional<Tavi::LevelChain> hqChain(const DDSHeader& lqHeader, uint32_t hqMipsPresent, uint32_t totalLevels,
                                        std::string_view name) {
    ZQ_GUARD;
    if (!lqHeader.isValid() || hqMipsPresent > lqHeader.hqMipsCount_) {
        logDDSError("DDS-file names {} high-quality mips, not {}: {}\n", lqHeader.hqMipsCount_, hqMipsPresent, name);
        return std::nullopt;
    }
    // Side files fill one set: an array's other elements would be staged and never filled.
    if (arrayRefused(lqHeader, "Texture2DLQMips", name))
        return std::nullopt;
    const ResourceFormat destFormat = destinationFormat(lqHeader.format_);
    const uint64_t width = hqMipsPresent < 32 ? uint64_t{lqHeader.width_} << hqMipsPresent : kSaturated;
    const uint64_t height = hqMipsPresent < 32 ? uint64_t{lqHeader.height_} << hqMipsPresent : kSaturated;
    constexpr uint64_t kMaxExtent = std::numeric_limits<uint32_t>::max() - 3;
    if (width > kMaxExtent || height > kMaxExtent ||
        ari::getSurfaceSizeInBytes64(destFormat, ResourceType::TEXTURE, static_cast<uint32_t>(width),
                                     static_cast<uint32_t>(height), 1) > std::numeric_limits<uint32_t>::max()) {
        logDDSError("DDS-file's {} high-quality mips above {}x{} make a texture too large: {}\n", hqMipsPresent,
                    lqHeader.width_, lqHeader.height_, name);
        return std::nullopt;
    }
    std::optional<Tavi::LevelChain> chain =
        totalLevels == 0
            ? std::nullopt
            : Tavi::LevelChain::of(ResourceType::TEXTURE, destFormat,
                                   {static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1}, totalLevels, 1);
    if (!chain)
        logDDSError("DDS-file's texture of {}x{} cannot have {} mip levels: {}\n", width, height, totalLevels, name);
    return chain;
}

TextureInitialDataPtr createTexture2DForHQMipsAsDDS(const DDSHeader& lqHeader, uint32_t hqMipsPresent,
                                                    uint32_t totalLevels, std::string_view name) {
    const std::optional<Tavi::LevelChain> chain = hqChain(lqHeader, hqMipsPresent, totalLevels, name);
    return chain ? newStaging(*chain, name) : nullptr;
}

TextureInitialDataPtr loadTexture2DFromLQMipsAsDDS(IFileStreamer& lqStreamer, const DDSHeader& lqHeader,
                                                   uint32_t hqMipsPresent, const InputOptions& input,
                                                   std::string_view name) {
    ZQ_GUARD;
    constexpr const char* kCorrupted = "DDS-file corrupted: {}\n";
    RQ_ASSERT(input.mipSkip_ == 0 && input.streamingMipSkip_ == 0);
    // The high-quality mips go above a 2D chain: a volume's slices have no place in it.
    if (lqHeader.type_ == DDSHeader::TYPE_VOLUME) {
        logDDSError("DDS-file with high-quality mips is a volume texture, not a 2D one: {}\n", name);
        return nullptr;
    }
    MipValues values;
    if (!beginLoad(lqStreamer, lqHeader, input, ResourceType::TEXTURE, "Texture2DLQMips", kCorrupted, name, values,
                   [&](const MipValues& v) { return loadedBytes(lqHeader, ResourceType::TEXTURE, v); })) {
        return nullptr;
    }
    RQ_ASSERT(values.skipBytes == 0 && values.depth == 1);
    const std::optional<Tavi::LevelChain> lqChain =
        fileChain(ResourceType::TEXTURE, lqHeader, values, 1, kCorrupted, name);
    if (!lqChain)
        return nullptr;
    const std::optional<Tavi::LevelChain> chain =
        hqChain(lqHeader, hqMipsPresent, hqMipsPresent + lqChain->levels(), name);
    if (!chain)
        return nullptr;
    // The main file's levels continue the high-quality ones, each pair of the same extents.
    const Tavi::LevelPairs pairs = Tavi::LevelPairs::compare(*lqChain, 0, *chain, hqMipsPresent, lqChain->levels());
    if (pairs.mismatch() != nullptr) {
        logDDSError("DDS-file's levels do not continue its high-quality mips ({}): {}\n", pairs.mismatch(), name);
        return nullptr;
    }
    auto staging = newStaging(*chain, name);
    bool ok = true;
    for (const Tavi::LevelPairs::Pair& pair : pairs.pairs()) {
        const Tavi::LevelExtent extent = lqChain->level(pair.from);
        ok = ok && readMip(lqHeader.format_, ResourceType::TEXTURE, chain->format(), extent.width, extent.height, 1,
                           staging->getLevel(pair.to, 0), lqStreamer, lqHeader.isBC7Prep_);
    }
    uint32_t unused = 0;
    return finishLoad(ok, std::move(staging), values, unused, kCorrupted, name);
}

std::optional<SideLevel> SideLevel::compare(const DDSHeader& header, IFileStreamer& streamer,
                                            const Tavi::LevelChain& chain, uint32_t level, std::string_view name) {
    ZQ_GUARD;
    constexpr const char* kCorrupted = "DDS-file corrupted: {}\n";
    InputOptions oneLevel;
    oneLevel.mipCount_ = 1;
    MipValues values;
    if (!beginLoad(streamer, header, oneLevel, ResourceType::TEXTURE, "Texture2DMip", kCorrupted, name, values,
                   [&](const MipValues& v) {
                       MipValues first = v;
                       first.mipsToLoad = 1;
                       return addSaturated(v.skipBytes, loadedBytes(header, ResourceType::TEXTURE, first));
                   })) {
        return std::nullopt;
    }
    // The side file's own chain, of its own kind and sets: a cube or an array is no level of a 2D
    // texture.
    values.mipsToLoad = 1;
    const ResourceType kind = kindOf(header);
    if (kind == ResourceType::CUBETEXTURE)
        values.height = values.width;
    const uint32_t sets = kind == ResourceType::CUBETEXTURE ? 6 : header.getNumArrayElements();
    const std::optional<Tavi::LevelChain> side = fileChain(kind, header, values, sets, kCorrupted, name);
    if (!side)
        return std::nullopt;
    const Tavi::LevelPairs pairs = Tavi::LevelPairs::compare(*side, 0, chain, level, 1);
    if (pairs.mismatch() != nullptr) {
        const Tavi::LevelExtent wanted = level < chain.levels() ? chain.level(level) : Tavi::LevelExtent{};
        logDDSError("DDS side file's {} level of {}x{} is not level {} of its texture ({} {}x{}): {}: {}\n",
                    ari::getResourceFormatName(side->format()), values.width, values.height, level,
                    ari::getResourceFormatName(chain.format()), wanted.width, wanted.height, pairs.mismatch(), name);
        return std::nullopt;
    }
    return SideLevel(header, level, *side, values.skipBytes);
}

bool loadTexture2DMip(Tavi::TextureInitialData* staging, const SideLevel& side, IFileStreamer* mipStreamer,
                      std::string_view name) {
    ZQ_GUARD;
    RQ_ASSERT(staging != nullptr);
    RQ_ASSERT(mipStreamer != nullptr);
    // The staging data must be made from the chain the side file was compared with (or a longer one
    // of the same top levels): its level, in one set.
    const Tavi::LevelChain& chain = staging->chain();
    if (chain.type() != ResourceType::TEXTURE || chain.sets() != 1 ||
        Tavi::LevelPairs::compare(side.chain(), 0, chain, side.level(), 1).mismatch() != nullptr) {
        logDDSError("DDS side file's level {} is not a level of the staging data it is to be read into: {}\n",
                    side.level(), name);
        return false;
    }
    const Tavi::LevelExtent extent = side.chain().top();
    if (!skipBytes(*mipStreamer, side.skipBytes()) ||
        !readMip(side.header().format_, ResourceType::TEXTURE, chain.format(), extent.width, extent.height, 1,
                 staging->getLevel(side.level(), 0), *mipStreamer, side.header().isBC7Prep_)) {
        logDDSError("DDS-file corrupted: {}\n", name);
        return false;
    }
    return true;
}

TextureInitialDataPtr extractLQMips(const Tavi::TextureInitialData& source, uint32_t count) {
    ZQ_GUARD;
    if (source.getNumSets() != 1 || count == 0 || count > source.getNumLevels()) {
        logDDSError("{} of {} levels in {} sets cannot be copied out as the smallest levels\n", count,
                    source.getNumLevels(), source.getNumSets());
        return nullptr;
    }
    return copyLevels(source, source.getNumLevels() - count, count);
}

TextureInitialDataPtr extractMip(const Tavi::TextureInitialData& source, uint32_t level) {
    ZQ_GUARD;
    if (source.getNumSets() != 1 || level >= source.getNumLevels()) {
        logDDSError("Level {} of {} levels in {} sets cannot be copied out\n", level, source.getNumLevels(),
                    source.getNumSets());
        return nullptr;
    }
    return copyLevels(source, level, 1);
}

} // namespace DDSHelper
