#include "texture_conversion/texture_detail_level_manager.hpp"

#include <mutex>

#include "cstdrq/rq_assert.hpp"
#include "resmgr/auto_config.hpp"
#include "resmgr/dir_section.hpp"
#include "resmgr/hierarchical_config.hpp"
#include "resmgr/zqresource.hpp"
#include "xj/logger.hpp"

namespace Tavi {
namespace {

// A name read from the local disk: a drive ("c:...") or a leading '/'; '\' does not count.
bool isAbsoluteName(std::string_view name) {
    if (name.size() >= 2)
        return name[1] == ':' || name[0] == '/';
    return name.size() == 1 && name[0] == '/';
}

} // namespace

std::size_t TextureDetailLevelManager::PathHash::operator()(const std::string& path) const {
    uint64_t hash = 14695981039346656037ull;
    for (const char c : path) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
}

TextureDetailLevelManager::TextureDetailLevelManager() = default;

TextureDetailLevelManager::~TextureDetailLevelManager() = default;

void TextureDetailLevelManager::init() {
    RQ_ASSERT(!m_textureDetailLevelsConfig);
    if (s_textureDetailLevels.value().empty()) {
        // The configuration names no rule set: every texture gets the default level.
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::WARNING,
                      "No texture detail levels configured (\"system/textureDetailLevels\" is empty): every texture "
                      "uses the default detail level\n");
        m_textureDetailLevelsConfig = std::make_unique<HierarchicalConfig>(DataSectionPtr());
        return;
    }
    loadDetailLevels(getTextureDetailLevelsName());
}

void TextureDetailLevelManager::init(const std::string& textureDetailsName) {
    RQ_ASSERT(!m_textureDetailLevelsConfig);
    RQ_ASSERT(!textureDetailsName.empty());
    loadDetailLevels(textureDetailsName);
}

const std::string& TextureDetailLevelManager::getTextureDetailLevelsName() {
    RQ_ASSERT(!s_textureDetailLevels.value().empty());
    return s_textureDetailLevels.value();
}

void TextureDetailLevelManager::loadDetailLevels(const std::string& textureDetailsName) {
    DataSectionPtr section;
    if (isAbsoluteName(textureDetailsName)) {
        // A name from the file-system root walks down from a directory section of "/" (the walk
        // takes a name element by element, and the leading '/' is no element); a drive name walks
        // from the empty directory, its first element being the drive.
        IFileSystemPtr nativeFileSystem;
        if (const ZQResource::Borrow root = ZQResource::borrow())
            nativeFileSystem = root->nativeFileSystem();
        const std::size_t start = textureDetailsName.find_first_not_of('/');
        const bool fromRoot = textureDetailsName.front() == '/';
        DataSectionPtr directory =
            nativeFileSystem ? DataSectionPtr(new DirSection(fromRoot ? "/" : "", nativeFileSystem.get())) : nullptr;
        if (directory && start != std::string::npos)
            section = directory->openSection(std::string_view(textureDetailsName).substr(fromRoot ? start : 0), false,
                                             nullptr);
    } else {
        section = ZQResource::openSection(textureDetailsName, false, nullptr);
    }
    auto config = std::make_unique<HierarchicalConfig>(section);
    std::lock_guard<ZQ::CriticalSectionMutex> lock(m_cacheLock);
    m_textureDetailLevelsConfig = std::move(config);
    m_cache.clear();
}

SmartPointer<TextureDetailLevel> TextureDetailLevelManager::detailLevel(std::string_view path) {
    std::lock_guard<ZQ::CriticalSectionMutex> lock(m_cacheLock);
    const std::string key(path);
    if (auto found = m_cache.find(key); found != m_cache.end())
        return found->second;
    SmartPointer<TextureDetailLevel> level(new TextureDetailLevel());
    // Before any configuration was loaded, the level keeps its defaults.
    if (m_textureDetailLevelsConfig) {
        if (DataSectionPtr section = m_textureDetailLevelsConfig->get(path, false))
            level->init(section);
    }
    m_cache.emplace(key, level);
    return level;
}

} // namespace Tavi
