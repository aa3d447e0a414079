#include "tavi/textures/texture_loader.hpp"
#include "tavi/streaming/texture_streaming.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "ari/texture.hpp"
#include "cstdrq/rq_assert.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/datasection.hpp"
#include "resmgr/file_streamer.hpp"
#include "resmgr/file_system.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/init.hpp"
#include "tavi/textures/dds_header.hpp"
#include "tavi/textures/dds_helper.hpp"
#include "xj/logger.hpp"

namespace Tavi::TextureLoader {
namespace {

// The size of a DDS image's magic and header: nothing shorter can be one.
constexpr uint64_t kMinDDSImageBytes = 128;

template <typename... Args>
void logTavi(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Tavi";
    ZQ::logMessage(getAppLogger(), site, level, format, args...);
}

bool deviceInitialized() { return Tavi::isInitialized() && Tavi::rc().isDeviceInitialized(); }

uint32_t levelsOf(uint32_t mipCount) { return mipCount == 0 ? 1 : mipCount; }

// A plain 2D texture: no cube or volume bits and no depth flag.
bool isPlain2D(const DDSHeader& header) {
    return header.storedHeader().dwCaps2 == 0 && (header.storedHeader().dwFlags & DDSD_DEPTH) == 0;
}

// Without a device: the most elements a 2D texture array may have on any device this system knows.
constexpr uint32_t kMaxTextureArraySizeWithoutDevice = 2048;

// Whether the device (or, without one, any device) takes the header's array: checked on the header,
// before staging data is made, since staging costs far more per element than a small file holds.
bool arraySizeAllowed(const DDSHeader& header, std::string_view name) {
    if (header.type_ != DDSHeader::TYPE_2D)
        return true; // a cube map stages its six faces, a volume its one set, whatever the header says
    const uint32_t maximum = deviceInitialized() ? Tavi::rc().createdDeviceInfo().caps_.maxTextureArraySize_
                                                 : kMaxTextureArraySizeWithoutDevice;
    if (header.getNumArrayElements() <= maximum)
        return true;
    logTavi(ZQ::LogLevel::ERROR, "Unable to load TextureArray \"{}\": Array dimension exceeded maximum\n", name);
    return false;
}

// The loader of the header's kind.
TextureInitialDataPtr loadAsItsKind(IFileStreamer& streamer, const DDSHeader& header, const InputOptions& input,
                                    uint32_t& skippedMips, std::string_view name) {
    if (header.type_ == DDSHeader::TYPE_CUBE)
        return DDSHelper::loadCubeTextureAsDDS(streamer, header, input, skippedMips, name);
    if (header.type_ == DDSHeader::TYPE_VOLUME)
        return DDSHelper::loadTexture3DAsDDS(streamer, header, input, skippedMips, name);
    return DDSHelper::loadTexture2DAsDDS(streamer, header, input, skippedMips, name);
}

InputOptions withSkips(const InputOptions& input, uint32_t mipCount, uint32_t mipSkip) {
    InputOptions result = input;
    result.mipCount_ = mipCount;
    result.mipSkip_ = mipSkip;
    result.streamingMipSkip_ = 0;
    return result;
}

// One opened side file with its header read.
struct SideFile {
    SmartPointer<IFileStreamer> streamer;
    DDSHeader header;
};

// Opens side files skip .. skip+count-1 and reads their headers; false when one is missing, is no
// DDS file or is a volume. Each side file must be its level of `chain` (the levels it fills), and the
// largest, allocated before any side file is read, must hold its bytes: the staging data is then
// never larger than the files in hand.
bool openSideFiles(HQMipsProviderBase& provider, uint32_t skip, const LevelChain& chain, std::string_view path,
                   std::vector<SideFile>& sides) {
    sides.resize(chain.levels());
    for (uint32_t i = 0; i < chain.levels(); ++i) {
        SideFile& side = sides[i];
        side.streamer = provider.getStreamer(skip + i);
        if (!side.streamer || !DDSHelper::readDDSHeader(*side.streamer, path, side.header) ||
            side.header.type_ == DDSHeader::TYPE_VOLUME) {
            return false;
        }
        const LevelExtent wanted = chain.level(i);
        const uint64_t needed = ari::getSurfaceSizeInBytes64(side.header.format_, ari::ResourceType::TEXTURE,
                                                             side.header.width_, side.header.height_, 1);
        const bool fits = side.header.width_ == wanted.width && side.header.height_ == wanted.height;
        if (!fits || (i == 0 && side.streamer->remaining() < needed)) {
            logTavi(ZQ::LogLevel::ERROR,
                    "High-quality mip file {} ({}x{}, {} bytes of level) does not hold the {}x{} level its main file "
                    "needs: {}\n",
                    skip + i, side.header.width_, side.header.height_, side.streamer->remaining(), wanted.width,
                    wanted.height, path);
            return false;
        }
    }
    return true;
}

// Reads the opened side files into levels 0 .. count-1 of the staging data; false when one fails.
bool loadSideFiles(Tavi::TextureInitialData& staging, std::vector<SideFile>& sides, const InputOptions& input,
                   std::string_view path) {
    const InputOptions sideOptions = withSkips(input, 1, 0);
    for (std::size_t i = 0; i < sides.size(); ++i) {
        if (!DDSHelper::loadTexture2DMip(&staging, static_cast<uint32_t>(i), sides[i].header, sides[i].streamer.get(),
                                         sideOptions, path)) {
            return false;
        }
    }
    return true;
}

} // namespace

void LoaderOutput::clear() {
    isDDS_ = 0;
    width_ = height_ = depth_ = 0;
    mipsInFile_ = skippedMips_ = arraySize_ = 0;
    pool_ = ari::Pool::MANAGED;
    format_ = ari::ResourceFormat::UNKNOWN;
    texture_.reset();
}

std::string changeExtension(std::string_view path, std::string_view extension) {
    std::string_view stem = path;
    const std::size_t last = path.find_last_of("\\/.");
    if (last != std::string_view::npos && path[last] == '.')
        stem = path.substr(0, last);
    std::string result(stem);
    if (extension.empty() || extension.front() != '.')
        result += '.';
    result += extension;
    return result;
}

SmartPointer<IFileStreamer> FileHQMipsProvider::getStreamer(uint32_t mipId) {
    RQ_ASSERT_TEXT(mipId < kMaxHQMips, "mipId < 10");
    const char digit[2] = {static_cast<char>('0' + mipId), '\0'};
    const std::string sidePath = changeExtension(path_, std::string(".dd") + digit);
    const IFileSystemPtr& fileSystem = ZQResource::instance().fileSystem();
    return fileSystem ? fileSystem->streamFile(sidePath) : SmartPointer<IFileStreamer>();
}

bool loadTextureFromFile(std::string_view path, const InputOptions& input, LoaderOutput& output) {
    if (!deviceInitialized())
        return false;
    TextureInitialDataPtr staging = loadTextureDataFromFile(path, input, output.mipsInFile_, output.skippedMips_);
    if (!staging)
        return loadNonDDSTexture(path, input, output);
    if (staging->getNumSets() > Tavi::rc().createdDeviceInfo().caps_.maxTextureArraySize_) {
        const std::string name(path);
        logTavi(ZQ::LogLevel::ERROR, "Unable to load TextureArray \"{}\": Array dimension exceeded maximum\n", name);
        return false;
    }
    output.isDDS_ = 1;
    return createFromInitialData(std::move(staging), input, output, path);
}

bool loadTextureFromMemory(const void* data, uint64_t size, const InputOptions& input, LoaderOutput& output,
                           std::string_view name) {
    output.clear();
    if (!deviceInitialized())
        return false;
    TextureInitialDataPtr staging =
        loadTextureDataFromMemory(data, size, input, output.mipsInFile_, output.skippedMips_, nullptr);
    if (!staging)
        return false;
    return createFromInitialData(std::move(staging), input, output, name);
}

TextureInitialDataPtr loadTextureDataFromFile(std::string_view path, const InputOptions& input, uint32_t& mipsInFile,
                                              uint32_t& skippedMips) {
    if (path.empty()) {
        logTavi(ZQ::LogLevel::ERROR, "[loadTextureFromFile] Trying to open an empty file: allocator\n");
        return nullptr;
    }
    ZQResource& resources = ZQResource::instance();
    SmartPointer<IFileStreamer> streamer;
    if (const IFileSystemPtr& fileSystem = resources.fileSystem())
        streamer = fileSystem->streamFile(path);
    BinaryBlockPtr block;
    if (!streamer && resources.rootSection()) {
        block = resources.rootSection()->readBinary(path);
        if (block && block->data() != nullptr)
            streamer = new MemoryStreamer(block->data(), static_cast<uint64_t>(block->len()));
    }
    if (!streamer) {
        logTavi(ZQ::LogLevel::ERROR, "File not found: {}\n", path);
        return nullptr;
    }
    if (input.lodMode_ != 0) {
        FileHQMipsProvider provider{std::string(path)};
        return loadTextureFromMips(path, std::move(streamer), provider, input, mipsInFile, skippedMips);
    }
    return loadTextureDataFromFile(path, *streamer, input, mipsInFile, skippedMips);
}

TextureInitialDataPtr loadTextureDataFromFile(std::string_view path, IFileStreamer& streamer, const InputOptions& input,
                                              uint32_t& mipsInFile, uint32_t& skippedMips) {
    DDSHeader header;
    if (!DDSHelper::readDDSHeader(streamer, path, header) || !arraySizeAllowed(header, path))
        return nullptr;
    mipsInFile = levelsOf(header.mipCount_);
    return loadAsItsKind(streamer, header, input, skippedMips, path);
}

TextureInitialDataPtr loadTextureDataFromMemory(const void* data, uint64_t size, const InputOptions& input,
                                                uint32_t& mipsInFile, uint32_t& skippedMips, DDSHeader* headerOut) {
    if (data == nullptr || size < kMinDDSImageBytes)
        return nullptr;
    MemoryStreamer streamer(data, size);
    DDSHeader header;
    if (!DDSHelper::readDDSHeader(streamer, "In-Memory Texture", header) ||
        !arraySizeAllowed(header, "In-Memory Texture"))
        return nullptr;
    if (headerOut != nullptr)
        *headerOut = header;
    mipsInFile = levelsOf(header.mipCount_);
    return loadAsItsKind(streamer, header, input, skippedMips, {});
}

TextureInitialDataPtr loadTextureFromMips(std::string_view path, SmartPointer<IFileStreamer> mainStreamer,
                                          HQMipsProviderBase& provider, const InputOptions& input, uint32_t& mipsInFile,
                                          uint32_t& skippedMips) {
    // The streamer is a local now: it goes on every way out.
    const SmartPointer<IFileStreamer> main = std::move(mainStreamer);
    RQ_ASSERT(main);
    RQ_ASSERT(input.lodMode_ > 0);

    DDSHeader mainHeader;
    if (!DDSHelper::readDDSHeader(*main, path, mainHeader) || mainHeader.type_ == DDSHeader::TYPE_VOLUME ||
        !arraySizeAllowed(mainHeader, path))
        return nullptr;
    const uint32_t hq = mainHeader.getHQMipsCount();
    // The count comes from the file; the side files are ".dd0" to ".dd9".
    if (hq > kMaxHQMips) {
        logTavi(ZQ::LogLevel::ERROR, "DDS-file claims {} high-quality mips where at most {} side files exist: {}\n", hq,
                kMaxHQMips, path);
        return nullptr;
    }
    const uint64_t allLevels = uint64_t{mainHeader.mipCount_} + hq;
    mipsInFile = allLevels == 0 ? 1 : static_cast<uint32_t>(allLevels);

    uint32_t skip = input.mipSkip_;
    if (TextureStreaming::isStreamingAllowed(mipsInFile, isPlain2D(mainHeader)))
        skip += input.streamingMipSkip_;

    if (hq == 0)
        return DDSHelper::loadTexture2DAsDDS(*main, mainHeader, input, skippedMips, path);

    if (skip >= hq) {
        TextureInitialDataPtr staging = DDSHelper::loadTexture2DAsDDS(
            *main, mainHeader, withSkips(input, input.mipCount_, skip - hq), skippedMips, path);
        if (staging)
            skippedMips += hq;
        return staging;
    }

    const uint32_t remaining = hq - skip;
    const bool needsMainLevels = input.mipCount_ == 0 || input.mipCount_ > remaining;
    const uint32_t sideFiles = needsMainLevels ? remaining : input.mipCount_;
    // The levels the side files fill, decided on the main header before anything is opened or
    // staged: an array main file is refused here, as its other elements would be staged unfilled.
    const std::optional<LevelChain> sideChain = DDSHelper::hqChain(mainHeader, remaining, sideFiles, path);
    std::vector<SideFile> sides;
    if (!sideChain || !openSideFiles(provider, skip, *sideChain, path, sides))
        return nullptr;
    TextureInitialDataPtr staging;
    if (needsMainLevels) {
        const uint32_t mainCount = input.mipCount_ == 0 ? 0 : input.mipCount_ - remaining;
        staging =
            DDSHelper::loadTexture2DFromLQMipsAsDDS(*main, mainHeader, remaining, withSkips(input, mainCount, 0), path);
    } else {
        staging = DDSHelper::createTexture2DForHQMipsAsDDS(mainHeader, remaining, input.mipCount_, path);
    }
    if (!staging || !loadSideFiles(*staging, sides, input, path))
        return nullptr;
    skippedMips = skip;
    return staging;
}

bool createFromInitialData(TextureInitialDataPtr staging, const InputOptions& input, LoaderOutput& output,
                           std::string_view name) {
    RQ_ASSERT(staging);
    ari::BindType bind = ari::BindType::SHADER_RESOURCE;
    ari::UsageFlags usage = ari::UsageFlags::NONE;
    if (input.pool_ == ari::Pool::STAGING) {
        bind = ari::BindType::NONE;
        usage = ari::UsageFlags::CPU_READ | ari::UsageFlags::CPU_WRITE;
    } else if (input.pool_ == ari::Pool::DYNAMIC) {
        usage = ari::UsageFlags::CPU_WRITE;
    }
    staging->assertDebugMarkersOK();

    const std::string label(name);
    RenderContext& rc = Tavi::rc();
    const uint32_t sets = staging->getNumSets();
    uint32_t depth = 1;
    uint32_t arraySize = sets;
    ResourcePtr<ari::Texture> texture;
    switch (staging->getType()) {
    case ari::ResourceType::TEXTURE:
        texture =
            rc.createTexture(staging->getLevels(), staging->getWidth(), staging->getHeight(), staging->getNumLevels(),
                             sets, usage, bind, staging->getFormat(), input.pool_, label.c_str());
        break;
    case ari::ResourceType::VOLUMETEXTURE:
        depth = staging->getDepth();
        texture = rc.createVolumeTexture(staging->getLevels(), staging->getWidth(), staging->getHeight(), depth,
                                         staging->getNumLevels(), sets, usage, bind, staging->getFormat(), input.pool_,
                                         label.c_str());
        break;
    case ari::ResourceType::CUBETEXTURE:
        RQ_ASSERT_TEXT(sets == 6, "texInitData->getNumSets() == 6 && \"Array of CubeTexture is not allowed yet\"");
        arraySize = sets / 6;
        texture = rc.createCubeTexture(staging->getLevels(), staging->getWidth(), staging->getNumLevels(), arraySize,
                                       usage, bind, staging->getFormat(), input.pool_, label.c_str());
        break;
    default:
        RQ_ASSERT_TEXT(false, "false && \"Unexpected resource type\"");
        return false;
    }

    if (!texture && rc.queryDeviceStatus()) {
        logTavi(ZQ::LogLevel::ASSET, "Unable to upload texture '{}'\n", name);
        return false;
    }
    output.texture_ = std::move(texture);
    output.format_ = staging->getFormat();
    output.width_ = staging->getWidth();
    output.height_ = staging->getHeight();
    output.depth_ = depth;
    output.arraySize_ = arraySize;
    output.pool_ = input.pool_;
    return true;
}

} // namespace Tavi::TextureLoader

namespace Tavi {

bool loadNonDDSTexture(std::string_view path, const TextureLoader::InputOptions& /*input*/,
                       TextureLoader::LoaderOutput& output) {
    const std::string name(path);
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::ERROR,
                  "Texture %s was not converted by asset_pipeline or its assetrule is missing.\n", name.c_str());
    output.isDDS_ = 0;
    return false;
}

} // namespace Tavi
