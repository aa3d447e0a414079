// Log calls of the geometry compiler: the program logger, category "Other".
#pragma once

#include "xj/logger.hpp"

// printf-style messages.
#define GC_LOG(level, ...)                                                                                             \
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, level, __VA_ARGS__)
// "{}"-style messages.
#define GC_LOG_FMT(level, ...)                                                                                         \
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, level, __VA_ARGS__)
