// Log calls of the renderer: printf-style messages to the program logger at the named level,
// in the category "Tavi" or in the one given.
#pragma once

#include "xj/logger.hpp"

#define TAVI_LOG_IN(category, level, ...)                                                                              \
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, category}, ZQ::LogLevel::level,       \
                  __VA_ARGS__)

#define TAVI_LOG(level, ...) TAVI_LOG_IN("Tavi", level, __VA_ARGS__)
