#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/stack_frames.hpp"
#include "testing/in_a_child_process.hpp"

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
} // namespace code_symbols_tests
