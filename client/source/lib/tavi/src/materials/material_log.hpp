// Log calls of the material code: "{}"-style messages to the program logger, category "Tavi".
#pragma once

#include "xj/logger.hpp"

namespace Tavi::MaterialLog {

template <typename... Args>
void log(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, level, format, args...);
}

} // namespace Tavi::MaterialLog
