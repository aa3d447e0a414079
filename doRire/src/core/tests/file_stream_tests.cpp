#include "xj/file_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assertion_recorder.hpp"
#include "testing/file_size_limit.hpp"
#include "testing/temp_dir.hpp"
#include "xj/directory_iterator.hpp"
#include "xj/hooks.hpp"

namespace {

using meshfold::testing::TempDir;
using XJ::FileSystem::FileStream;

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += unit;
    return out;
}

TEST(FileStream, WritesReadsAndKeepsPositionWhenSizing) {
    TempDir dir;
    const std::string path = dir.join("data.bin");
    {
        FileStream out;
        ASSERT_FALSE(out.open(path, "wb"));
        EXPECT_EQ(out.write("hello world", 11), 11u);
        EXPECT_EQ(out.pos(), 11);
        EXPECT_FALSE(out.close());
        EXPECT_FALSE(out.isOpen());
    }
    FileStream in;
    ASSERT_FALSE(in.open(path.c_str(), "rb"));
    ASSERT_FALSE(in.seek(6));
    EXPECT_EQ(in.size(), 11);
    EXPECT_EQ(in.pos(), 6); // size() seeks back to where it was
    char buffer[16] = {};
    EXPECT_EQ(in.read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer), "world");
}

TEST(FileStream, EmptyFileHasSizeZero) {
    TempDir dir;
    FileStream stream;
    ASSERT_FALSE(stream.open(dir.writeFile("empty", ""), "rb"));
    EXPECT_EQ(stream.size(), 0);
    EXPECT_EQ(stream.pos(), 0);
}

TEST(FileStream, OpenFailuresCompareByMeaning) {
    TempDir dir;
    dir.writeFile("file", "x");
    // The limit is the operating system's: a path past 260 units opens as any other, and only a
    // name or a path too long for the system fails.
    const std::string name255 = repeat("a", 255);
    const std::string long1000 = dir.join("missing/") + name255 + "/" + name255 + "/" + name255 + "/" + name255;
    std::string pastSystem = dir.join("");
    while (pastSystem.size() <= 4096)
        pastSystem += name255 + "/";
    struct Case {
        const char* label;
        std::string path;
        const char* mode;
        std::errc expected;
    };
    const std::vector<Case> cases = {
        {"empty path", "", "rb", std::errc::invalid_argument},
        {"null mode", dir.join("file"), nullptr, std::errc::invalid_argument},
        {"empty mode", dir.join("file"), "", std::errc::invalid_argument},
        {"mode of 16 units", dir.join("file"), "rbbbbbbbbbbbbbbb", std::errc::filename_too_long},
        {"path of 1,000 bytes", long1000, "rb", std::errc::no_such_file_or_directory},
        {"name of 256 bytes", dir.join(repeat("a", 256)), "rb", std::errc::filename_too_long},
        {"path past the system's limit", pastSystem, "rb", std::errc::filename_too_long},
        {"missing file", dir.join("nope"), "rb", std::errc::no_such_file_or_directory},
        {"directory", dir.path(), "rb", std::errc::is_a_directory},
        {"NUL inside the path", dir.join("file") + std::string(1, '\0') + "x", "rb", std::errc::invalid_argument},
    };
    for (const Case& c : cases) {
        std::FILE* file = reinterpret_cast<std::FILE*>(1);
        const std::error_code ec = XJ::FileSystem::openFile(file, std::string_view(c.path), c.mode);
        EXPECT_EQ(ec, c.expected) << c.label << ": " << ec.message();
        EXPECT_EQ(file, nullptr) << c.label;
    }
}

// Only regular files open, and the refusal never waits: a named pipe (with or without a writer)
// or a device would otherwise hold a reader for ever.
TEST(FileStream, OnlyRegularFilesOpenAndRefusingOneNeverBlocks) {
    TempDir dir;
    const std::string fifo = dir.join("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::FILE* file = nullptr;
    {
        // With a writer holding the pipe open, opening it would not even block.
        const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        const std::error_code ec = XJ::FileSystem::openFile(file, fifo, "rb");
        if (file != nullptr)
            std::fclose(file);
        ::close(writer);
        ASSERT_EQ(ec, std::errc::invalid_argument);
    }
    for (const char* mode : {"rb", "wb", "r+b", "ab"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(XJ::FileSystem::openFile(file, fifo, mode), std::errc::invalid_argument);
        EXPECT_EQ(file, nullptr);
    }
    EXPECT_EQ(XJ::FileSystem::openFile(file, std::string("/dev/null"), "rb"), std::errc::invalid_argument);
    EXPECT_EQ(file, nullptr);
    // A regular file still opens in every mode.
    const std::string regular = dir.writeFile("file", "x");
    for (const char* mode : {"rb", "r+b", "ab", "a+", "wb"}) {
        SCOPED_TRACE(mode);
        ASSERT_FALSE(XJ::FileSystem::openFile(file, regular, mode));
        std::fclose(file);
    }
}

TEST(FileStream, BackslashesAreSeparators) {
    TempDir dir;
    dir.writeFile("sub/f.txt", "abc");
    std::string path = dir.path() + "\\sub\\f.txt";
    FileStream stream;
    EXPECT_FALSE(stream.open(path, "rb"));
}

TEST(FileStream, FailedSeekIsInvalidSeek) {
    TempDir dir;
    FileStream stream;
    ASSERT_FALSE(stream.open(dir.writeFile("f", "abc"), "rb"));
    EXPECT_EQ(stream.seek(-1), std::errc::invalid_seek);
}

// A file of 3 GiB (sparse: no data is written) is sized and positioned in full, by the stream
// and by the directory listing.
TEST(FileStream, FilesOf2GiBAndMoreAreHandledIn64Bits) {
    TempDir dir;
    const std::int64_t offset = std::int64_t{3} << 30;
    const std::string path = dir.join("big.bin");
    {
        FileStream out;
        ASSERT_FALSE(out.open(path, "wb"));
        ASSERT_FALSE(out.seek(offset));
        EXPECT_EQ(out.pos(), offset);
        ASSERT_EQ(out.write("z", 1), 1u);
        ASSERT_FALSE(out.close());
    }
    FileStream in;
    ASSERT_FALSE(in.open(path, "rb"));
    EXPECT_EQ(in.size(), offset + 1);
    ASSERT_FALSE(in.seek(offset));
    char c = 0;
    EXPECT_EQ(in.read(&c, 1), 1u);
    EXPECT_EQ(c, 'z');

    XJ::FileSystem::DirectoryIterator it(dir.path());
    ASSERT_FALSE(it.isDone());
    EXPECT_EQ(it.currentFileSize(), static_cast<std::uint64_t>(offset + 1));
}

// A write that only fails when the buffered data is flushed is reported by close(), and the
// stream is closed afterwards (a second fclose would touch freed memory).
TEST(FileStream, CloseReportsAFailedFlushAndStillCloses) {
    TempDir dir;
    FileStream stream;
    ASSERT_FALSE(stream.open(dir.join("full.bin"), "wb"));
    EXPECT_EQ(stream.write("abc", 3), 3u);           // buffered
    meshfold::testing::ScopedFileSizeLimit limit(1); // the disk fills up after one byte
    ASSERT_TRUE(limit.active());
    EXPECT_EQ(stream.close(), std::errc::file_too_large);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(stream.close());
}

// Misuse is a check of the toolkit's assertion hook; with a handler that returns, the stream
// stays safe to use.
TEST(FileStream, MisuseFailsTheToolkitCheck) {
    TempDir dir;
    AssertionRecorder recorder;
    {
        FileStream stream;
        char c;
        EXPECT_EQ(stream.read(&c, 1), 0u);
        EXPECT_EQ(stream.size(), -1);
        ASSERT_FALSE(stream.open(dir.writeFile("f", "x"), "rb"));
        EXPECT_TRUE(stream.open(dir.join("f"), "rb"));
    }
    EXPECT_EQ(recorder.expressions(), (std::vector<std::string>{"isOpen()", "isOpen()", "!isOpen()"}));
}

} // namespace
