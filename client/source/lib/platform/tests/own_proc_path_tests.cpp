#include "platform/own_proc_path.hpp"

#include "platform/executable.hpp"
#include "platform/process_command_line.hpp"
#include "platform/process_info.hpp"
#include "platform/stack_frames.hpp"
#include "platform/system_facts.hpp"
#include "platform/text_conversion.hpp"
#include "platform/thread_parking.hpp"
#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace own_proc_path_tests {
namespace {

std::string executablePath() {
    char16_t buffer[4096];
    const platform::ModuleFileNameResult result = platform::getModuleFileName(buffer);
    return platform::toUtf8(std::u16string_view(buffer, result.length));
}

// A function of the test program, for the code description.
[[gnu::noinline]] int describedFunction(int value) { return value * 3 + 1; }

// A descriptor's path names that descriptor and the rest whole, or nothing: a negative descriptor
// (which a number cut to 0 would turn into standard input) and a rest too long for the path (which
// a cut would turn into another name) are refused.
TEST(OwnProcPath, ADescriptorsPathNamesItWholeOrIsRefused) {
    const std::string tooLong(4096, 'x');
    const std::string fitsJust(4096 - 1 - std::string("/proc/thread-self/fd/7").size(), 'x');
    const struct {
        int fd;
        std::string rest;
        const char* expected; // nullptr: refused
    } cases[] = {
        {7, "", "/proc/thread-self/fd/7"},
        {7, "/name", "/proc/thread-self/fd/7/name"},
        {0, "", "/proc/thread-self/fd/0"},
        {-1, "", nullptr},
        {-7, "/name", nullptr},
        {7, tooLong, nullptr},
        {7, fitsJust + "y", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fd) + " " + c.rest.substr(0, 16));
        const std::optional<platform::OwnProcPath> path = platform::OwnProcPath::ofDescriptor(c.fd, c.rest.c_str());
        ASSERT_EQ(path.has_value(), c.expected != nullptr);
        if (path) {
            EXPECT_STREQ(path->c_str(), c.expected);
        }
    }
    const std::optional<platform::OwnProcPath> longest = platform::OwnProcPath::ofDescriptor(7, fitsJust.c_str());
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(std::string(longest->c_str()), "/proc/thread-self/fd/7" + fitsJust);
}

// Once the main thread has ended by itself, the process's readers of its own /proc entries still
// answer from the thread that goes on: the crash report of a failure there names the program, its
// command line, its address space and its code.
TEST(OwnProcPathDeathTest, TheProcessStillReadsItselfAfterTheMainThreadHasEnded) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static const std::string s_program = executablePath();
            static const std::string s_commandLine = platform::processCommandLine();
            if (s_program.empty() || s_commandLine.empty())
                std::_Exit(10);
            std::thread([] {
                for (int i = 0; i < 5000 && ::access("/proc/self/exe", F_OK) == 0; ++i)
                    ::usleep(1000); // until the main thread has ended
                struct Reader {
                    const char* what;
                    std::function<bool()> answers;
                };
                const std::vector<Reader> readers = {
                    {"the executable's path", [] { return executablePath() == s_program; }},
                    {"the command line", [] { return platform::processCommandLine() == s_commandLine; }},
                    {"the address space", [] { return platform::addressSpaceUsage().imageBytes > 0; }},
                    {"the process's memory",
                     [] {
                         platform::system::ProcessMemory memory;
                         return platform::system::processMemory(memory) && memory.workingSet > 0;
                     }},
                    {"the threads",
                     [] {
                         uint32_t ids[16];
                         const uint32_t self = platform::currentThreadId();
                         const uint32_t count = platform::listThreads(ids, 16);
                         for (uint32_t i = 0; i < count && i < 16; ++i)
                             if (ids[i] == self)
                                 return true;
                         return false;
                     }},
                    {"the thread's name", [] { return !platform::threadName(platform::currentThreadId()).empty(); }},
                    {"the code's module",
                     [] {
                         platform::CodeLocation location;
                         const auto address = reinterpret_cast<const void*>(&describedFunction);
                         return platform::describeCodeAddress(address, location, platform::CodeDetail::NamesOnly) &&
                                location.symbol.find("describedFunction") != std::string::npos &&
                                s_program.size() >= location.module.size() && !location.module.empty() &&
                                s_program.compare(s_program.size() - location.module.size(), std::string::npos,
                                                  location.module) == 0;
                     }},
                };
                int failed = 0;
                for (const Reader& reader : readers) {
                    if (!reader.answers()) {
                        std::fprintf(stderr, "no answer: %s\n", reader.what);
                        ++failed;
                    }
                }
                std::fflush(stderr);
                std::_Exit(failed == 0 ? 0 : 1);
            }).detach();
            // The main thread ends by itself (by the system call: a thread exit's unwinding would
            // be taken by the death test for a throw).
            ::syscall(SYS_exit, 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace own_proc_path_tests
