// The texture manager's diagnostics: the loaded textures listed with their memory into text files,
// the sum of their memory, and the reload of every texture.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ari/resource_format.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/textures/base_texture.hpp"
#include "tavi/textures/managed_texture.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "xj/logger.hpp"

namespace Tavi {
namespace {

constexpr const char* kLoadedTexturesFile = "LoadedTextures.txt";

// std::unique_ptr calls its deleter only for a non-null pointer, so a file that failed to open
// never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Largest first; textures of equal size keep the registry's order.
void sortByMemory(std::vector<BaseTexture*>& textures) {
    // The strict comparison gives descending order and answers false for equal sizes, as
    // std::stable_sort requires.
    std::stable_sort(textures.begin(), textures.end(), [](const BaseTexture* a, const BaseTexture* b) {
        return a->textureMemoryUsed() > b->textureMemoryUsed();
    });
}

// The unit is picked before rounding, so 1048575 bytes print as "1024 Kb" and 1048576 as "1.0 Mb".
std::string sizeText(uint32_t bytes) {
    char text[32];
    if (bytes > 1048575)
        std::snprintf(text, sizeof(text), "%.1f Mb", static_cast<double>(bytes) / 1048576.0);
    else if (bytes > 1023)
        std::snprintf(text, sizeof(text), "%.0f Kb", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof(text), "%u b", bytes);
    return text;
}

} // namespace

void TextureManager::dumpTextures() {
    ZQ_GUARD;
    // Declared before the lock, so it is destroyed after the lock is released: whatever the walk
    // holds is let go outside lock_. The other methods here keep the same order.
    TextureWalk walk;
    std::shared_lock lock(lock_);
    const File file(zq_fopen(kLoadedTexturesFile, "wb"));
    if (!file) {
        ZQ::LogSourceLoc site;
        site.category = "Other";
        ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::ERROR, "Error creating file: %s", kLoadedTexturesFile);
        return;
    }
    // The walk waits until the file is open, so a failed open costs no walk. The shared lock stays
    // held while the lines are written, because the list is of raw pointers.
    walk = walkTextures();
    sortByMemory(walk.textures);
    float totalMb = 0.0f;
    for (BaseTexture* texture : walk.textures) {
        // Read once, so that the printed size and the share added to the total agree.
        const uint32_t bytes = texture->textureMemoryUsed();
        char dimensions[32];
        std::snprintf(dimensions, sizeof(dimensions), "%ix%i", static_cast<int>(texture->width()),
                      static_cast<int>(texture->height()));
        std::fprintf(file.get(), "%10s | %12s | %16s | %s\r\n", sizeText(bytes).c_str(), dimensions,
                     ari::getResourceFormatName(texture->format()), texture->resourceID().c_str());
        totalMb += static_cast<float>(bytes) / 1048576.0f;
    }
    std::fprintf(file.get(), "--------\nTotal: %.1f Mb\r\n", static_cast<double>(totalMb));
    std::fflush(file.get());
}

// Writes one semicolon-separated line per texture under a header, largest first. A file that
// cannot be opened is skipped without a log line, unlike in dumpTextures.
void TextureManager::saveMemoryUsagePerTexture(const std::string& fileName) {
    ZQ_GUARD;
    TextureWalk walk;
    std::shared_lock lock(lock_);
    const File file(zq_fopen(fileName.c_str(), "wb"));
    if (!file)
        return;
    walk = walkTextures();
    sortByMemory(walk.textures);
    std::fprintf(file.get(), "Width;Height;MemUsage;Name\n");
    for (BaseTexture* texture : walk.textures) {
        std::fprintf(file.get(), "%d;%d;%d;%s\n", static_cast<int>(texture->width()),
                     static_cast<int>(texture->height()), static_cast<int>(texture->textureMemoryUsed()),
                     texture->resourceID().c_str());
    }
}

uint32_t TextureManager::textureMemoryUsed() {
    ZQ_GUARD;
    TextureWalk walk;
    std::shared_lock lock(lock_);
    walk = walkTextures();
    // Summed in 64 bits: past 4 GiB a 32-bit sum would wrap to a small figure.
    uint64_t total = 0;
    for (BaseTexture* texture : walk.textures)
        total += texture->textureMemoryUsed();
    // A sum too large for the return type is held at its maximum: 5 GiB is reported as 4294967295.
    return static_cast<uint32_t>(std::min<uint64_t>(total, std::numeric_limits<uint32_t>::max()));
}

void TextureManager::reloadAllTextures() {
    ZQ_GUARD;
    TextureWalk walk;
    // Deferred because the lock is taken inside the callback of loads_.walk. It belongs to this
    // function, so once taken it stays held exclusively through both reload passes below.
    std::unique_lock lock(lock_, std::defer_lock);
    loads_.walk(FirstLoads::Walk::ALL_FILES, {}, [&] {
        lock.lock();
        walk = walkTextures();
    });
    // Managed textures go first, each one purged by its resource ID and then reloaded.
    for (BaseTexture* texture : walk.textures) {
        if (dynamic_cast<ManagedTexture*>(texture) == nullptr)
            continue;
        // Without a resource root to borrow the purge is skipped, and the texture is still
        // reloaded.
        if (const ZQResource::Borrow root = ZQResource::borrow())
            root->purge(texture->resourceID(), false);
        texture->reload();
    }
    // The remaining textures reload without a purge, after every managed one has had its turn.
    for (BaseTexture* texture : walk.textures) {
        if (dynamic_cast<ManagedTexture*>(texture) == nullptr)
            texture->reload();
    }
}

} // namespace Tavi
