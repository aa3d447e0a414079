// Expectations checked in a child process, for a test whose work changes process-wide state for
// good (a registration that is never taken back, the process's exit work run early): the rest of
// the test program then finds the state as it was.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace meshfold::testing {
// Runs `checks` (GoogleTest expectations) in a child process. The child writes each failed
// expectation to standard error and exits with 1 when there was one; the parent expects status 0
// and shows that text otherwise.
template <typename Checks>
void inAChildProcess(Checks checks) {
    EXPECT_EXIT(
        {
            ::testing::TestPartResultArray failures;
            {
                const ::testing::ScopedFakeTestPartResultReporter intercept(&failures);
                checks();
            }
            for (int i = 0; i < failures.size(); ++i) {
                const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
                std::fprintf(stderr, "%s:%d: %s\n", failure.file_name() != nullptr ? failure.file_name() : "?",
                             failure.line_number(), failure.message());
            }
            std::_Exit(failures.size() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace meshfold::testing
