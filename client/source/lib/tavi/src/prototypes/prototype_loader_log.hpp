// The log line of the renderer's prototype loaders: every message goes to the program logger in
// the category "Other", a rejected asset at ASSET and a file of unexpected structure at ERROR.
#pragma once

#include "xj/logger.hpp"

namespace Tavi::prototype_loader {

template <typename... Args>
void log(ZQ::LogLevel level, const char* format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

} // namespace Tavi::prototype_loader
