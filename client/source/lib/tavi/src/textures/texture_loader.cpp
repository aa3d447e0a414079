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

// Loads run on the file-I/O workers, beside the render context's start and end: each read of it
// borrows it, and without one (or before its start has finished) there is no device.
DeviceReading deviceStateNow() {
    return Tavi::isInitialized() ? Tavi::borrowedDeviceState() : DeviceReading::noContext();
}

// The most elements a 2D texture array may have on the device: its record's, in whatever state its
// objects are (a limit is the device's, not its state's, and the load has read the state once
// already); none before a device was selected.
std::optional<uint32_t> deviceArrayLimit() {
    const Tavi::RenderContextUse context = Tavi::borrowRenderContext();
    if (!context || !Tavi::isInitialized() || !context->isDeviceSelected())
        return std::nullopt;
    return context->createdDeviceInfo().caps_.maxTextureArraySize_;
}

// The device's state, read once for a load: whether it loads at all, and how a missing texture is
// judged afterwards (the output carries it).
bool loadsOn(LoaderOutput& output) {
    // Without a render context no device makes anything for the load.
    const DeviceReading reading = deviceStateNow();
    output.deviceAnswer_ =
        reading.answer(false, makesObjects) ? Xjfx::DeviceAnswer::MAKES_OBJECTS : Xjfx::DeviceAnswer::MAKES_NONE;
    return reading.answer(false, takesDraws);
}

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
    const uint32_t maximum = deviceArrayLimit().value_or(kMaxTextureArraySizeWithoutDevice);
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

// One opened side file, compared with the level it fills.
struct SideFile {
    SmartPointer<IFileStreamer> streamer;
    DDSHelper::SideLevel level;
};

// Opens side files skip .. skip+count-1 and compares each with its level of `chain` (the levels they
// fill): false when one is missing, is no DDS file, is no such level or does not hold its bytes.
// Everything is decided before anything is staged.
bool openSideFiles(HQMipsProviderBase& provider, uint32_t skip, const LevelChain& chain, std::string_view path,
                   std::vector<SideFile>& sides) {
    sides.reserve(chain.levels());
    for (uint32_t i = 0; i < chain.levels(); ++i) {
        SmartPointer<IFileStreamer> streamer = provider.getStreamer(skip + i);
        DDSHeader header;
        if (!streamer || !DDSHelper::readDDSHeader(*streamer, path, header))
            return false;
        std::optional<DDSHelper::SideLevel> level = DDSHelper::SideLevel::compare(header, *streamer, chain, i, path);
        if (!level) {
            logTavi(ZQ::LogLevel::ERROR, "High-quality mip file {} is not the level {} its main file needs: {}\n",
                    skip + i, i, path);
            return false;
        }
        sides.push_back({std::move(streamer), *level});
    }
    return true;
}

// Reads the opened side files into their levels of the staging data; false when one fails.
bool loadSideFiles(Tavi::TextureInitialData& staging, std::vector<SideFile>& sides, std::string_view path) {
    for (SideFile& side : sides) {
        if (!DDSHelper::loadTexture2DMip(&staging, side.level, side.streamer.get(), path))
            return false;
    }
    return true;
}

// The road of a load through side files, decided on the main header alone: the main file alone
// (no side file to read, or a skip past them) or `sideFiles` side files from side file `skip` on,
// above the main file's levels when `needsMainLevels`.
struct SideFileRoad {
    uint32_t mipsInFile = 0; // levels of the main file and the side files
    uint32_t skip = 0;       // top levels of the full texture dropped
    uint32_t remaining = 0;  // side files below the skip
    uint32_t sideFiles = 0;  // side files read (0: the main file alone)
    bool needsMainLevels = false;
    InputOptions mainInput; // the options the main file's levels are read with
};

// False after an ERROR for a main file no side files can go with.
bool planSideFileRoad(const DDSHeader& mainHeader, const InputOptions& input, std::string_view path,
                      SideFileRoad& road) {
    if (!arraySizeAllowed(mainHeader, path))
        return false;
    const uint32_t hq = mainHeader.getHQMipsCount();
    // Side files are levels of a 2D texture: a cube map's or a volume's would have no place.
    if (hq != 0 && mainHeader.type_ != DDSHeader::TYPE_2D) {
        logTavi(ZQ::LogLevel::ERROR, "DDS-file with high-quality mips is not a 2D texture: {}\n", path);
        return false;
    }
    // The count comes from the file; the side files are ".dd0" to ".dd9".
    if (hq > kMaxHQMips) {
        logTavi(ZQ::LogLevel::ERROR, "DDS-file claims {} high-quality mips where at most {} side files exist: {}\n", hq,
                kMaxHQMips, path);
        return false;
    }
    const uint64_t allLevels = uint64_t{mainHeader.mipCount_} + hq;
    road.mipsInFile = allLevels == 0 ? 1 : static_cast<uint32_t>(allLevels);
    road.skip = input.topLevelsToDrop(TextureStreaming::isStreamingAllowed(road.mipsInFile, isPlain2D(mainHeader)));
    if (hq == 0) {
        road.mainInput = input;
        road.skip = input.mipSkip_; // the main file's loader adds the streaming skip itself
        return true;
    }
    if (road.skip >= hq) {
        road.mainInput = withSkips(input, input.mipCount_, road.skip - hq);
        return true;
    }
    road.remaining = hq - road.skip;
    road.needsMainLevels = input.mipCount_ == 0 || input.mipCount_ > road.remaining;
    road.sideFiles = road.needsMainLevels ? road.remaining : input.mipCount_;
    road.mainInput = withSkips(input, input.mipCount_ == 0 ? 0 : input.mipCount_ - road.remaining, 0);
    return true;
}

// A texture file opened through the resource manager: its file system, then the root section's
// binary blocks (the block is kept while the streamer reads it).
struct OpenedFile {
    BinaryBlockPtr block;
    SmartPointer<IFileStreamer> streamer;
};

// Texture loads run on workers: the root is borrowed while the file is opened, and with no root
// nothing opens.
OpenedFile openFile(std::string_view path) {
    OpenedFile file;
    const ZQResource::Borrow resources = ZQResource::borrow();
    if (!resources)
        return file;
    if (const IFileSystemPtr fileSystem = resources->fileSystem())
        file.streamer = fileSystem->streamFile(path);
    if (!file.streamer) {
        if (const DataSectionPtr rootSection = resources->rootSection())
            file.block = rootSection->readBinary(path);
        if (file.block && file.block->data() != nullptr)
            file.streamer = new MemoryStreamer(file.block->data(), static_cast<uint64_t>(file.block->len()));
    }
    return file;
}

} // namespace

void LoaderOutput::clear() {
    isDDS_ = 0;
    width_ = height_ = depth_ = 0;
    mipsInFile_ = skippedMips_ = arraySize_ = 0;
    pool_ = ari::Pool::MANAGED;
    format_ = ari::ResourceFormat::UNKNOWN;
    texture_.reset();
    deviceAnswer_ = Xjfx::DeviceAnswer::MAKES_OBJECTS;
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
    const ZQResource::Borrow resources = ZQResource::borrow();
    const IFileSystemPtr fileSystem = resources ? resources->fileSystem() : nullptr;
    return fileSystem ? fileSystem->streamFile(sidePath) : SmartPointer<IFileStreamer>();
}

bool loadTextureFromFile(std::string_view path, const InputOptions& input, LoaderOutput& output) {
    if (!loadsOn(output))
        return false;
    TextureInitialDataPtr staging = loadTextureDataFromFile(path, input, output.mipsInFile_, output.skippedMips_);
    if (!staging)
        return loadNonDDSTexture(path, input, output);
    uint32_t arrayLimit = 0;
    if (const RenderContextUse context = borrowRenderContext()) {
        arrayLimit = context->createdDeviceInfo().caps_.maxTextureArraySize_;
    } else {
        // The render context ended since the load began: nothing is made.
        output.deviceAnswer_ = Xjfx::DeviceAnswer::MAKES_NONE;
        return false;
    }
    if (staging->getNumSets() > arrayLimit) {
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
    if (!loadsOn(output))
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
    OpenedFile file = openFile(path);
    SmartPointer<IFileStreamer> streamer = file.streamer;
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
    SideFileRoad road;
    if (!DDSHelper::readDDSHeader(*main, path, mainHeader) || !planSideFileRoad(mainHeader, input, path, road))
        return nullptr;
    mipsInFile = road.mipsInFile;
    if (road.sideFiles == 0) {
        TextureInitialDataPtr staging = loadAsItsKind(*main, mainHeader, road.mainInput, skippedMips, path);
        if (staging)
            skippedMips += road.skip - road.mainInput.mipSkip_;
        return staging;
    }
    // The levels the side files fill, decided on the main header before anything is opened or
    // staged: an array main file is refused here, as its other elements would be staged unfilled.
    const std::optional<LevelChain> sideChain = DDSHelper::hqChain(mainHeader, road.remaining, road.sideFiles, path);
    std::vector<SideFile> sides;
    if (!sideChain || !openSideFiles(provider, road.skip, *sideChain, path, sides))
        return nullptr;
    TextureInitialDataPtr staging =
        road.needsMainLevels
            ? DDSHelper::loadTexture2DFromLQMipsAsDDS(*main, mainHeader, road.remaining, road.mainInput, path)
            : DDSHelper::createTexture2DForHQMipsAsDDS(mainHeader, road.remaining, road.sideFiles, path);
    if (!staging || !loadSideFiles(*staging, sides, path))
        return nullptr;
    skippedMips = road.skip;
    return staging;
}

std::optional<LevelChain> chainOfFile(std::string_view path, const InputOptions& input) {
    OpenedFile file = openFile(path);
    DDSHeader header;
    if (!file.streamer || !DDSHelper::readDDSHeader(*file.streamer, path, header))
        return std::nullopt;
    if (input.lodMode_ == 0)
        return arraySizeAllowed(header, path) ? DDSHelper::headerChain(header, input, path) : std::nullopt;
    SideFileRoad road;
    if (!planSideFileRoad(header, input, path, road))
        return std::nullopt;
    if (road.sideFiles == 0)
        return DDSHelper::headerChain(header, road.mainInput, path);
    if (!road.needsMainLevels)
        return DDSHelper::hqChain(header, road.remaining, road.sideFiles, path);
    const std::optional<LevelChain> mainLevels = DDSHelper::headerChain(header, road.mainInput, path);
    if (!mainLevels)
        return std::nullopt;
    return DDSHelper::hqChain(header, road.remaining, road.remaining + mainLevels->levels(), path);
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
    // Borrowed for the creation: a load on a worker beside the render context's end makes nothing
    // once the end has begun, and the end waits for a creation under way.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        output.deviceAnswer_ = Xjfx::DeviceAnswer::MAKES_NONE;
        return false;
    }
    RenderContext& rc = *context;
    const uint32_t sets = staging->getNumSets();
    uint32_t depth = 1;
    uint32_t arraySize = sets;
    Creation<ari::Texture> made;
    switch (staging->getType()) {
    case ari::ResourceType::TEXTURE:
        made =
            rc.createTexture(staging->getLevels(), staging->getWidth(), staging->getHeight(), staging->getNumLevels(),
                             sets, usage, bind, staging->getFormat(), input.pool_, label.c_str());
        break;
    case ari::ResourceType::VOLUMETEXTURE:
        depth = staging->getDepth();
        made = rc.createVolumeTexture(staging->getLevels(), staging->getWidth(), staging->getHeight(), depth,
                                      staging->getNumLevels(), sets, usage, bind, staging->getFormat(), input.pool_,
                                      label.c_str());
        break;
    case ari::ResourceType::CUBETEXTURE:
        RQ_ASSERT_TEXT(sets == 6, "texInitData->getNumSets() == 6 && \"Array of CubeTexture is not allowed yet\"");
        arraySize = sets / 6;
        made = rc.createCubeTexture(staging->getLevels(), staging->getWidth(), staging->getNumLevels(), arraySize,
                                    usage, bind, staging->getFormat(), input.pool_, label.c_str());
        break;
    default:
        RQ_ASSERT_TEXT(false, "false && \"Unexpected resource type\"");
        return false;
    }

    // A refusal is judged by the answer the creation carried: the state may have moved on since.
    const Xjfx::DeviceAnswer answer = made.answer();
    ResourcePtr<ari::Texture> texture = made.take();
    output.deviceAnswer_ = answer;
    switch (answer) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        if (!texture) {
            logTavi(ZQ::LogLevel::ASSET, "Unable to upload texture '{}'\n", name);
            return false;
        }
        break;
    case Xjfx::DeviceAnswer::MAKES_NONE:
    case Xjfx::DeviceAnswer::REFUSED:
        // The device made none (in its state, or refused it with an error): the output carries why.
        break;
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
