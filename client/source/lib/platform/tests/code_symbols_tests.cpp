#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/stack_frames.hpp"
#include "platform/threads.hpp"
#include "testing/in_a_child_process.hpp"

// The debugging-information reader's own allocations fail when chosen: this program's malloc,
// calloc and realloc stand in front of the allocator (the sanitizer's when there is one), and fail
// the allocation of the chosen index among those whose caller lies in the reader's library.
namespace reader_allocations {
uintptr_t g_low = 0;
uintptr_t g_high = 0;
std::atomic<int> g_countdown{-1};
std::atomic<bool> g_failed{false};

bool failsNow(void* caller) {
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at < g_low || at >= g_high || g_countdown.load(std::memory_order_relaxed) < 0)
        return false;
    if (g_countdown.fetch_sub(1) != 0)
        return false;
    g_failed = true;
    return true;
}

int findTheReader(dl_phdr_info* info, std::size_t, void*) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libdw.so") == nullptr)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            g_low = info->dlpi_addr + segment.p_vaddr;
            g_high = g_low + segment.p_memsz;
        }
    }
    return 1;
}
} // namespace reader_allocations

// The allocator's entries, failing the reader's allocations on demand. Not under ThreadSanitizer,
// whose start-up allocates through them before it can run instrumented code (its test is skipped).
#if !defined(__SANITIZE_THREAD__)
extern "C" {
void* __interceptor_malloc(std::size_t) __attribute__((weak));
void* __interceptor_calloc(std::size_t, std::size_t) __attribute__((weak));
void* __interceptor_realloc(void*, std::size_t) __attribute__((weak));
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t size) {
    if (reader_allocations::failsNow(__builtin_return_address(0)))
        return nullptr;
    return __interceptor_malloc != nullptr ? __interceptor_malloc(size) : __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (reader_allocations::failsNow(__builtin_return_address(0)))
        return nullptr;
    return __interceptor_calloc != nullptr ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    if (reader_allocations::failsNow(__builtin_return_address(0)))
        return nullptr;
    return __interceptor_realloc != nullptr ? __interceptor_realloc(block, size) : __libc_realloc(block, size);
}
}
#endif

namespace code_symbols_tests {
constexpr uint32_t kFirstLine = __LINE__;
__attribute__((noinline)) int describedFunction(int value) {
    asm volatile("" ::: "memory");
    return value + 1;
}
constexpr uint32_t kLastLine = __LINE__;

TEST(CodeSymbols, AFunctionOfThisProgramHasItsModuleSymbolFileAndLine) {
    // Asked for the names alone, the line table is not read (file and line stay empty).
    for (const platform::CodeDetail detail : {platform::CodeDetail::NamesOnly, platform::CodeDetail::NamesAndLines}) {
        const bool withLines = detail == platform::CodeDetail::NamesAndLines;
        SCOPED_TRACE(withLines ? "names and lines" : "names only");
        platform::CodeLocation location;
        ASSERT_TRUE(platform::describeCodeAddress(reinterpret_cast<const void*>(&describedFunction), location, detail));
        EXPECT_EQ(location.module, "platform_tests");
        EXPECT_EQ(location.symbol, "code_symbols_tests::describedFunction(int)");
        if (withLines) {
            EXPECT_THAT(location.file, testing::EndsWith("platform/tests/code_symbols_tests.cpp"));
            EXPECT_GT(location.line, kFirstLine);
            EXPECT_LT(location.line, kLastLine);
        } else {
            EXPECT_EQ(location.file, "");
            EXPECT_EQ(location.line, 0u);
        }
    }

    // The module files read for it stay open, but are not handed to programs this one starts.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target != self)
            continue;
        ++kept;
        EXPECT_NE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC, 0) << entry.path();
    }
    EXPECT_GT(kept, 0);
}

TEST(CodeSymbols, AModuleFileMappedForReadingIsNotTakenForCode) {
    // The symbol reader itself maps module files it reads; such a view, wherever it lies, is not
    // a loaded module, and does not disturb where the module itself is known to lie.
    const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    struct stat status {};
    ASSERT_EQ(::fstat(file, &status), 0);
    const std::size_t size = static_cast<std::size_t>(status.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, file, 0);
    ::close(file);
    ASSERT_NE(view, MAP_FAILED);
    platform::refreshCodeModules();

    platform::CodeLocation location;
    EXPECT_FALSE(platform::describeCodeAddress(static_cast<const char*>(view) + size / 2, location,
                                               platform::CodeDetail::NamesAndLines))
        << location.module << "!" << location.symbol;
    ASSERT_TRUE(platform::describeCodeAddress(reinterpret_cast<const void*>(&describedFunction), location,
                                              platform::CodeDetail::NamesAndLines));
    EXPECT_EQ(location.module, "platform_tests");
    EXPECT_EQ(location.symbol, "code_symbols_tests::describedFunction(int)");
    ::munmap(view, size);
}
TEST(CodeSymbols, AShortageWhileALineTableIsReadIsAnAnswerWithoutLines) {
    // The reader's state after the shortage stays in the process: the checks run in a child.
    meshfold::testing::inAChildProcess([] {
        const auto* const address = reinterpret_cast<const void*>(&describedFunction);
        platform::CodeLocation location;
        platform::failLineTableAllocationsForTesting(true);
        EXPECT_TRUE(platform::describeCodeAddress(address, location, platform::CodeDetail::NamesAndLines));
        platform::failLineTableAllocationsForTesting(false);
        EXPECT_EQ(location.symbol, "code_symbols_tests::describedFunction(int)");
        EXPECT_EQ(location.file, "");
        EXPECT_EQ(location.line, 0u);
        // Later descriptions no longer reach the reader, whose state after a shortage is not
        // sound: they answer from the dynamic linker's view, without lines.
        EXPECT_TRUE(platform::describeCodeAddress(address, location, platform::CodeDetail::NamesAndLines));
        EXPECT_NE(location.module, "");
        EXPECT_EQ(location.line, 0u);
    });
}

__attribute__((noinline)) int walkedFunction(int value) {
    asm volatile("" ::: "memory");
    return value * 3;
}

// A shortage anywhere in the reader while an address of another unit is described (its module
// found, its name and line read), each of the first of the reader's allocations failing in turn, one
// child process each: that description answers, and after it descriptions, a walk of another thread and a
// fresh look at the modules go on without reading what the reader freed (under the sanitizer, such
// a read ends the child).
TEST(CodeSymbols, AShortageAnywhereInTheReaderLeavesItsSessionUnused) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer refuses a thread started by a fork child of a threaded process";
#endif
    ASSERT_NE(::dl_iterate_phdr(reader_allocations::findTheReader, nullptr), 0);
    constexpr int kMet = 10;
    constexpr int kNotMet = 11;
    constexpr int kNoModule = 12;
    // The first allocations of the description: the module lookup's and the line read's first.
    constexpr int kIndices = 32;
    for (int index = 0; index < kIndices; ++index) {
        SCOPED_TRACE(index);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const auto describe = [](const void* address) {
                platform::CodeLocation location;
                const bool found =
                    platform::describeCodeAddress(address, location, platform::CodeDetail::NamesAndLines);
                if (!found || location.module.empty()) {
                    std::fprintf(stderr, "no module for %p\n", address);
                    std::_Exit(kNoModule);
                }
            };
            describe(reinterpret_cast<const void*>(&describedFunction));
            reader_allocations::g_countdown = index;
            describe(reinterpret_cast<const void*>(&platform::refreshCodeModules));
            reader_allocations::g_countdown = -1;
            describe(reinterpret_cast<const void*>(&walkedFunction));
            std::atomic<bool> stop{false};
            std::atomic<uint32_t> walked{0};
            std::thread worker([&stop, &walked] {
                walked = platform::currentThreadId();
                while (!stop)
                    walkedFunction(1);
            });
            while (walked == 0)
                std::this_thread::yield();
            void* frames[32];
            std::size_t count = 0;
            static_cast<void>(platform::walkThreadFrames(walked, 500, frames, 32, count));
            stop = true;
            worker.join();
            platform::refreshCodeModules();
            describe(reinterpret_cast<const void*>(&describedFunction));
            std::_Exit(reader_allocations::g_failed ? kMet : kNotMet);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The reader's own abort: its concurrent table asserts on a failed allocation, which
        // nothing outside it can stop.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
            continue;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        if (WEXITSTATUS(status) == kNotMet)
            break;
        ASSERT_EQ(WEXITSTATUS(status), kMet);
    }
}
} // namespace code_symbols_tests
