// The wrapper's log line: the program logger at ERROR with the empty category.
#pragma once

#include "xj/logger.hpp"

namespace ZQ::resil {

template <typename... Args>
void logError(const char* function, int line, const char* format, const Args&... args) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, line, function, ""}, ZQ::LogLevel::ERROR, format, args...);
}

} // namespace ZQ::resil
