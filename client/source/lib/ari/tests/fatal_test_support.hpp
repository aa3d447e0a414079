// Death tests of the render API: the child process sends the APP logger to standard error, so
// the fatal text ("ASSERTION FAILED: <expression>") can be matched; the fatal ending exits 255.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/sinks/stdout_sinks.h>

#include "xj/logger.hpp"

namespace fatal_test
{
inline void logToStandardError()
{
    addLogSink(getAppLogger(), std::make_shared<spdlog::sinks::stderr_sink_mt>(), ZQ::LogLevel::TRACE, "%v");
}

// A regular expression that matches the assertion text literally.
inline std::string assertionRegex(std::string_view expression)
{
    std::string out = "ASSERTION FAILED: ";
    for (const char c : expression)
    {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
            out += '\\';
        out += c;
    }
    return out;
}
} // namespace fatal_test

// Runs `statement` in a child and expects the fatal ending with the assertion of `expression`.
#define EXPECT_FATAL_ASSERTION(statement, expression)                                              \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            ::fatal_test::logToStandardError();                                                    \
            statement;                                                                             \
        },                                                                                         \
        ::testing::ExitedWithCode(255), ::fatal_test::assertionRegex(expression))
