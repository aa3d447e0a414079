// Test helper: runs a program as a child process and collects its exit code and everything it
// wrote to standard output and standard error, for tests of command-line behaviour.
//
//   auto result = meshfold::testing::runProcess(MESHFOLD_EXECUTABLE, {"-h"});
//   EXPECT_EQ(result.exitCode, 1);
//   EXPECT_THAT(result.out, HasSubstr("usage:"));
#pragma once

#include <string>
#include <vector>

namespace meshfold::testing {

struct ProcessResult {
    // The exit status; 128 + the signal number when a signal ended the child; -1 when the
    // program could not be started.
    int exitCode = -1;
    std::string out; // standard output
    std::string err; // standard error
};

// Runs `program` with `arguments` (argv[1] onwards, passed as they are, no shell) in
// `workingDirectory` (the current one when empty), standard input closed, and waits for it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory = {});

} // namespace meshfold::testing
