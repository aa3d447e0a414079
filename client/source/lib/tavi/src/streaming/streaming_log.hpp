// Log calls of texture streaming: printf-style messages to the program logger, category
// "TextureStreamer", at the named level.
#pragma once

#include "xj/logger.hpp"

#define STREAMING_LOG(level, ...)                                                                                      \
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "TextureStreamer"},                   \
                  ZQ::LogLevel::level, __VA_ARGS__)
