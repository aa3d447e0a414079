// Log calls of the tool: the program logger, category "Other", "{}"-style messages.
#pragma once

#include "xj/logger.hpp"

#define TOOL_LOG(level, ...)                                                                                           \
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, level, __VA_ARGS__)
#define TOOL_LOG_ERROR(...) TOOL_LOG(ZQ::LogLevel::ERROR, __VA_ARGS__)
#define TOOL_LOG_WARNING(...) TOOL_LOG(ZQ::LogLevel::WARNING, __VA_ARGS__)
#define TOOL_LOG_INFO(...) TOOL_LOG(ZQ::LogLevel::INFO, __VA_ARGS__)
