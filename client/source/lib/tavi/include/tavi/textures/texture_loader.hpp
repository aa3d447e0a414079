// Tavi::TextureLoader: loads one texture, from a resource path or from memory, into a GPU texture
// of the render device. The file is found through the resource manager (its file system, then the
// root section's binary blocks) and read as DDS; a texture whose detail level asks for it is
// assembled from its main file and its high-quality side files ("<stem>.dd0" to "<stem>.dd9", one
// level each, numbered from the largest level of the full texture). The loader keeps no state: each
// call works on its own streamers, staging data and output, on whatever thread calls it.
//
// Every failure is an ERROR (or, for a texture the device refused while usable, an ASSET message)
// and an empty result; nothing a file holds ends the process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ari/resource_format.hpp"
#include "ari/texture.hpp"
#include "ari/types.hpp"
#include "cstdrq/non_copyable.hpp"
#include "cstdrq/smartpointer.hpp"
#include "tavi/render_context.hpp"
#include "tavi/resources/resource_initial_data.hpp"
#include "tavi/textures/texture_loader_options.hpp"

class DDSHeader;
class IFileStreamer;

namespace Tavi::TextureLoader {

using TextureInitialDataPtr = std::unique_ptr<Tavi::TextureInitialData>;

// What a load made.
struct LoaderOutput {
    uint32_t isDDS_ = 0; // 1 when a file load read DDS data and went on to create the texture
    uint32_t width_ = 0; // level 0 of the created texture
    uint32_t height_ = 0;
    uint32_t depth_ = 0;       // 1 except for a volume
    uint32_t mipsInFile_ = 0;  // levels of the source (main file plus side files); 0 when nothing was read
    uint32_t skippedMips_ = 0; // top levels of the source not loaded
    uint32_t arraySize_ = 0;   // array elements (1 for a cube map)
    ari::Pool pool_ = ari::Pool::MANAGED;
    ari::ResourceFormat format_ = ari::ResourceFormat::UNKNOWN;
    ResourcePtr<ari::Texture> texture_;
    // How the device stood for the load, from the one reading of its state the load took (and
    // the creation's own answer when the device refused): MAKES_NONE when no texture came because
    // the device makes none (lost, released, without its output). What reads the output judges
    // a missing texture by it, never by the state read again.
    Xjfx::DeviceAnswer deviceAnswer_ = Xjfx::DeviceAnswer::MAKES_OBJECTS;

    // Back to the cleared state: counts 0, MANAGED, UNKNOWN, no texture, the device making objects.
    void clear();
};

// The source of high-quality mip streams.
class HQMipsProviderBase : public ZQ::NonCopyable {
public:
    // The stream of side file `mipId` (0 is the largest level of the full texture), or null.
    virtual SmartPointer<IFileStreamer> getStreamer(uint32_t mipId) = 0;
    virtual ~HQMipsProviderBase() = default;
};

// The high-quality side files beside a main file in the resource manager's file system.
class FileHQMipsProvider final : public HQMipsProviderBase {
public:
    explicit FileHQMipsProvider(std::string path) : path_(std::move(path)) {}
    // `mipId` must be below 10 (programming error otherwise).
    SmartPointer<IFileStreamer> getStreamer(uint32_t mipId) override;

private:
    std::string path_;
};

// Side files per texture: ".dd0" to ".dd9".
inline constexpr uint32_t kMaxHQMips = 10;

// Loads a texture file into a GPU texture; false (and no texture) when nothing loaded.
bool loadTextureFromFile(std::string_view path, const InputOptions& input, LoaderOutput& output);
// The same from a DDS image in memory (at least 128 bytes); `name` names the texture created.
bool loadTextureFromMemory(const void* data, uint64_t size, const InputOptions& input, LoaderOutput& output,
                           std::string_view name);

// The staging data of a texture file, by path (side files included when `lodMode_` asks for
// them) or from an open streamer of a plain DDS file.
TextureInitialDataPtr loadTextureDataFromFile(std::string_view path, const InputOptions& input, uint32_t& mipsInFile,
                                              uint32_t& skippedMips);
TextureInitialDataPtr loadTextureDataFromFile(std::string_view path, IFileStreamer& streamer, const InputOptions& input,
                                              uint32_t& mipsInFile, uint32_t& skippedMips);
// The staging data of a DDS image in memory; `headerOut`, when given, gets the decoded header.
TextureInitialDataPtr loadTextureDataFromMemory(const void* data, uint64_t size, const InputOptions& input,
                                                uint32_t& mipsInFile, uint32_t& skippedMips, DDSHeader* headerOut);
// The staging data assembled from a main file and its side files; takes over the main streamer
// and lets it go before returning. `lodMode_` must be above 0.
TextureInitialDataPtr loadTextureFromMips(std::string_view path, SmartPointer<IFileStreamer> mainStreamer,
                                          HQMipsProviderBase& provider, const InputOptions& input, uint32_t& mipsInFile,
                                          uint32_t& skippedMips);
// The chain a load of the texture file under these options stages, decided on the headers of the
// main file alone (nothing else is read); null after an ERROR when the load would be refused on them.
std::optional<LevelChain> chainOfFile(std::string_view path, const InputOptions& input);
// Creates the GPU texture and fills the output; consumes the staging data.
bool createFromInitialData(TextureInitialDataPtr staging, const InputOptions& input, LoaderOutput& output,
                           std::string_view name);

// The path without its extension (after its last '.', when no '/' or '\' follows it), then "."
// unless `extension` starts with one, then `extension`.
std::string changeExtension(std::string_view path, std::string_view extension);

} // namespace Tavi::TextureLoader

namespace Tavi {

// The refusal of a file that is not DDS: an ERROR naming the asset pipeline; always false.
bool loadNonDDSTexture(std::string_view path, const TextureLoader::InputOptions& input,
                       TextureLoader::LoaderOutput& output);

} // namespace Tavi
