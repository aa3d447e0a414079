// Log calls of the geometry elements and their reader: printf-style messages to the program
// logger in category "Other" (the geometry's own reports) or "Tavi" (the renderer's).
#pragma once

#include "xj/logger.hpp"

#define GEOMETRY_LOG(category, level, ...)                                                                             \
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, category}, ZQ::LogLevel::level,       \
                  __VA_ARGS__)
