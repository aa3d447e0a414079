// Test helpers for death tests whose fatal text matters: the fatal road logs its message through
// the program logger, so inside the death statement the log is sent to standard error, where the
// death test matches it literally.
//
//   EXPECT_DEATH({ meshfold::testing::logToStandardError(); broken(); },
//                meshfold::testing::literalPattern("ASSERTION FAILED: x > 0"));
#pragma once

#include "xj/logger.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <memory>
#include <string>
#include <string_view>

namespace meshfold::testing {
// Adds a standard-error sink at every level to the "APP" logger, "LEVEL text" unless the test
// names another pattern.
inline void logToStandardError(std::string_view pattern = "%l %v") {
    addLogSink(getAppLogger(), std::make_shared<spdlog::sinks::stderr_sink_mt>(), ZQ::LogLevel::TRACE, pattern);
}

// A death-test pattern that matches `text` literally.
inline std::string literalPattern(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}
} // namespace meshfold::testing
