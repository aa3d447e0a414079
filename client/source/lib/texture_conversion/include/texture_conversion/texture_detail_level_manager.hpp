// Tavi::TextureDetailLevelManager: owns the rule-based configuration of texture detail levels
// (a HierarchicalConfig named by "system/textureDetailLevels") and answers, for a texture's path,
// the detail level that applies. Each path's level is made once and cached by the exact text of
// the path, under one lock, so any thread may ask. The texture manager owns the one instance.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/smartpointer.hpp"
#include "texture_conversion/texture_detail_level.hpp"

class HierarchicalConfig;

namespace Tavi {

class TextureDetailLevelManager {
public:
    TextureDetailLevelManager();
    ~TextureDetailLevelManager();
    TextureDetailLevelManager(const TextureDetailLevelManager&) = delete;
    TextureDetailLevelManager& operator=(const TextureDetailLevelManager&) = delete;

    // Loads the rule set named by "system/textureDetailLevels". A configuration that names none
    // runs with the default level for every path, after a WARNING. Once only.
    void init();
    // Loads the named rule set (not empty). Once only.
    void init(const std::string& textureDetailsName);
    // The configured name; it must not be empty.
    static const std::string& getTextureDetailLevelsName();
    // Builds the configuration from the named section and empties the cache. A name with a drive
    // ("c:...") or beginning with '/' is read from the local disk, any other through the resource
    // manager; a name that opens nothing gives a configuration that applies to no path.
    void loadDetailLevels(const std::string& textureDetailsName);

    // The level of the path (never null); the same object for the same text.
    SmartPointer<TextureDetailLevel> detailLevel(std::string_view path);

private:
    // 64-bit FNV-1a over the path's bytes.
    struct PathHash {
        std::size_t operator()(const std::string& path) const;
    };

    std::unique_ptr<HierarchicalConfig> m_textureDetailLevelsConfig;
    std::unordered_map<std::string, SmartPointer<TextureDetailLevel>, PathHash> m_cache;
    ZQ::CriticalSectionMutex m_cacheLock;
};

} // namespace Tavi
