// Log calls of the asset pipeline: the program logger, category "Other", printf-style texts.
#pragma once

#include "xj/logger.hpp"

#define ASSET_LOG(level, ...)                                                                                          \
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, level, __VA_ARGS__)
