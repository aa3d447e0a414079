// Fuzz harness of the DDS reader: the input is a DDS file read from memory. A header that reads is
// valid, and when the writer side can form it again, the written header reads back as the same
// fields. The file is then loaded as its kind of texture under two sets of options (none, and
// skips with a level limit); a file of any kind with high-quality mips is also loaded as a main file
// with up to two side files, the input itself serving as the first side file. Staging data that
// results has intact guard markers. Last, the texture loader reads the input from memory and
// assembles it as a main file whose side files are each the input again, under a few skips and
// level limits; a side-file index from 10 on would be a fault (only ".dd0" to ".dd9" exist).
// Then the file is taken as a caller takes it: written under the resource root as a plain texture
// and as a main file whose side file is the input again, got through the texture manager of a
// started renderer (a GPU texture made from what was staged), and moved to other skips (levels
// dropped, then loaded again and joined to the held ones by GPU copies), each change finished.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstdlib>

#include "cstdrq/tasks/background_task_manager.hpp"
#include "drawing_renderer.hpp"
#include "resmgr/auto_config.hpp"
#include "resmgr/file_streamer.hpp"
#include "scratch_root.hpp"
#include "tavi/textures/dds_header.hpp"
#include "tavi/textures/dds_helper.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_loader.hpp"
#include "tavi/textures/texture_manager.hpp"

namespace {

const char* const kName = "fuzz.dds";

void checkRoundTrip(const DDSHeader& header) {
    std::array<std::uint8_t, DDS_FILE_HEADER_SIZE_DX10> written{};
    const std::size_t size = header.writeDDSHeader(written);
    if (size == 0)
        return;
    MemoryStreamer streamer(written.data(), size);
    DDSHeader reread;
    if (!reread.initWithFileStream(streamer, "written") || streamer.remaining() != 0 || reread.type_ != header.type_ ||
        reread.format_ != header.format_ || reread.width_ != header.width_ || reread.height_ != header.height_ ||
        reread.depth_ != header.depth_ || reread.getNumArrayElements() != header.getNumArrayElements() ||
        reread.getHQMipsCount() != header.getHQMipsCount() || reread.isBC7Prep_ != header.isBC7Prep_ ||
        (header.mipCount_ > 1 && reread.mipCount_ != header.mipCount_)) {
        std::abort();
    }
}

DDSHelper::InputOptions options(std::uint32_t mipCount, std::uint32_t mipSkip, std::uint32_t streamingMipSkip) {
    DDSHelper::InputOptions input;
    input.mipCount_ = mipCount;
    input.mipSkip_ = mipSkip;
    input.streamingMipSkip_ = streamingMipSkip;
    return input;
}

void load(const std::uint8_t* data, std::size_t size, const DDSHelper::InputOptions& input) {
    MemoryStreamer streamer(data, size);
    DDSHeader header;
    if (!DDSHelper::readDDSHeader(streamer, kName, header))
        return;
    std::uint32_t skipped = 0;
    DDSHelper::TextureInitialDataPtr staging;
    if (header.type_ == DDSHeader::TYPE_CUBE)
        staging = DDSHelper::loadCubeTextureAsDDS(streamer, header, input, skipped, kName);
    else if (header.type_ == DDSHeader::TYPE_VOLUME)
        staging = DDSHelper::loadTexture3DAsDDS(streamer, header, input, skipped, kName);
    else
        staging = DDSHelper::loadTexture2DAsDDS(streamer, header, input, skipped, kName);
    if (!staging)
        return;
    staging->assertDebugMarkersOK();
    if (staging->getNumSets() == 1)
        DDSHelper::extractLQMips(*staging, 1)->assertDebugMarkersOK();
}

void loadWithSideFiles(const std::uint8_t* data, std::size_t size) {
    MemoryStreamer streamer(data, size);
    DDSHeader header;
    if (!DDSHelper::readDDSHeader(streamer, kName, header) || header.getHQMipsCount() == 0) {
        return;
    }
    const std::uint32_t present = std::min(header.getHQMipsCount(), 2u);
    DDSHelper::TextureInitialDataPtr staging =
        DDSHelper::loadTexture2DFromLQMipsAsDDS(streamer, header, present, options(0, 0, 0), kName);
    if (!staging)
        return;
    MemoryStreamer sideStreamer(data, size);
    DDSHeader sideHeader;
    if (DDSHelper::readDDSHeader(sideStreamer, kName, sideHeader)) {
        const std::optional<DDSHelper::SideLevel> side =
            DDSHelper::SideLevel::compare(sideHeader, sideStreamer, staging->chain(), 0, kName);
        if (side)
            DDSHelper::loadTexture2DMip(staging.get(), *side, &sideStreamer, kName);
    }
    staging->assertDebugMarkersOK();
}

// Every side file is the input itself.
class InputAsSideFiles final : public Tavi::TextureLoader::HQMipsProviderBase {
public:
    InputAsSideFiles(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    SmartPointer<IFileStreamer> getStreamer(std::uint32_t mipId) override {
        if (mipId >= Tavi::TextureLoader::kMaxHQMips)
            std::abort();
        return SmartPointer<IFileStreamer>(new MemoryStreamer(data_, size_));
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

void loadThroughTheLoader(const std::uint8_t* data, std::size_t size) {
    std::uint32_t mipsInFile = 0;
    std::uint32_t skipped = 0;
    if (auto staging = Tavi::TextureLoader::loadTextureDataFromMemory(data, size, options(0, 0, 0), mipsInFile, skipped,
                                                                      nullptr)) {
        staging->assertDebugMarkersOK();
    }
    InputAsSideFiles provider(data, size);
    for (const auto& input : {options(0, 0, 0), options(1, 0, 0), options(2, 1, 0), options(0, 3, 1)}) {
        DDSHelper::InputOptions withLod = input;
        withLod.lodMode_ = 1;
        auto staging = Tavi::TextureLoader::loadTextureFromMips(
            kName, SmartPointer<IFileStreamer>(new MemoryStreamer(data, size)), provider, withLod, mipsInFile, skipped);
        if (staging)
            staging->assertDebugMarkersOK();
    }
}

void finishLoads() {
    FileIOTaskManager::borrow()->waitForBackgroundTasks();
    FileIOTaskManager::borrow()->tick();
}

// The input as the texture manager's caller takes it, as a plain file and as a main file with
// side files (its detail level's lod mode is 1), at skip 1, then dropped to 3 and raised to 0.
void takeAsACaller(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path root = meshfold::fuzz::scratchDirectory();
    for (const char* file : {"plain/in.dds", "side/in.dds", "side/in.dd0", "side/in.dd1"}) {
        if (!meshfold::fuzz::writeFile(root / file, data, size))
            std::abort();
    }
    const auto manager = Tavi::TextureManager::instance();
    if (!manager)
        std::abort();
    for (const char* path : {"plain/in.dds", "side/in.dds"}) {
        SmartPointer<Tavi::ManagedTexture> texture = manager->get(path, false, true);
        if (!texture)
            continue;
        for (const std::uint32_t skip : {3u, 0u, 2u}) {
            texture->changeTextureQuality(skip);
            finishLoads();
        }
        texture = nullptr;
        finishLoads();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const std::string rules = "<root><rule><pattern>side/.*</pattern><lodMode>1</lodMode></rule></root>";
    tavi_fuzz::mountScratchRoot("plain/in.dds");
    std::filesystem::create_directories(meshfold::fuzz::scratchDirectory() / "side");
    std::filesystem::create_directories(meshfold::fuzz::scratchDirectory() / "system");
    if (!meshfold::fuzz::writeFile(meshfold::fuzz::scratchDirectory() / "system/levels.xml",
                                   reinterpret_cast<const std::uint8_t*>(rules.data()), rules.size()))
        std::abort();
    s_textureDetailLevels.value() = "system/levels.xml";
    if (!FileIOTaskManager::init())
        std::abort();
    FileIOTaskManager::borrow()->startThreads(1);
    tavi_fuzz::DrawingRenderer::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* bytes = size != 0 ? data : &kEmpty;
    MemoryStreamer streamer(bytes, size);
    DDSHeader header;
    if (!header.initWithFileStream(streamer, kName))
        return 0;
    if (!header.isValid())
        std::abort();
    checkRoundTrip(header);
    load(bytes, size, options(0, 0, 0));
    load(bytes, size, options(3, 1, 1));
    loadWithSideFiles(bytes, size);
    loadThroughTheLoader(bytes, size);
    takeAsACaller(bytes, size);
    return 0;
}
