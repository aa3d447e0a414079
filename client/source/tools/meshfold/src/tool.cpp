#include "meshfold/tool.hpp"

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cstdrq/rq_assert.hpp"
#include "meshfold/update_content.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tool_log.hpp"
#include "tool_paths.hpp"

namespace fs = std::filesystem;

namespace meshfold {

void SingleLevelStdoutLogger::log(const spdlog::details::log_msg& msg) {
    if (msg.level == level()) {
        stdout_sink::log(msg);
    }
}

void setupLogging(int32_t verbosity) {
    if (verbosity == 0) {
        return;
    }
    addLogSink(getAppLogger(), std::make_shared<spdlog::sinks::stderr_sink<spdlog::details::console_mutex>>(),
               ZQ::LogLevel::WARNING, "%l: %v");
    if (verbosity == 2) {
        addLogSink(getAppLogger(), std::make_shared<SingleLevelStdoutLogger>(), ZQ::LogLevel::INFO, "%v");
    }
}

bool requireExtension(const fs::path& path, std::string_view extension) {
    if (path.extension().native() == extension) {
        return true;
    }
    TOOL_LOG_ERROR("wrong {} extension ( must be {} )\n", path.native(), extension);
    return false;
}

bool requirePathExists(const fs::path& path, const fs::file_status& status, std::string_view word) {
    RQ_ASSERT(fs::status_known(status));
    if (status.type() == fs::file_type::not_found) {
        TOOL_LOG_ERROR("{} {} not found\n", word, path.native());
        return false;
    }
    return true;
}

namespace {

// The path must exist and be of `type`; `word` names the kind in the messages.
bool requireKind(const fs::path& path, const fs::file_status& status, std::string_view word, fs::file_type type) {
    if (!requirePathExists(path, status, word)) {
        return false;
    }
    if (status.type() != type) {
        TOOL_LOG_ERROR("path {} is not a {}\n", path.native(), word);
        return false;
    }
    return true;
}

} // namespace

bool requireFileExists(const fs::path& path, const fs::file_status& status) {
    return requireKind(path, status, "file", fs::file_type::regular);
}

bool requireDirectoryExists(const fs::path& path, const fs::file_status& status) {
    return requireKind(path, status, "directory", fs::file_type::directory);
}

namespace {

int runTree(const fs::path& source, fs::path destination, const CompileFunction& compile) {
    if (!prepareTreeDestination(source, destination)) {
        return kExitBadArgument;
    }
    return processTree(source, destination, compile) ? kExitSuccess : kExitFailed;
}

int runSingle(const fs::path& source, const fs::path& destinationDir, const CompileFunction& compile) {
    if (!requireExtension(source, ".primitives")) {
        return kExitBadArgument;
    }
    fs::file_status status;
    if (!readStatus(source, status) || !requireFileExists(source, status)) {
        return kExitBadArgument;
    }
    const fs::path destination = destinationDir / fs::path(source.filename()).replace_extension(".geometry");
    return processModel(source, destination, compile) ? kExitSuccess : kExitFailed;
}

} // namespace

int run(const Args& args, const CompileFunction& compile, const UpdateFunction& update) {
    const fs::path source = toPath(args.srcPath);
    const fs::path destination = toPath(args.dstPath);
    for (const fs::path* path : {&source, &destination}) {
        std::error_code error;
        static_cast<void>(fs::status(*path, error));
        if (error) {
            TOOL_LOG_ERROR("bad argument: {}\n", systemErrorText(error));
            return kExitBadArgument;
        }
    }
    if (args.updateContent) {
        return runUpdateContent(args, update);
    }
    if (args.tree) {
        return runTree(source, destination, compile);
    }
    return runSingle(source, destination, compile);
}

int wmain(int argc, const char16_t* const* argv) {
    Args args;
    if (!args.parse(argc, argv)) {
        return kExitUsage;
    }
    if (args.srcPath.empty() || args.dstPath.empty()) {
        std::fputs("ERROR: empty arguments not allowed ( use . as current directory )\n", stderr);
        return kExitUsage;
    }
    setupLogging(args.verbosity);
    // A file-size limit fails a write instead of ending the run, from its start: the log written
    // to a file included, before the first output (whose table takes the process's ending signals
    // itself, and keeps this).
    std::signal(SIGXFSZ, SIG_IGN);
    // No search paths: the tool reads and writes the paths it was given, nothing is mounted.
    if (!ZQResource::init(std::vector<std::string>{})) {
        // A root a failed start left is ended; nothing on this thread holds it.
        static_cast<void>(ZQResource::fini());
        return kExitFailed;
    }
    Tavi::PrimitiveVertexFormat::init(false);
    const int exitCode = run(args);
    Tavi::PrimitiveVertexFormat::fini();
    // The run holds no use of the root once it returned, so the end is done; a refused one (its
    // ERROR logged) fails the run.
    switch (ZQResource::fini()) {
    case StepAnswer::DONE:
        return exitCode;
    case StepAnswer::REFUSED:
        return kExitFailed;
    }
    return kExitFailed;
}

} // namespace meshfold
