// Log calls of the resource manager: every message carries the category "ResMgr".
#pragma once

#include "xj/logger.hpp"

namespace resmgr::detail {

template <typename... Args>
void logResMgr(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "ResMgr";
    ZQ::logMessage(getAppLogger(), site, level, format, args...);
}

// printf-style, formatted before the level test: for texts given in that form.
template <typename... Args>
void logResMgrPrintf(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "ResMgr";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

} // namespace resmgr::detail
