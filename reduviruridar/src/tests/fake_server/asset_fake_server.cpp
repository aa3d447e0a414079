// A fake asset server for the client's tests, run as a separate process. It takes its pipe and
// its behaviour from its arguments:
//
//   asset_fake_server --pipe-dir DIR --pipe PIPEPATH [--life MS] [--exit-when-alone] [--record FILE]
//                     [--pid FILE] MODE [VALUE]
//
// MODE is one of: echo (answer every blocking asset request with status 0 and every command),
// redirect PATH (as echo, with PATH as every asset answer's result path), delay MS (as echo,
// each answer MS later), die-after N (as echo, ending the process after N messages), refuse
// (take each connection and close it at once), oversized (answer every request with a message
// longer than the client's buffer), hang (read, never answer) and silent (never open the pipe).
// The process ends by itself after --life milliseconds (default 60,000) and, with
// --exit-when-alone, once its client has gone. With --record it first writes its argument vector
// to FILE, one argument a line; with --pid, its process id to FILE (written whole under a
// temporary name first).
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/local_pipe.hpp"
#include "platform/wait_objects.hpp"
#include "reduviruridar/asset_pipeline/asset_pipe.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"

namespace {
using namespace XJ::AssetPipe;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string pipeDirectory;
    std::string pipePath;
    long lifeMs = 60000;
    bool exitWhenAlone = false;
    std::string recordFile;
    std::string pidFile;
    std::string mode = "echo";
    std::string value;
};

bool parse(int argc, char** argv, Options& options) {
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const bool hasNext = i + 1 < words.size();
        if (word == "--pipe-dir" && hasNext)
            options.pipeDirectory = words[++i];
        else if (word == "--pipe" && hasNext)
            options.pipePath = words[++i];
        else if (word == "--life" && hasNext)
            options.lifeMs = std::strtol(words[++i].c_str(), nullptr, 10);
        else if (word == "--record" && hasNext)
            options.recordFile = words[++i];
        else if (word == "--pid" && hasNext)
            options.pidFile = words[++i];
        else if (word == "--exit-when-alone")
            options.exitWhenAlone = true;
        else if (word.rfind("--", 0) == 0)
            return false;
        else {
            options.mode = word;
            if (hasNext)
                options.value = words[++i];
        }
    }
    return !options.pipeDirectory.empty() && !options.pipePath.empty();
}

std::uint32_t leftMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left <= 0 ? 0u : static_cast<std::uint32_t>(left);
}

// Answers one request as the mode says; false ends the connection.
bool answer(const Options& options, platform::MessagePipe& pipe, const ClientRequest& request) {
    if (options.mode == "hang")
        return true;
    std::vector<std::uint8_t> buffer(4096);
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    if (options.mode == "oversized") {
        buffer.assign(kMessageBufferSize + 16, 0x41);
        return pipe.write(buffer.data(), buffer.size(), 10000).error == 0;
    }
    if (request.type == ClientRequestType::ASSET_REQUEST) {
        if (!request.blocking)
            return true;
        const std::string resultPath = options.mode == "redirect" ? options.value : std::string();
        writeServerMessage(stream, AssetPipeMessageID::ASSET_RESPONSE, request.text, resultPath, 0);
    } else if (request.type != ClientRequestType::IDENTIFY) {
        writeServerMessage(stream, static_cast<std::uint32_t>(request.type), request.text);
    } else {
        return true;
    }
    if (options.mode == "delay") {
        platform::WaitableEvent never; // the delay is the point of this mode
        never.wait(static_cast<std::uint32_t>(std::strtoul(options.value.c_str(), nullptr, 10)));
    }
    return pipe.write(buffer.data(), static_cast<std::size_t>(stream.size()), 10000).error == 0;
}
} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: asset_fake_server --pipe-dir DIR --pipe PIPEPATH [--life MS] "
                             "[--exit-when-alone] [--record FILE] [--pid FILE] MODE [VALUE]\n");
        return 2;
    }
    if (!options.recordFile.empty()) {
        std::FILE* record = std::fopen(options.recordFile.c_str(), "w");
        if (record == nullptr)
            return 4;
        for (int i = 0; i < argc; ++i)
            std::fprintf(record, "%s\n", argv[i]);
        std::fclose(record);
    }
    if (!options.pidFile.empty()) {
        const std::string temporary = options.pidFile + ".tmp";
        std::FILE* pid = std::fopen(temporary.c_str(), "w");
        if (pid == nullptr)
            return 4;
        std::fprintf(pid, "%d\n", static_cast<int>(::getpid()));
        std::fclose(pid);
        if (std::rename(temporary.c_str(), options.pidFile.c_str()) != 0)
            return 4;
    }
    platform::setPipeDirectoryForTesting(options.pipeDirectory);
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(options.lifeMs);
    if (options.mode == "silent") {
        platform::WaitableEvent never; // lives without ever opening the pipe
        never.wait(leftMs(end));
        return 0;
    }
    platform::MessagePipeListener listener;
    if (platform::MessagePipeListener::create(options.pipePath, listener) != 0)
        return 3;
    const long dieAfter = options.mode == "die-after" ? std::strtol(options.value.c_str(), nullptr, 10) : -1;
    long messages = 0;
    std::vector<std::uint8_t> buffer(kMessageBufferSize);
    while (leftMs(end) > 0) {
        platform::MessagePipe pipe;
        if (listener.accept(pipe, leftMs(end)) != 0)
            continue;
        if (options.mode == "refuse")
            continue; // the connection closes here
        for (;;) {
            const platform::MessagePipe::Result result = pipe.read(buffer.data(), buffer.size(), leftMs(end));
            if (result.error != 0)
                break;
            ClientRequest request;
            if (readClientRequest(buffer.data(), result.bytes, request) && !answer(options, pipe, request))
                break;
            if (++messages == dieAfter)
                ::_exit(0);
        }
        if (options.exitWhenAlone)
            return 0;
    }
    return 0;
}
