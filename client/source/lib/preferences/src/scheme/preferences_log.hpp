// Log calls of the preferences library: category "Other", printf-style texts.
#pragma once

#include "xj/logger.hpp"

namespace preferences::detail {

template <typename... Args>
void logOther(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

} // namespace preferences::detail
