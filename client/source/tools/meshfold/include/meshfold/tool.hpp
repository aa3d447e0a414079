// meshfold's entry: start-up and shut-down around the chosen mode, console logging, the path
// checks shared by the modes and the exit codes.
//
// Exit codes: 0 the mode finished; 1 the command line was refused, the help text was shown or a
// path argument is empty; 2 a bad argument; 3 processing failed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <spdlog/details/console_globals.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "meshfold/args.hpp"
#include "meshfold/modes.hpp"
#include "meshfold/update_content.hpp"

namespace meshfold {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitUsage = 1,
    kExitBadArgument = 2,
    kExitFailed = 3,
};

// A standard-output sink that writes only the messages whose level equals its own, so a sink
// set to INFO passes INFO and nothing above or below it.
class SingleLevelStdoutLogger final : public spdlog::sinks::stdout_sink<spdlog::details::console_mutex> {
public:
    void log(const spdlog::details::log_msg& msg) override;
};

// The whole run of the tool on a UTF-16 command line; returns the exit code. Adds console sinks
// to the process-wide logger, so it runs once per process.
int wmain(int argc, const char16_t* const* argv);

// Adds the console sinks for the verbosity: none for 0; standard error at WARNING ("%l: %v")
// otherwise; with 2 also standard output for INFO messages only ("%v").
void setupLogging(int32_t verbosity);

// Checks the paths and runs the chosen mode; returns 0, 2 or 3. Models are compiled through
// `compile`, copied `.geometry` files rewritten through `update`.
int run(const Args& args, const CompileFunction& compile = compileGeometry,
        const UpdateFunction& update = updateGeometryFile);

// True when the path's extension equals `extension` exactly (case counts); otherwise an ERROR.
bool requireExtension(const std::filesystem::path& path, std::string_view extension);

// The status must be known. "not found" is an ERROR naming the path as a `word` ("file" or
// "directory"); anything else is true.
bool requirePathExists(const std::filesystem::path& path, const std::filesystem::file_status& status,
                       std::string_view word);
// A regular file; otherwise an ERROR.
bool requireFileExists(const std::filesystem::path& path, const std::filesystem::file_status& status);
// A directory; otherwise an ERROR.
bool requireDirectoryExists(const std::filesystem::path& path, const std::filesystem::file_status& status);

} // namespace meshfold
