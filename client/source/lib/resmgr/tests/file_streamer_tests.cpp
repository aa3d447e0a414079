/*
 * Runs the streamers over a memory block and over a C file handle, then the checksums computed
 * from them. Moves and reads act on one shared position, so within a test each step starts where
 * the one before left off. The file cases work on real files in a temporary directory, because the
 * size, the closing of the handle and a file that changes underneath can't be seen otherwise.
 * Expected checksums come from zlib over the same bytes.
 */
#include "resmgr/file_streamer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "resmgr/binary_block.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace {
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;

// Fills the string with a fixed pattern, so a failure repeats. The i / 7 term stretches the period
// from 256 to 1792 bytes (byte 256 is 36 where byte 0 is 0). No power of two is a multiple of
// 1792, so a buffer-sized chunk read from the wrong place changes the checksum.
std::string streamedBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return bytes;
}

uint32_t zlibCrc(std::string_view bytes) {
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The streamer takes over the stream and closes it. A failed open passes null, which shows up as
// an empty streamer and not as an error here.
SmartPointer<IFileStreamer> openFileStreamer(const std::string& path) {
    return SmartPointer<IFileStreamer>(new FileHandleStreamer(std::fopen(path.c_str(), "rb")));
}

TEST(MemoryStreamer, MovesStayInsideTheRange) {
    const std::string bytes = "0123456789";
    struct Step {
        const char* what;
        int64_t skip;   // used when `offset` is negative
        int64_t offset; // setOffset when not negative
        bool ok;
        uint64_t position;   // position afterwards
        const char* message; // ERROR text, or null
    };
    // The steps share one streamer, so their order matters: the position runs 0, 10, 10, 3, 10,
    // 10, 4, 4. Position 10, just past the last byte, is valid; a refused move leaves the position
    // alone. In the last step 4 + INT64_MAX doesn't fit a signed 64-bit number, so the message
    // prints the two operands instead of a sum.
    const Step steps[] = {
        {"skip -1 at the start", -1, -1, false, 0,
         "ERROR: [Other] MemoryStreamer::skip - Trying to skip outside the memory block, seek pos: -1, valid range: 0 "
         "- 10\n"},
        {"skip to the end", 10, -1, true, 10, nullptr},
        {"skip past the end", 1, -1, false, 10,
         "ERROR: [Other] MemoryStreamer::skip - Trying to skip outside the memory block, seek pos: 11, valid range: 0 "
         "- 10\n"},
        {"skip back", -7, -1, true, 3, nullptr},
        {"offset to the size", 0, 10, true, 10, nullptr},
        {"offset past the size", 0, 11, false, 10,
         "ERROR: [Other] MemoryStreamer::setOffset - Trying to set the offset past the end of the memory block\n"},
        {"offset back", 0, 4, true, 4, nullptr},
        {"skip by the largest delta", INT64_MAX, -1, false, 4,
         "ERROR: [Other] MemoryStreamer::skip - Trying to skip outside the memory block, seek pos: 4 + "
         "9223372036854775807, valid range: 0 - 10\n"},
    };
    MemoryStreamer streamer(bytes.data(), bytes.size());
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        LogCapture log;
        const bool ok =
            step.offset >= 0 ? streamer.setOffset(static_cast<uint64_t>(step.offset)) : streamer.skip(step.skip);
        EXPECT_EQ(ok, step.ok);
        EXPECT_EQ(streamer.remaining(), 10 - step.position);
        if (step.message)
            EXPECT_EQ(log.lines(), std::vector<std::string>{step.message});
        else
            EXPECT_TRUE(log.lines().empty());
    }
}

TEST(MemoryStreamer, ReadsCopyUpToTheEndAndTheSpanCoversEverything) {
    const std::string bytes = "abcdefgh";
    MemoryStreamer streamer(bytes.data(), bytes.size());
    char out[8] = {};
    EXPECT_EQ(streamer.read(5, out), 5u);
    EXPECT_EQ(std::string(out, 5), "abcde");
    // Three bytes are left, so the read is cut to 3 and stays within the 8-byte buffer.
    EXPECT_EQ(streamer.read(100, out), 3u);
    EXPECT_EQ(std::string(out, 3), "fgh");
    EXPECT_EQ(streamer.read(1, out), 0u);
    EXPECT_EQ(streamer.remaining(), 0u);
    EXPECT_TRUE(streamer.isInMemory());
    // The span is independent of the position: the streamer stands at its end, yet the span still
    // starts at the first byte.
    const MemorySpan span = streamer.memorySpan();
    EXPECT_EQ(span.data, bytes.data());
    EXPECT_EQ(span.size, 8u);
}

TEST(FileHandleStreamer, ReadsAFileAndClosesItWhenDestroyed) {
    TempDir dir;
    const std::string path = dir.writeFile("ten.bin", "0123456789");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // On Linux this entry exists as long as the descriptor is open, so its absence after the inner
    // scope proves the handle was closed.
    const std::string descriptor = "/proc/self/fd/" + std::to_string(fileno(file));
    ASSERT_TRUE(std::filesystem::exists(descriptor));
    {
        SmartPointer<IFileStreamer> streamer(new FileHandleStreamer(file));
        EXPECT_EQ(streamer->size(), 10u);
        EXPECT_EQ(streamer->remaining(), 10u);
        char out[4] = {};
        EXPECT_EQ(streamer->read(4, out), 4u);
        EXPECT_EQ(std::string(out, 4), "0123");
        EXPECT_EQ(streamer->remaining(), 6u);
        EXPECT_TRUE(streamer->skip(-2));
        EXPECT_EQ(streamer->remaining(), 8u);
        EXPECT_TRUE(streamer->setOffset(9));
        EXPECT_EQ(streamer->read(4, out), 1u);
        EXPECT_FALSE(streamer->isInMemory());
        EXPECT_EQ(streamer->memorySpan().data, nullptr);
        EXPECT_EQ(streamer->memorySpan().size, 0u);
    }
    EXPECT_FALSE(std::filesystem::exists(descriptor));
}

TEST(FileHandleStreamer, SizesBeyondFourGiBAndPositionsPastTheEndAreNotMisreported) {
    TempDir dir;
    const std::string path = dir.writeFile("big.bin", "");
    // Cut to 32 bits, this size would read as 1073741827, so a narrow type anywhere on the way
    // fails the checks.
    const uint64_t size = (uint64_t{5} << 30) + 3;
    std::error_code error;
    std::filesystem::resize_file(path, size, error);
    if (error)
        GTEST_SKIP() << "no sparse file of 5 GiB here: " << error.message();
    SmartPointer<IFileStreamer> streamer = openFileStreamer(path);
    EXPECT_EQ(streamer->size(), size);
    EXPECT_EQ(streamer->remaining(), size);
    ASSERT_TRUE(streamer->setOffset(size - 2));
    EXPECT_EQ(streamer->remaining(), 2u);
    // Unlike the memory streamer, a file accepts a position past its end. The remainder must then
    // stop at 0; a plain unsigned subtraction would wrap to a huge number.
    ASSERT_TRUE(streamer->setOffset(size + 100));
    EXPECT_EQ(streamer->remaining(), 0u);
}

TEST(FileHandleStreamer, NullStreamIsEmpty) {
    FileHandleStreamer streamer(nullptr);
    EXPECT_EQ(streamer.size(), 0u);
    EXPECT_EQ(streamer.remaining(), 0u);
}

TEST(StreamerCrc, EqualsZlibForMemoryFilesBlocksAndPartlyReadStreamers) {
    TempDir dir;
    // Larger than one read of the checksum loop, not a multiple of it.
    const std::string bytes = streamedBytes(300001);
    const std::string path = dir.writeFile("data.bin", bytes);

    EXPECT_EQ(computeStreamerCrc(SmartPointer<IFileStreamer>(new MemoryStreamer(bytes.data(), bytes.size()))),
              zlibCrc(bytes));
    EXPECT_EQ(computeStreamerCrc(openFileStreamer(path)), zlibCrc(bytes));

    // The checksum covers the bytes from the current position to the end, not the whole file.
    SmartPointer<IFileStreamer> partly = openFileStreamer(path);
    ASSERT_TRUE(partly->setOffset(1000));
    EXPECT_EQ(computeStreamerCrc(partly), zlibCrc(std::string_view(bytes).substr(1000)));

    EXPECT_EQ(computeBlockCrc(SmartPointer<BinaryBlock>(new BinaryBlock(bytes.data(), bytes.size(), "test"))),
              zlibCrc(bytes));
}

TEST(StreamerCrc, NullAndEmptyGiveZero) {
    const char byte = 'x';
    EXPECT_EQ(computeStreamerCrc(nullptr), 0u);
    EXPECT_EQ(computeStreamerCrc(SmartPointer<IFileStreamer>(new MemoryStreamer(&byte, 0))), 0u);
    EXPECT_EQ(computeBlockCrc(nullptr), 0u);
}

TEST(StreamerCrc, AFileThatShrankAfterMeasuringEndsTheLoop) {
    TempDir dir;
    // Larger than the stream's buffer, so the cut is seen by the reads.
    const std::string bytes = streamedBytes(100000);
    const std::string path = dir.writeFile("shrinks.bin", bytes);
    SmartPointer<IFileStreamer> streamer = openFileStreamer(path);
    // The cut comes after the streamer measured the file, so it still expects 100000 bytes and
    // meets the end at 50000. A loop that waits for the measured size would not finish.
    std::filesystem::resize_file(path, 50000);
    EXPECT_EQ(streamer->size(), 100000u);
    EXPECT_EQ(computeStreamerCrc(streamer), zlibCrc(std::string_view(bytes).substr(0, 50000)));
}
} // namespace
