// Log calls and scope guards of the optimiser and the codec: the program logger, category "Other".
#pragma once

#include "xj/logger.hpp"

#if __has_include("cstdrq/guard.hpp")
#include "cstdrq/guard.hpp"
#else
// The core's guard stack has not landed yet; the guard has no effect on results.
#define ZQ_GUARD static_cast<void>(0)
#endif

// "{}"-style messages at ERROR.
#define MDO_LOG_ERROR(...)                                                                                 \
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR, \
                   __VA_ARGS__)
