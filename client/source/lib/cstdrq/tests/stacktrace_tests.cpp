#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/stacktrace.hpp"
#include "platform/debugger.hpp"

using testing::HasSubstr;
using testing::StartsWith;

// Outside any unnamed namespace, so the test executable exports its name for the lookup.
__attribute__((noinline)) uint32_t stackTraceProbeFunction(uint64_t* addresses, uint32_t maxCount) {
    const uint32_t count = ZQ::captureStackTrace(addresses, maxCount);
    asm volatile("" ::: "memory"); // no tail call: this frame stays on the stack
    return count;
}

__attribute__((noinline)) uint32_t captureAtDepth(int depth, uint64_t* addresses, uint32_t maxCount) {
    const uint32_t count =
        depth == 0 ? ZQ::captureStackTrace(addresses, maxCount) : captureAtDepth(depth - 1, addresses, maxCount);
    asm volatile("" ::: "memory");
    return count;
}

namespace {
TEST(StackTrace, ACapturedTraceNamesTheCapturingFunction) {
    uint64_t addresses[64] = {};
    const uint32_t count = stackTraceProbeFunction(addresses, 64);
    ASSERT_TRUE(ZQ::stacktracesAvailable());
    ASSERT_GE(count, 3u);

    char name[1024];
    char file[1024] = "untouched";
    uint32_t line = 99;
    EXPECT_TRUE(ZQ::resolveAddress(addresses[0], name, sizeof(name), file, sizeof(file), &line));
    EXPECT_THAT(name, StartsWith("cstdrq_tests!stackTraceProbeFunction"));
    EXPECT_STREQ(file, "");
    EXPECT_EQ(line, 0u);

    char text[8192];
    const std::size_t length = ZQ::stacktraceToString(addresses, count, 0, text, sizeof(text));
    EXPECT_EQ(length, std::strlen(text));
    EXPECT_THAT(text, StartsWith("Current thread #0 native trace:\n(0) : cstdrq_tests!stackTraceProbeFunction"));
    EXPECT_THAT(text, HasSubstr("(0) : cstdrq_tests!"));
}

TEST(StackTrace, CapturesStopAtTheirMaximum) {
    std::vector<uint64_t> addresses(200, 0);
    EXPECT_EQ(captureAtDepth(100, addresses.data(), 64), 64u);
    EXPECT_EQ(addresses[64], 0u); // nothing beyond the maximum

    const uint32_t deep = captureAtDepth(100, addresses.data(), 200);
    EXPECT_GT(deep, 100u);
    EXPECT_EQ(ZQ::captureStackTrace(addresses.data(), 0), 0u);
    EXPECT_EQ(ZQ::captureStackTrace(nullptr, 10), 0u);
}

TEST(StackTrace, WalksCoverOnlyTheCallingThreadFromItsOwnPosition) {
    std::vector<uint64_t> addresses(400, 0);
    const uint32_t walked = ZQ::walkStackTrace(addresses.data(), 400, 0, nullptr);
    EXPECT_GT(walked, 0u);
    EXPECT_LE(walked, ZQ::MAX_WALKED_FRAMES);
    EXPECT_EQ(addresses[ZQ::MAX_WALKED_FRAMES], 0u);
    EXPECT_EQ(ZQ::walkStackTrace(addresses.data(), 400, core::threading::getCurrentThreadId(), nullptr), walked);
    EXPECT_EQ(ZQ::walkStackTrace(addresses.data(), 1, 0, nullptr), 1u);

    // Another thread, or a saved processor context, cannot be walked here.
    const int context = 0;
    EXPECT_EQ(ZQ::walkStackTrace(addresses.data(), 400, 0, &context), 0u);
    EXPECT_EQ(ZQ::walkStackTrace(addresses.data(), 400, core::threading::getCurrentThreadId() + 1, nullptr), 0u);
}

TEST(StackTrace, ShortTracesPrintOnlyTheTitle) {
    ZQ::initStacktraces();
    const uint64_t addresses[2] = {reinterpret_cast<uint64_t>(&stackTraceProbeFunction), 0};
    const uint32_t self = core::threading::getCurrentThreadId();
    const struct {
        uint32_t count;
        uint32_t threadId;
        std::string expected;
    } cases[] = {
        {0, 0, "Current thread #0 native trace:\n"},
        {2, self, "Current thread #" + std::to_string(self) + " native trace:\n"},
        {1, 12, "Thread #12 native trace:\n"},
    };
    for (const auto& c : cases) {
        char text[256];
        EXPECT_EQ(ZQ::stacktraceToString(addresses, c.count, c.threadId, text, sizeof(text)), c.expected.size());
        EXPECT_EQ(text, c.expected);
    }
    // A small buffer is never overrun.
    char small[8];
    EXPECT_EQ(ZQ::stacktraceToString(addresses, 0, 0, small, sizeof(small)), 7u);
    EXPECT_STREQ(small, "Current");
}

TEST(StackTrace, UnknownAddressesPrintAsNumbers) {
    ZQ::initStacktraces();
    char name[64];
    EXPECT_FALSE(ZQ::resolveAddress(0x10, name, sizeof(name), nullptr, 0, nullptr));
    EXPECT_STREQ(name, "!0x0000000000000010");
    char cut[8];
    EXPECT_TRUE(ZQ::resolveAddress(reinterpret_cast<uint64_t>(&stackTraceProbeFunction), cut, sizeof(cut), nullptr, 0,
                                   nullptr));
    EXPECT_STREQ(cut, "cstdrq_");
    EXPECT_TRUE(
        ZQ::resolveAddress(reinterpret_cast<uint64_t>(&stackTraceProbeFunction), nullptr, 0, nullptr, 0, nullptr));
}

TEST(StackTrace, AMissingOutputBufferIsReported) {
    ZQ::initStacktraces();
    platform::clearDebuggerOutput();
    const uint64_t address = 0;
    EXPECT_EQ(ZQ::stacktraceToString(&address, 1, 0, nullptr, 10), 0u);
    EXPECT_THAT(platform::debuggerOutput(),
                StartsWith("ASSERTION FAILED: stackMsgOut != NULL && stackMsgSizeOut > 0 && \"Output buffer must be "
                           "provided\"\n"));
    platform::clearDebuggerOutput();
}

TEST(StackTrace, SearchPathFromTheExecutableAndTheEnvironment) {
    using Environment = std::map<std::string, std::string>;
    const struct {
        const char* name;
        Environment environment;
        std::string expected;
    } cases[] = {
        {"nothing set", {}, "/opt/tool;.\\"},
        {"empty values are skipped", {{"SYSTEMROOT", ""}, {"_NT_SYMBOL_PATH", ""}}, "/opt/tool;.\\"},
        {"system root", {{"SYSTEMROOT", "C:\\Windows"}}, "/opt/tool;.\\;C:\\Windows;C:\\Windows\\system32"},
        {"every variable, the symbol path last",
         {{"_NT_SYMBOL_PATH", "srv*c:\\sym"}, {"_NT_ALT_SYMBOL_PATH", "d:\\alt"}, {"SYSTEMROOT", "C:\\W"}},
         "/opt/tool;.\\;C:\\W;C:\\W\\system32;d:\\alt;srv*c:\\sym"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lookup = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found != c.environment.end() ? std::optional<std::string>(found->second) : std::nullopt;
        };
        EXPECT_EQ(ZQ::buildSymbolSearchPath("/opt/tool/meshfold", lookup), c.expected);
    }
    const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(ZQ::buildSymbolSearchPath("C:\\tools\\meshfold.exe", none), "C:\\tools;.\\");
    EXPECT_EQ(ZQ::buildSymbolSearchPath("", none), ";.\\");
    const auto huge = [](const std::string&) -> std::optional<std::string> { return std::string(5000, 'p'); };
    EXPECT_EQ(ZQ::buildSymbolSearchPath("/x/y", huge).size(), ZQ::SYMBOL_SEARCH_PATH_SIZE - 1);

    ZQ::initStacktraces();
    EXPECT_THAT(ZQ::symbolSearchPath(), HasSubstr(";.\\"));
}
} // namespace
