/*
 * Exercises positional reads and mapped views on real files in a temporary directory that each
 * test gets for itself. A test writes its file, opens it for reading, and then reads at offsets or
 * maps a range through the open file. Failures come back as errno values, with 0 for success.
 */
#include "platform/random_access_file.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {
namespace fs = platform::fs;

class RandomAccessFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a mutable
        // string, and it holds the real path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "raf-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_ / name).string();
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the caller gets its path.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(RandomAccessFileTest, ReadsAtPositionsAndStopsAtTheEnd) {
    fs::RandomAccessFile file;
    ASSERT_EQ(file.openForReading(write("a.bin", "0123456789")), 0);
    std::uint64_t size = 0;
    ASSERT_EQ(file.size(size), 0);
    EXPECT_EQ(size, 10u);

    char buffer[8] = {};
    // Starts at a value no success leaves behind, so the check for 0 shows that a good read sets
    // it.
    int error = -1;
    EXPECT_EQ(file.readAt(buffer, 4, 3, error), 4);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::string(buffer, 4), "3456");
    // Only bytes 7 to 9 are left, so 8 asked for gives 3; a read starting past the end gives 0
    // rather than -1.
    EXPECT_EQ(file.readAt(buffer, 8, 7, error), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(file.readAt(buffer, 8, 50, error), 0);

    // Opened for reading: a write is refused with the system's error.
    EXPECT_EQ(file.writeAt("x", 1, 0, error), -1);
    EXPECT_EQ(error, EBADF);
}

// On a POSIX system a backslash is an ordinary character of a file name, so this open succeeds
// only if the path is converted first.
TEST_F(RandomAccessFileTest, BackslashesSeparateComponents) {
    std::filesystem::create_directory(dir_ / "sub");
    write("sub/b.bin", "b");
    fs::RandomAccessFile file;
    EXPECT_EQ(file.openForReading(dir_.string() + "\\sub\\b.bin"), 0);
}

TEST_F(RandomAccessFileTest, RefusesWhatIsNotARegularFile) {
    fs::RandomAccessFile file;
    EXPECT_EQ(file.openForReading((dir_ / "missing").string()), ENOENT);
    EXPECT_EQ(file.openForReading(dir_.string()), EISDIR);
    const std::string pipe = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(file.openForReading(pipe), EINVAL); // at once, though no writer is there
    EXPECT_FALSE(file.isOpen());
}

// Positions past 4 GiB reach the right bytes, for positional reads and for views.
TEST_F(RandomAccessFileTest, PositionsBeyondFourGigabytes) {
    const std::uint64_t far = (std::uint64_t{5} << 30) + 3 * fs::mappingGranularity() + 17;
    const std::string path = (dir_ / "sparse.bin").string();
    {
        std::ofstream out(path, std::ios::binary);
        // Seeking past the end before writing leaves a hole, so the file has a size above 5 GiB
        // without that much being written. A position cut to 32 bits would land in the hole and
        // read zeros.
        out.seekp(static_cast<std::streamoff>(far));
        out << "far away";
    }
    fs::RandomAccessFile file;
    ASSERT_EQ(file.openForReading(path), 0);
    char buffer[8] = {};
    int error = 0;
    ASSERT_EQ(file.readAt(buffer, 8, far, error), 8);
    EXPECT_EQ(std::string(buffer, 8), "far away");

    // A view must start on a multiple of the granularity, so the start is rounded down and the
    // difference added to the length. With a granularity of 4096, base is 5 GiB + 12288, the text
    // begins 17 bytes into the view, and 25 bytes are mapped.
    const std::uint64_t base = far - far % fs::mappingGranularity();
    fs::MappedView view;
    ASSERT_EQ(view.map(file, base, far - base + 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()) + (far - base), 8), "far away");
}

TEST_F(RandomAccessFileTest, ViewsRefuseBadRanges) {
    fs::RandomAccessFile file;
    ASSERT_EQ(file.openForReading(write("c.bin", std::string(100, 'c'))), 0);
    fs::MappedView view;
    // Refused in turn: an empty range, a start off the granularity, and a length far past the
    // file's 100 bytes.
    EXPECT_EQ(view.map(file, 0, 0), EINVAL);
    EXPECT_EQ(view.map(file, 1, 10), EINVAL);
    EXPECT_EQ(view.map(file, 0, ~std::uint64_t{0}), EINVAL);
    ASSERT_EQ(view.map(file, 0, 100), 0);
    EXPECT_EQ(view.data()[99], 'c');
    view.unmap();
    EXPECT_EQ(view.data(), nullptr);
}
} // namespace
