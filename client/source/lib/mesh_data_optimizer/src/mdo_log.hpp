// Log calls and scope guards of the optimiser and the codec: the program logger, category "Other".
#pragma once

#include "xj/logger.hpp"

#include "cstdrq/guard.hpp"

// "{}"-style messages at ERROR.
#define MDO_LOG_ERROR(...)                                                                                             \
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,       \
                   __VA_ARGS__)
