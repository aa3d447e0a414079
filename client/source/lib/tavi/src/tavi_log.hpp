// Log calls of the renderer's device side: printf-style messages to the program logger, category
// "Tavi", at the named level.
#pragma once

#include "xj/logger.hpp"

#define TAVI_LOG(level, ...)                                                                                           \
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::level,         \
                  __VA_ARGS__)
