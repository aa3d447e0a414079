// Log calls of the XML sections: category "ResMgr", printf-style texts.
#pragma once

#include "xj/logger.hpp"

namespace resmgr::xml_detail {

template <typename... Args>
void logXml(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "ResMgr";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

// "{}"-style, formatted only when the level passes: for texts that are costly to build.
template <typename... Args>
void logXmlLazy(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "ResMgr";
    ZQ::logMessage(getAppLogger(), site, level, format, args...);
}

} // namespace resmgr::xml_detail
