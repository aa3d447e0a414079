// Log calls of the effect runtime: printf-style messages to the program logger, category "Other".
#pragma once

#include "xj/logger.hpp"

#define XJFX_LOG_ERROR(...)                                                                                            \
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,        \
                  __VA_ARGS__)

#define XJFX_LOG_WARNING(...)                                                                                          \
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::WARNING,      \
                  __VA_ARGS__)
