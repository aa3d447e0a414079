/*
 * Tests the capture, resolving and printing of native stack traces, plus the debugger search path,
 * against code whose frames are known in advance. Small non-inlined functions are called so that
 * they appear in a walk, and constants taken from __LINE__ around them bound the source line each
 * frame may report. Addresses flow from a capture or walk into a resolver helper, whose name, file
 * and line are then compared with those bounds. Other cases walk from a saved signal context and
 * into a second thread blocked on a pipe. The trap context is a global, because a signal handler
 * fills it and a later call reads it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/crash_reporter.hpp"
#include "cstdrq/stacktrace.hpp"
#include "platform/debugger.hpp"
#include "xj/string_builder.hpp"

using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// C linkage leaves the symbol unmangled, so the resolved name can be compared exactly, with no
// parameter list after it.
extern "C" int plainModuleFunction(int value);

namespace stacktrace_tests {
// A known call chain: each function is a real frame, and its source lines lie between the two
// markers around it.
constexpr uint32_t kInnerFirst = __LINE__;
__attribute__((noinline)) uint32_t chainInner(uint64_t* addresses, uint32_t maxCount) {
    // The caller of the capture is expected as entry 0, so the chain reads innermost first:
    // chainInner, chainMiddle, chainOuter.
    const uint32_t count = ZQ::captureStackTrace(addresses, maxCount);
    asm volatile("" ::: "memory"); // no tail call: this frame stays on the stack
    return count;
}
constexpr uint32_t kInnerLast = __LINE__;
namespace {
// Internal linkage: no other module could see this name.
constexpr uint32_t kMiddleFirst = __LINE__;
__attribute__((noinline)) uint32_t chainMiddle(uint64_t* addresses, uint32_t maxCount) {
    const uint32_t count = chainInner(addresses, maxCount);
    asm volatile("" ::: "memory");
    return count;
}
constexpr uint32_t kMiddleLast = __LINE__;
} // namespace
constexpr uint32_t kOuterFirst = __LINE__;
__attribute__((noinline)) uint32_t chainOuter(uint64_t* addresses, uint32_t maxCount) {
    const uint32_t count = chainMiddle(addresses, maxCount);
    asm volatile("" ::: "memory");
    return count;
}
constexpr uint32_t kOuterLast = __LINE__;

// Recursion builds a stack of chosen height: depth 100 runs down to 0 and so puts 101 frames of
// this function on the stack, above those of its callers.
__attribute__((noinline)) uint32_t captureAtDepth(int depth, uint64_t* addresses, uint32_t maxCount) {
    const uint32_t count =
        depth == 0 ? ZQ::captureStackTrace(addresses, maxCount) : captureAtDepth(depth - 1, addresses, maxCount);
    // Work after the recursive call stops the compiler from turning the recursion into a jump or
    // loop, which would collapse the frames being counted.
    asm volatile("" ::: "memory");
    return count;
}

struct Resolved {
    bool found = false;
    std::string name;
    std::string file;
    uint32_t line = 0;
};
Resolved resolve(uint64_t address) {
    char name[1024] = {};
    char file[1024] = "untouched";
    Resolved r;
    r.line = 99;
    r.found = ZQ::resolveAddress(address, name, sizeof(name), file, sizeof(file), &r.line);
    r.name = name;
    r.file = file;
    return r;
}

// A frame of a function of this file, at a line between `first` and `last`.
void expectFrameIn(uint64_t address, const std::string& function, uint32_t first, uint32_t last) {
    const Resolved r = resolve(address);
    EXPECT_TRUE(r.found);
    // The opening parenthesis ends the function name, so a function whose name merely begins the
    // same way does not match.
    EXPECT_THAT(r.name, StartsWith("cstdrq_tests!" + function + "("));
    EXPECT_THAT(r.file, EndsWith("cstdrq/tests/stacktrace_tests.cpp"));
    // Both bounds are strict because the marker constants sit on lines of their own, outside the
    // function body.
    EXPECT_GT(r.line, first);
    EXPECT_LT(r.line, last);
}

// The frames walked from a context captured by a breakpoint trap's signal handler, which only
// copies the context; the walk runs after the handler, while the trapping function still runs.
ucontext_t g_trapContext;
// The trap is raised by the running thread itself, so the handler has finished its copy before the
// next instruction runs and the plain global needs no synchronisation.
void copyTrapContext(int, siginfo_t*, void* context) { std::memcpy(&g_trapContext, context, sizeof(g_trapContext)); }

constexpr uint32_t kTrapFirst = __LINE__;
__attribute__((noinline)) void trapThenWalk(void (*walk)()) {
    // On x86 the instruction pointer saved for int3 already points past it, so returning from the
    // handler carries on with the call below instead of trapping again.
    asm volatile("int3" ::: "memory");
    // The saved context refers to this live stack frame. Walking after the function returned would
    // read stack memory that later calls may have overwritten.
    walk();
    asm volatile("" ::: "memory");
}
constexpr uint32_t kTrapLast = __LINE__;

constexpr uint32_t kBlockedFirst = __LINE__;
// Waits (at most ten seconds) until the pipe `readable` has a byte, and takes it. A walk of this
// thread stops it with a signal, which ends a poll early (EINTR, whatever the handler's flags), so
// it polls again until the byte comes or the time is up: the thread stays here to be walked.
__attribute__((noinline)) void blockedInKnownFunction(int readable) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd wait{readable, POLLIN, 0};
    int ready = 0;
    do {
        // The 100 ms slice brings control back to the deadline check even if no byte comes. An
        // interrupted poll returns -1, which also keeps the loop going.
        ready = ::poll(&wait, 1, 100);
    } while (ready != 1 && std::chrono::steady_clock::now() < deadline);
    // Reading only when poll reported the descriptor ready keeps the read from blocking past the
    // deadline.
    if (ready == 1) {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(readable, &byte, 1);
    }
    asm volatile("" ::: "memory");
}
constexpr uint32_t kBlockedLast = __LINE__;

TEST(StackTrace, AKnownCallChainNamesEachFunctionWithItsFileAndLine) {
    uint64_t addresses[64] = {};
    const uint32_t count = chainOuter(addresses, 64);
    ASSERT_TRUE(ZQ::stacktracesAvailable());
    // Five is the three chain functions, the test body and at least one caller of it.
    ASSERT_GE(count, 5u);
    const struct {
        const char* function;
        uint32_t first;
        uint32_t last;
    } chain[] = {
        {"stacktrace_tests::chainInner", kInnerFirst, kInnerLast},
        {"stacktrace_tests::(anonymous namespace)::chainMiddle", kMiddleFirst, kMiddleLast},
        {"stacktrace_tests::chainOuter", kOuterFirst, kOuterLast},
    };
    for (std::size_t i = 0; i < std::size(chain); ++i) {
        SCOPED_TRACE(chain[i].function);
        expectFrameIn(addresses[i], chain[i].function, chain[i].first, chain[i].last);
    }

    char text[8192];
    // Thread id 0 stands for the calling thread and is printed as it is, hence "Current thread #0"
    // in the title.
    const std::size_t length = ZQ::stacktraceToString(addresses, count, 0, text, sizeof(text));
    EXPECT_EQ(length, std::strlen(text));
    const Resolved inner = resolve(addresses[0]);
    EXPECT_THAT(text, StartsWith("Current thread #0 native trace:\n" + inner.file + "(" + std::to_string(inner.line) +
                                 ") : cstdrq_tests!stacktrace_tests::chainInner("));
}

TEST(StackTrace, AModuleWithoutDebuggingInformationGivesItsSymbolWithoutFileOrLine) {
    ZQ::initStacktraces();
    const uint64_t address = reinterpret_cast<uint64_t>(&plainModuleFunction);
    const Resolved r = resolve(address);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.name, "libcstdrq_plain_module.so!plainModuleFunction");
    EXPECT_EQ(r.file, "");
    EXPECT_EQ(r.line, 0u);

    // Three entries are expected to print one line, while the short-trace test expects none for
    // two entries or one. Together they fix the output at two lines fewer than the entries given,
    // so changing that number breaks both tests.
    const uint64_t addresses[3] = {address, address, address};
    char text[1024];
    ZQ::stacktraceToString(addresses, 3, 0, text, sizeof(text));
    EXPECT_EQ(std::string(text), "Current thread #0 native trace:\n(0) : " + r.name + "\n");
}

TEST(StackTrace, AWalkFromASignalHandlersContextStartsAtTheTrappingFunction) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_sigaction = copyTrapContext;
    // SA_SIGINFO selects the three-argument handler; without it the context pointer would not be
    // passed.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGTRAP, &action, &previous), 0);

    // The lambda must convert to a plain function pointer, so it cannot capture. Static variables
    // are reachable without a capture and carry the results out.
    static uint64_t s_addresses[ZQ::MAX_WALKED_FRAMES];
    static uint32_t s_count;
    static char s_report[8192];
    trapThenWalk([] {
        s_count = ZQ::walkStackTrace(s_addresses, ZQ::MAX_WALKED_FRAMES, 0, &g_trapContext);
        // The crash report's native trace walks from the exception context the same way.
        XJ::StringBuilder builder(s_report, sizeof(s_report));
        // The pointers are set just around the report and cleared after it; the check at the end
        // of this test relies on their being null.
        CriticalErrorHelper::setExceptionPointers(&g_trapContext);
        CriticalErrorHelper::appendNativeStackTrace(builder);
        CriticalErrorHelper::setExceptionPointers(nullptr);
    });
    ::sigaction(SIGTRAP, &previous, nullptr);

    ASSERT_GE(s_count, 3u);
    expectFrameIn(s_addresses[0], "stacktrace_tests::trapThenWalk", kTrapFirst, kTrapLast);
    // Entry 1 is the caller of the trapping function, the test body, whose generated class name
    // contains the test's name.
    EXPECT_THAT(resolve(s_addresses[1]).name, HasSubstr("AWalkFromASignalHandlersContextStartsAtTheTrappingFunction"));
    const Resolved trap = resolve(s_addresses[0]);
    EXPECT_THAT(std::string(s_report), StartsWith("Current thread #0 native trace:\n" + trap.file + "(" +
                                                  std::to_string(trap.line) + ") : " + trap.name + "\n"));

    // Without exception pointers the report has no native trace.
    char empty[64] = "";
    XJ::StringBuilder builder(empty, sizeof(empty));
    CriticalErrorHelper::appendNativeStackTrace(builder);
    EXPECT_STREQ(empty, "");
}

TEST(StackTraceThreads, AnotherThreadsTraceNamesTheFunctionItIsBlockedIn) {
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    std::atomic<uint32_t> id{0};
    std::thread blocked([&] {
        // The id is published before the thread blocks. Until then it is 0, which would make the
        // walk below trace the calling thread, so the loop skips that value.
        id = core::threading::getCurrentThreadId();
        blockedInKnownFunction(wake[0]);
    });
    // Walk it until it is seen inside the function (it may not have got there yet), for at most
    // five seconds.
    bool seen = false;
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        if (id == 0)
            continue;
        uint64_t addresses[ZQ::MAX_WALKED_FRAMES];
        const uint32_t count = ZQ::walkStackTrace(addresses, ZQ::MAX_WALKED_FRAMES, id, nullptr);
        for (uint32_t i = 0; i < count && !seen; ++i) {
            const Resolved r = resolve(addresses[i]);
            // The function is searched for instead of expected at a fixed index, because the
            // thread normally stops inside poll, with library frames above it.
            if (r.name.find("stacktrace_tests::blockedInKnownFunction(") == std::string::npos)
                continue;
            seen = true;
            expectFrameIn(addresses[i], "stacktrace_tests::blockedInKnownFunction", kBlockedFirst, kBlockedLast);
            char buffer[8192];
            // Printed from the same walk that found the function, since the next walk may catch
            // the thread elsewhere.
            ZQ::stacktraceToString(addresses, count, id, buffer, sizeof(buffer));
            text = buffer;
        }
    }
    // The byte ends the thread's wait early. The pipe is closed only after the join, so the thread
    // does not poll or read a closed descriptor.
    ASSERT_EQ(::write(wake[1], "x", 1), 1);
    blocked.join();
    ::close(wake[0]);
    ::close(wake[1]);
    EXPECT_TRUE(seen);
    EXPECT_THAT(text, StartsWith("Thread #" + std::to_string(id) + " native trace:\n"));
    EXPECT_THAT(text, HasSubstr(") : cstdrq_tests!stacktrace_tests::blockedInKnownFunction(int)\n"));

    // A thread that cannot be stopped gives no frames, and says so.
    platform::clearDebuggerOutput();
    uint64_t addresses[8];
    // The id is one no running thread is expected to have. The failed stop shows up both as a
    // count of 0 and as an assertion in the debugger output, which is cleared first so that the
    // text must come from this call.
    EXPECT_EQ(ZQ::walkStackTrace(addresses, 8, 0x7FFFFFF0u, nullptr), 0u);
    EXPECT_THAT(platform::debuggerOutput(), StartsWith("ASSERTION FAILED: thread != INVALID_HANDLE_VALUE\n"));
    platform::clearDebuggerOutput();
}

TEST(StackTrace, CapturesStopAtTheirMaximum) {
    std::vector<uint64_t> addresses(200, 0);
    // At least 101 frames exist but there is room for 64, so the count must equal the limit. Entry
    // 64, the first past it, must keep its initial zero.
    EXPECT_EQ(captureAtDepth(100, addresses.data(), 64), 64u);
    EXPECT_EQ(addresses[64], 0u); // nothing beyond the maximum

    const uint32_t deep = captureAtDepth(100, addresses.data(), 200);
    EXPECT_GT(deep, 100u);
    // No room and no buffer both give a count of 0 instead of a write.
    EXPECT_EQ(ZQ::captureStackTrace(addresses.data(), 0), 0u);
    EXPECT_EQ(ZQ::captureStackTrace(nullptr, 10), 0u);
}

TEST(StackTrace, WalksOfTheCallingThreadStartFromItsOwnPosition) {
    std::vector<uint64_t> addresses(400, 0);
    const uint32_t walked = ZQ::walkStackTrace(addresses.data(), 400, 0, nullptr);
    EXPECT_GT(walked, 0u);
    // The walk has its own ceiling besides the caller's: 400 entries are offered, yet it stops at
    // MAX_WALKED_FRAMES and leaves the entry after that untouched.
    EXPECT_LE(walked, ZQ::MAX_WALKED_FRAMES);
    EXPECT_EQ(addresses[ZQ::MAX_WALKED_FRAMES], 0u);
    // Passing the thread's own id must act like 0. Both walks start from this same function, so
    // their depths are equal.
    EXPECT_EQ(ZQ::walkStackTrace(addresses.data(), 400, core::threading::getCurrentThreadId(), nullptr), walked);
    EXPECT_EQ(ZQ::walkStackTrace(addresses.data(), 1, 0, nullptr), 1u);
}

TEST(StackTrace, ShortTracesPrintOnlyTheTitle) {
    ZQ::initStacktraces();
    // The first entry is a resolvable function, so its absence from the output comes from the
    // entry count and not from a failed lookup.
    const uint64_t addresses[2] = {reinterpret_cast<uint64_t>(&chainInner), 0};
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
    // Eight bytes hold seven characters and the terminator, and the returned length counts what
    // was written, not what the full title needs.
    EXPECT_EQ(ZQ::stacktraceToString(addresses, 0, 0, small, sizeof(small)), 7u);
    EXPECT_STREQ(small, "Current");
}

TEST(StackTrace, UnknownAddressesPrintAsNumbers) {
    ZQ::initStacktraces();
    char name[64];
    // A failed lookup still fills the name, with an empty module part before the exclamation mark
    // and the address as 16 hex digits. Null file and line outputs are accepted.
    EXPECT_FALSE(ZQ::resolveAddress(0x10, name, sizeof(name), nullptr, 0, nullptr));
    EXPECT_STREQ(name, "!0x0000000000000010");
    char cut[8];
    // Cutting the name to seven characters plus the terminator still counts as success, and so
    // does asking for no output at all.
    EXPECT_TRUE(ZQ::resolveAddress(reinterpret_cast<uint64_t>(&chainInner), cut, sizeof(cut), nullptr, 0, nullptr));
    EXPECT_STREQ(cut, "cstdrq_");
    EXPECT_TRUE(ZQ::resolveAddress(reinterpret_cast<uint64_t>(&chainInner), nullptr, 0, nullptr, 0, nullptr));
}

TEST(StackTrace, AMissingOutputBufferIsReported) {
    ZQ::initStacktraces();
    platform::clearDebuggerOutput();
    const uint64_t address = 0;
    // The assertion is reported and execution goes on, so the call must also return 0 for a null
    // buffer even though its size is not zero.
    EXPECT_EQ(ZQ::stacktraceToString(&address, 1, 0, nullptr, 10), 0u);
    EXPECT_THAT(platform::debuggerOutput(),
                StartsWith("ASSERTION FAILED: stackMsgOut != NULL && stackMsgSizeOut > 0 && \"Output buffer must be "
                           "provided\"\n"));
    platform::clearDebuggerOutput();
}

TEST(StackTrace, SearchPathFromTheExecutableAndTheEnvironment) {
    using Environment = std::map<std::string, std::string>;
    // The expected order is the executable's directory, the current directory, the system root
    // followed by its system32, the alternative symbol path and last the symbol path.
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
        // An unset variable gives nullopt and an empty one gives an empty string; the second case
        // checks that both add nothing to the path.
        const auto lookup = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found != c.environment.end() ? std::optional<std::string>(found->second) : std::nullopt;
        };
        EXPECT_EQ(ZQ::buildSymbolSearchPath("/opt/tool/meshfold", lookup), c.expected);
    }
    const auto none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // Backslashes also separate the directory from the file name, and an empty executable path
    // leaves the first element empty but keeps its semicolon.
    EXPECT_EQ(ZQ::buildSymbolSearchPath("C:\\tools\\meshfold.exe", none), "C:\\tools;.\\");
    EXPECT_EQ(ZQ::buildSymbolSearchPath("", none), ";.\\");
    // Every variable yields 5000 characters, more than fits, so the result is cut to the buffer
    // size less one for the terminator.
    const auto huge = [](const std::string&) -> std::optional<std::string> { return std::string(5000, 'p'); };
    EXPECT_EQ(ZQ::buildSymbolSearchPath("/x/y", huge).size(), ZQ::SYMBOL_SEARCH_PATH_SIZE - 1);

    ZQ::initStacktraces();
    // The real path depends on where the test binary lies and on its environment, so only the
    // fixed current-directory element is checked.
    EXPECT_THAT(ZQ::symbolSearchPath(), HasSubstr(";.\\"));
}
} // namespace stacktrace_tests
