// Death tests of the render API and the vertex layer: the child process sends the program log to
// standard error so that the fatal text ("ASSERTION FAILED: <expression>") can be matched; the
// fatal ending exits with status 255.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "testing/fatal_text.hpp"

// Runs `statement` in a child and expects the fatal ending with the assertion of `expression`.
#define EXPECT_FATAL_ASSERTION(statement, expression)                                                                  \
    EXPECT_EXIT(                                                                                                       \
        {                                                                                                              \
            ::meshfold::testing::logToStandardError();                                                                 \
            statement;                                                                                                 \
        },                                                                                                             \
        ::testing::ExitedWithCode(255),                                                                                \
        ::meshfold::testing::literalPattern(std::string("ASSERTION FAILED: ") + (expression)))
