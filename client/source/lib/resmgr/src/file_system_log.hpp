// Log calls of the file systems. The native file system's messages carry the category
// "ResMgr"; the manager's, the facade's, the streamers' and the case checker's "Other".
#pragma once

#include "xj/logger.hpp"

namespace resmgr::fs_detail {
inline constexpr const char* CATEGORY_RESMGR = "ResMgr";
inline constexpr const char* CATEGORY_OTHER = "Other";

// "{}"-style message.
template <typename... Args>
void logFs(ZQ::LogLevel level, const char* category, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = category;
    ZQ::logMessage(getAppLogger(), site, level, format, args...);
}

// printf-style message.
template <typename... Args>
void logFsPrintf(ZQ::LogLevel level, const char* category, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = category;
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}
} // namespace resmgr::fs_detail
