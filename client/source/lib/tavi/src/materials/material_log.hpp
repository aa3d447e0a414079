// Log calls of the material code, to the program logger in the category "Tavi": `log` for
// "{}"-style messages, `logPrintf` for the printf-style texts of material files and records.
#pragma once

#include "xj/logger.hpp"

namespace Tavi::MaterialLog {

template <typename... Args>
void log(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, level, format, args...);
}

template <typename... Args>
void logPrintf(ZQ::LogLevel level, const char* format, const Args&... args) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, level, format, args...);
}

} // namespace Tavi::MaterialLog
