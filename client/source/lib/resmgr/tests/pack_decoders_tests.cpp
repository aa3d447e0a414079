// The pack decoders: every stored form round-trips through decode and through a streamer, with
// and without the task manager; the position arithmetic of each form; damaged entries fail with
// an ERROR.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/tasks/task_manager.hpp"
#include "cstdrq/tasks/task_queue.hpp"
#include "pack_decoders_fixture.hpp"
#include "pack_fixture.hpp"
#include "resmgr/pack_files/pack_info_manager.hpp"
#include "resmgr/pack_files/pack_file_block_decoder.hpp"
#include "resmgr/pack_files/pack_file_oodle_decoder.hpp"
#include "resmgr/pack_files/pack_file_streamer.hpp"
#include "testing/exit_beside_a_reader.hpp"
#include "testing/log_capture.hpp"
#include "testing/pack_entry_writer.hpp"
#include "testing/process_watch.hpp"

namespace {
using namespace pack_decoders;
using meshfold::testing::blockEntry;
using meshfold::testing::deflateRaw;
using meshfold::testing::LogCapture;
using meshfold::testing::oodleEntry;
using meshfold::testing::patternBytes;
using meshfold::testing::zeroLevelEntry;

// One stored form of a file. The name serves the failure trace, and compressionInfo must match the
// way the stored bytes were made.
struct Form {
    const char* name;
    std::uint64_t compressionInfo;
    std::string stored;
};

// The same file in each stored form. In blockEntry's list 1 makes a deflated block and 0 a stored
// one, and a list shorter than the file's block count still covers the whole file. Type 1 appears
// twice because level 0 marks deflate data made of stored blocks only, which has a decoder of its
// own.
std::vector<Form> formsOf(const std::string& file) {
    return {
        {"stored", info(0), file},
        {"deflated", info(1, 6), deflateRaw(file, 6)},
        {"zero-level", info(1, 0), zeroLevelEntry(file)},
        {"blocks deflate/stored", info(2), blockEntry(file, {1, 0, 1}).bytes},
        {"blocks stored", info(2), blockEntry(file, {0}).bytes},
        {"oodle 256 KiB chunks", info(3), oodleEntry(file, 262144, xorBytes)},
        {"oodle type 7", info(7), oodleEntry(file, 100000, xorBytes)},
    };
}

// Reads the whole file through a streamer in pieces of `piece` bytes.
std::string readAll(IFileStreamer& streamer, std::uint64_t piece) {
    // Stops at the first read that returns 0, not at the first short one, so a streamer may hand
    // out less than a full piece without ending the loop. A piece of 0 would end it at once with
    // an empty result.
    std::string out;
    std::string buffer(piece, '\0');
    while (true) {
        const std::uint64_t got = streamer.read(piece, buffer.data());
        out.append(buffer.data(), got);
        if (got == 0)
            return out;
    }
}

// Moves to the position first, then trims the result to the bytes really read, so a read over the
// end gives the tail of the file. A refused move gives the word "refused", which can't be mistaken
// for an empty read.
std::string readAt(IFileStreamer& streamer, std::uint64_t position, std::uint64_t count) {
    std::string out(count, '\0');
    if (!streamer.setOffset(position))
        return "refused";
    out.resize(streamer.read(count, out.data()));
    return out;
}

// Runs each test without the task manager (false) and with it (true): blocks and chunks then
// decode on its worker threads.
class PackDecoderThreads : public testing::TestWithParam<bool> {
protected:
    // The manager starts before the test body opens its first entry, and TearDown stops it after
    // the body's decoders are gone.
    void SetUp() override {
        if (GetParam())
            Concurrency::initTaskManager(false);
    }
    void TearDown() override {
        if (GetParam())
            Concurrency::finiTaskManager();
    }

    // Member of the fixture, so the codec is in place before SetUp and is taken away only after
    // TearDown has stopped the task manager.
    FakeOodle codec_;
};

INSTANTIATE_TEST_SUITE_P(TaskManager, PackDecoderThreads, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Running" : "Stopped"; });

TEST_P(PackDecoderThreads, EveryFormRoundTripsThroughDecodeAndStreamer) {
    // The sizes give one tiny block, exactly one full block, two blocks (65536 + 34464) and
    // sixteen (15 * 65536 + 16960). With 262144-byte chunks the last size makes four Oodle chunks.
    for (const std::size_t size : {std::size_t(1), std::size_t(65536), std::size_t(100000), std::size_t(1000000)}) {
        const std::string file = patternBytes(size, static_cast<unsigned>(size));
        for (const Form& form : formsOf(file)) {
            // Names the form and size in a failure message, as the checks below are shared by all
            // the combinations.
            SCOPED_TRACE(testing::Message() << form.name << ", " << size << " bytes");
            EXPECT_EQ(decodeAll(form.stored, form.compressionInfo, size), file);

            // The streamer gets an accessor of its own, apart from the one decodeAll used above.
            const SmartPointer<IFileStreamer> streamer =
                pfs::PFSFileStreamer::create(accessorOf(form.stored), metadata(form.compressionInfo, size));
            ASSERT_TRUE(streamer);
            EXPECT_EQ(streamer->size(), size);
            EXPECT_EQ(readAll(*streamer, 70001), file); // pieces that cross blocks
            EXPECT_EQ(streamer->remaining(), 0u);
            // Forward past a block, then backwards (the deflate stream starts again).
            const std::uint64_t from = size > 140000 ? 140000 : size / 2;
            // For the largest file this starts at 140000, which is 8928 bytes into block 2, and
            // reads on through several blocks. For the smaller ones it starts in the middle, and
            // both the read and substr stop at the end of the file; a size of 1 starts at 0.
            EXPECT_EQ(readAt(*streamer, from, 300000), file.substr(from, 300000));
            EXPECT_EQ(readAt(*streamer, 0, 10), file.substr(0, 10));
            // The move back to 0 must reset the count too: after ten bytes a 100000-byte file has
            // 99990 left, and the one-byte file has none.
            EXPECT_EQ(streamer->remaining(), size - std::min<std::size_t>(size, 10));
        }
    }
}

TEST_P(PackDecoderThreads, DamagedEntriesFailWithAnError) {
    // 200000 bytes make four blocks or four 65536-byte chunks: three full ones and a last one of
    // 3392 bytes. The indexes used below rest on that count.
    const std::string file = patternBytes(200000);
    const std::size_t size = file.size();
    // Takes the bytes by value, so each case damages its own copy. In a block entry the block
    // count is at byte 4 and the descriptors start at byte 8, four bytes each; in an Oodle entry
    // the chunk count is at byte 32 and the first chunk length at byte 36.
    auto patch32 = [](std::string bytes, std::size_t at, std::uint32_t value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    // Overwrites the 64-bit seek table length at the head of an Oodle entry. The value ~0ull - 4
    // is there for overflow: adding the 8 bytes of the length field itself would wrap it round to
    // 3, which looks as if it fits.
    auto patch64 = [](std::string bytes, std::size_t at, std::uint64_t value) {
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    const std::string deflated = deflateRaw(file);
    const auto blocks = blockEntry(file, {1});
    const auto storedBlocks = blockEntry(file, {0});
    const std::string oodle = oodleEntry(file, 65536, xorBytes);
    const std::size_t record = 8;               // the seek-table record in an Oodle entry
    // In 0xFF the lowest bit marks a final block and the next two bits are 11, the block type that
    // deflate reserves, so inflating fails on the first byte.
    const std::string badDeflate(4096, '\xFF'); // a reserved block type at once
    // Block 1 starts where block 0 ends. The low 16 bits of a descriptor hold the stored length
    // minus one, hence the mask and the + 1.
    const std::size_t secondBlock = blocks.dataStart + (blocks.descriptors[0] & 0xFFFF) + 1;
    std::string garbledMiddle = blocks.bytes; // block 1: inflated elsewhere
    // The replacement has the same length, so the descriptors and the later blocks stay in place
    // and only the deflate data of this block is bad.
    garbledMiddle.replace(secondBlock, 16, std::string(16, '\xFF'));
    std::string garbledLast = blocks.bytes; // the last block: inflated here
    // Counts back from the end of the entry by the stored length of block 3, the last of the four,
    // to reach its first byte.
    garbledLast.replace(blocks.bytes.size() - ((blocks.descriptors[3] & 0xFFFF) + 1), 16, std::string(16, '\xFF'));
    int chunk = 0;
    // The extra byte makes the second chunk 65537 stored bytes for 65536 raw ones, which the codec
    // refuses. The counter relies on the chunks being encoded once each and in order.
    const std::string badChunk = oodleEntry(file, 65536, [&](std::string_view c) {
        return ++chunk == 2 ? xorBytes(c) + "x" : xorBytes(c); // chunk 1 does not decompress
    });

    const struct {
        const char* name;
        std::uint64_t compressionInfo;
        std::string stored;
        std::size_t size;
        // Passed on to the accessor when it is 0 or more; -1 leaves the accessor as it was made.
        std::int64_t readableUntil;
        // False only in the last case, where the bytes are intact and the failure comes from the
        // accessor alone.
        bool mappable;
    } cases[] = {
        {"unknown compression type", info(9), file, size, -1, true},
        {"stored, read fails", info(0), file, size, 1000, true},
        {"stored, shorter than the file", info(0), file.substr(0, 1000), size, -1, true},
        {"deflate, damaged", info(1, 6), badDeflate, size, -1, true},
        {"deflate, cut short", info(1, 6), deflated.substr(0, deflated.size() / 2), size, -1, true},
        {"zero-level, no stored bytes", info(1, 0), "", size, -1, true},
        {"zero-level, cut short", info(1, 0), zeroLevelEntry(file).substr(0, 100000), size, -1, true},
        {"blocks, no header", info(2), "\0\0\0", size, -1, true},
        {"blocks, N beyond the entry", info(2), patch32(blocks.bytes, 4, 0xFFFFFFFF), size, -1, true},
        {"blocks, N below the block count", info(2), patch32(blocks.bytes, 4, 3), size, -1, true},
        {"blocks, kind 2", info(2), patch32(blocks.bytes, 8, blocks.descriptors[0] | 0x20000), size, -1, true},
        {"blocks, kind 3", info(2), patch32(blocks.bytes, 12, blocks.descriptors[1] | 0x30000), size, -1, true},
        {"blocks, stored block of the wrong length", info(2), patch32(storedBlocks.bytes, 8, 99), size, -1, true},
        {"blocks, bytes cut short", info(2), blocks.bytes.substr(0, blocks.bytes.size() - 10), size, -1, true},
        {"blocks, read fails", info(2), blocks.bytes, size, std::int64_t(secondBlock + 10), true},
        {"blocks, damaged middle block", info(2), garbledMiddle, size, -1, true},
        {"blocks, damaged last block", info(2), garbledLast, size, -1, true},
        {"oodle, seek table beyond the entry", info(3), patch64(oodle, 0, 1ull << 40), size, -1, true},
        {"oodle, seek table length overflows", info(3), patch64(oodle, 0, ~0ull - 4), size, -1, true},
        {"oodle, seek table below its record", info(3), patch64(oodle, 0, 8), size, -1, true},
        {"oodle, no chunks", info(3), patch32(oodle, record + 24, 0), size, -1, true},
        {"oodle, negative chunk count", info(3), patch32(oodle, record + 24, 0xFFFFFFFB), size, -1, true},
        {"oodle, chunk count beyond the table", info(3), patch32(oodle, record + 24, 1000), size, -1, true},
        {"oodle, chunks short of the file", info(3), patch32(oodle, record + 28, 1000), size, -1, true},
        {"oodle, zero chunk length", info(3), patch32(oodle, record + 28, 0), size, -1, true},
        {"oodle, chunks beyond the entry", info(3), oodle.substr(0, oodle.size() - 10), size, -1, true},
        {"oodle, a chunk does not decompress", info(4), badChunk, size, -1, true},
        {"oodle, entry cannot be mapped", info(3), oodle, size, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builds a new accessor on each call, so the decode and the streamer below start from the
        // same state and don't share one object.
        auto make = [&] {
            SmartPointer<MemoryRawAccessor> accessor = accessorOf(c.stored);
            if (c.readableUntil >= 0)
                accessor->readableUntil = c.readableUntil;
            accessor->mappable = c.mappable;
            return accessor;
        };
        // One capture per case, so an error logged by an earlier case can't satisfy the check of a
        // later one.
        LogCapture log(ZQ::LogLevel::ERROR);
        pfs::Decoder decoder;
        SmartPointer<BinaryBlock> block;
        decoder.decode(block, make(), metadata(c.compressionInfo, c.size));
        // The block must stay empty even when part of the entry was good, as with the damaged last
        // block: a whole decode gives the full file or none of it.
        EXPECT_FALSE(block);
        EXPECT_TRUE(log.contains("ERROR")) << log.text();

        // A streamer either refuses the entry or comes up short.
        const SmartPointer<IFileStreamer> streamer =
            pfs::PFSFileStreamer::create(make(), metadata(c.compressionInfo, c.size));
        if (streamer) {
            // Only the length is checked, because how much comes out before the damage depends on
            // the form.
            EXPECT_LT(readAll(*streamer, 70001).size(), c.size);
        }
    }
}

// An entry that ends before its unpacked size says so when streamed, as it does when decoded
// whole; once per streamer.
TEST_P(PackDecoderThreads, StreamsThatEndShortAreErrors) {
    // Both entries below are cut to about half, and each is long enough for the streamer to open
    // it; the shortfall shows only while reading.
    const std::string file = patternBytes(200000);
    const std::string deflated = deflateRaw(file, 6);
    const struct {
        const char* form;
        std::uint64_t compressionInfo;
        std::string stored;
    } cases[] = {
        {"deflated", info(1, 6), deflated.substr(0, deflated.size() / 2)},
        {"zero-level deflated", info(1, 0), zeroLevelEntry(file).substr(0, 100000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        LogCapture log(ZQ::LogLevel::ERROR);
        const SmartPointer<IFileStreamer> streamer =
            pfs::PFSFileStreamer::create(accessorOf(c.stored), metadata(c.compressionInfo, file.size()));
        // Creating the streamer succeeds although fewer bytes are there than declared, unlike the
        // whole decode, which refuses sizes the stored bytes can't give.
        ASSERT_TRUE(streamer);
        const std::string got = readAll(*streamer, 70001);
        EXPECT_LT(got.size(), file.size());
        // The bytes before the cut must be right, so a short stream is a true prefix of the file
        // and not rubbish of the right length.
        EXPECT_EQ(got, file.substr(0, got.size()));
        // The whole log is compared, not searched. readAll reads at least once more after the data
        // has run out, so a message logged on each read would appear twice and fail here.
        EXPECT_EQ(log.text(), "ERROR: [Other] Pack entry (" + std::string(c.form) + ") decoded to " +
                                  std::to_string(got.size()) + " of its 200000 bytes\n");
    }
}

// A declared unpacked size that the stored bytes cannot give is refused before anything is
// allocated for it: deflate data unpacks to at most 1,032 times its size, stored and zero-level
// data to their own size, a deflate block to 1,032 times its stored length.
TEST_P(PackDecoderThreads, DeclaredSizesBeyondWhatTheBytesCanGiveAreRefused) {
    const std::string file = patternBytes(1000);
    const std::string deflated = deflateRaw(file, 6);
    // Two blocks of zeros compress close to the deflate limit. At 1032 to 1 the 131072 bytes need
    // at least 128 stored bytes, so a bound set too tight would refuse them at the end of this
    // test.
    const std::string zeros(65536 * 2, '\0');
    auto zeroBlocks = blockEntry(zeros, {1});
    // 4294967280, just below the top of the 32-bit size field, so arithmetic on it in 32 bits
    // would soon overflow.
    const std::uint32_t huge = 0xFFFFFFF0u;
    const struct {
        const char* name;
        std::uint64_t compressionInfo;
        std::string stored;
        // The declared size. The two-byte case sits right at the limit: 2 * 1032 is 2064, so 2065
        // is the first size to be refused.
        std::uint32_t size;
        std::string message;
    } cases[] = {
        {"deflated", info(1, 6), deflated, huge,
         "Pack entry (deflated) of " + std::to_string(deflated.size()) +
             " stored bytes can't unpack to the 4294967280 bytes its index declares\n"},
        {"deflated, one past the bound", info(1, 6), "ab", 2065,
         "Pack entry (deflated) of 2 stored bytes can't unpack to the 2065 bytes its index declares\n"},
        {"stored", info(0), file, huge,
         "Pack entry (stored) of 1000 stored bytes can't unpack to the 4294967280 bytes its index declares\n"},
        {"zero-level", info(1, 0), zeroLevelEntry(file), huge,
         "Pack entry (zero-level deflated) of 1005 stored bytes can't unpack to the 4294967280 bytes its index "
         "declares\n"},
        {"block of one byte", info(2),
         [] {
             // Three 32-bit words and one data byte: the second word is the block count of 1 and
             // the third the descriptor of a deflated block with a stored length of 1. That byte
             // can give at most 1032 bytes, far below the 65536 declared.
             std::string bytes(12, '\0');
             const std::uint32_t header[3] = {0, 1, pfs::block_format::descriptor(1, pfs::block_format::KIND_DEFLATE)};
             std::memcpy(bytes.data(), header, sizeof header);
             return bytes + "x";
         }(),
         65536, "Block entry is damaged: deflate block 0 of 1 bytes cannot unpack to 65536\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(ZQ::LogLevel::ERROR);
        EXPECT_EQ(decodeAll(c.stored, c.compressionInfo, c.size), "");
        // Comparing the full text also shows that the refusal is the only error: no later step of
        // the decode adds one of its own.
        EXPECT_EQ(log.text(), "ERROR: [Other] " + c.message);
    }
    // The bound itself is no refusal; entries that compress well still decode.
    EXPECT_EQ(decodeAll(deflateRaw(zeros, 9), info(1, 9), zeros.size()), zeros);
    EXPECT_EQ(decodeAll(zeroBlocks.bytes, info(2), zeros.size()), zeros);
}

TEST_P(PackDecoderThreads, DamagedBlockStopsTheStreamBeforeIt) {
    // Six full blocks, 393216 bytes, so that whole blocks lie on both sides of the damaged one.
    const std::string file = patternBytes(6 * 65536);
    auto entry = blockEntry(file, {1});
    // Adds the stored lengths of blocks 0, 1 and 2 to the start of the data, which gives the first
    // byte of block 3.
    std::size_t third = entry.dataStart;
    for (int k = 0; k < 3; ++k)
        third += (entry.descriptors[k] & 0xFFFF) + 1;
    entry.bytes.replace(third, 16, std::string(16, '\xFF')); // block 3

    LogCapture log(ZQ::LogLevel::ERROR);
    const SmartPointer<IFileStreamer> streamer =
        pfs::PFSFileStreamer::create(accessorOf(entry.bytes), metadata(info(2), file.size()));
    ASSERT_TRUE(streamer);
    std::string out(file.size(), '\0');
    // A single read asks for the whole file. It must return the three good blocks, 196608 bytes,
    // instead of failing outright or handing out what the damaged block left in a buffer.
    const std::uint64_t got = streamer->read(out.size(), out.data());
    EXPECT_EQ(got, 3u * 65536);
    EXPECT_EQ(out.substr(0, got), file.substr(0, got));
    // The position stays at the start of block 3, so the count left is the other half of the file.
    EXPECT_EQ(streamer->remaining(), 3u * 65536);
    EXPECT_TRUE(log.contains("Block entry is damaged"));
    // Beyond the damage the entry reads again.
    EXPECT_EQ(readAt(*streamer, 4 * 65536 + 5, 100), file.substr(4 * 65536 + 5, 100));
}

// ---- the holder and the stored form ----------------------------------------------------------

TEST(PackDecoder, UnknownCompressionTypeIsAnErrorNotAnEnd) {
    // Three bytes of type 8, which no decoder takes. The log must name the type, so that an
    // unsupported entry isn't mistaken for an empty one.
    LogCapture log(ZQ::LogLevel::ERROR);
    pfs::Decoder decoder;
    EXPECT_FALSE(decoder.open(accessorOf("abc"), metadata(info(8), 3)));
    EXPECT_FALSE(decoder.hasDecoder());
    EXPECT_TRUE(log.contains("ERROR: [Other] Pack entry of unsupported compression type 8"));
    char byte = 0;
    // After a failed open the holder has no decoder, and its calls must still return: stream gives
    // 0 and seek is refused even for position 0.
    EXPECT_EQ(decoder.stream(&byte, 1), 0);
    EXPECT_FALSE(decoder.seek(0));

    // A second capture, so that the streamer's own message is looked for apart from the decoder's
    // error above.
    LogCapture streamerLog(ZQ::LogLevel::ERROR);
    EXPECT_FALSE(pfs::PFSFileStreamer::create(accessorOf("abc"), metadata(info(8), 3)));
    EXPECT_TRUE(streamerLog.contains("Could not open decoder!"));
}

// ---- zero-level deflate ------------------------------------------------------------------------

TEST(PackDecoder, ZeroLevelPositionsSkipEveryBlockHeader) {
    const std::string file = patternBytes(100000);
    const std::string stored = zeroLevelEntry(file);
    // Each of the three deflate stored blocks has a 5-byte header: 65531 + 32768 + 1701 is 100000,
    // and 3 * 5 more makes 100015.
    ASSERT_EQ(stored.size(), 100015u); // blocks of 65,531, 32,768 and 1,701 bytes
    EXPECT_EQ(pfs::ZeroLevelZLibDecoder::rawLength(100015), 100000);
    // Position 65530 is the last byte of the first block and has one header before it, so it is
    // stored at 65535. The next position has two headers before it, 65531 + 10 = 65541.
    // blockEnd(65531) is the end of the second block, 65531 + 32768 = 98299.
    EXPECT_EQ(pfs::ZeroLevelZLibDecoder::storedOffset(65530), 65535);
    EXPECT_EQ(pfs::ZeroLevelZLibDecoder::storedOffset(65531), 65541);
    EXPECT_EQ(pfs::ZeroLevelZLibDecoder::blockEnd(65531), 98299);

    // The writer's stream is sound deflate: zlib itself inflates it to the file.
    std::string inflated(file.size(), '\0');
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data without the zlib header and
    // checksum; 15 is the largest window.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z.avail_in = static_cast<uInt>(stored.size());
    z.next_out = reinterpret_cast<Bytef*>(inflated.data());
    z.avail_out = static_cast<uInt>(inflated.size());
    // Z_FINISH with all the input and an output of exactly the file's size must end the stream in
    // one call; any other result means wrong lengths or a missing final block.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    inflateEnd(&z);
    EXPECT_EQ(inflated, file);

    EXPECT_EQ(decodeAll(stored, info(1, 0), file.size()), file);

    // Kept by the test as well as by the decoder, so that the list of reads can be looked at
    // afterwards.
    const SmartPointer<MemoryRawAccessor> accessor = accessorOf(stored);
    pfs::Decoder decoder;
    ASSERT_TRUE(decoder.open(accessor, metadata(info(1, 0), file.size())));
    ASSERT_TRUE(decoder.seek(65520));
    // Cleared after the seek, so the list holds only the reads made by stream.
    accessor->reads.clear();
    std::string twenty(20, '\0');
    EXPECT_EQ(decoder.stream(twenty.data(), 20), 20);
    EXPECT_EQ(twenty, file.substr(65520, 20));
    // Pairs of stored offset and length. Position 65520 is stored at 65525 and leaves 11 bytes up
    // to the block's end at 65531; the other 9 start at 65541, after the next 5-byte header. One
    // read of 20 bytes would have brought that header into the output.
    const std::vector<std::pair<std::int64_t, std::int64_t>> reads = {{65525, 11}, {65541, 9}};
    EXPECT_EQ(accessor->reads, reads); // 11 bytes of the first block, 9 of the second
    EXPECT_EQ(decoder.tell(), 65540);
}

// ---- deflate ---------------------------------------------------------------------------------

TEST(PackDecoder, DeflateSeeksBackwardsFromTheStart) {
    const std::string file = patternBytes(300000);
    pfs::Decoder decoder;
    ASSERT_TRUE(decoder.open(accessorOf(deflateRaw(file)), metadata(info(1, 9), file.size())));
    // Deflated data has no unpacked copy in memory to point at, so it can only be reached through
    // stream and seek.
    EXPECT_FALSE(decoder.isInMemory());
    std::string out(5000, '\0');
    // Deflate has no index, so a forward seek inflates the bytes up to the target and drops them.
    ASSERT_TRUE(decoder.seek(200000));
    EXPECT_EQ(decoder.tell(), 200000);
    ASSERT_EQ(decoder.stream(out.data(), 5000), 5000);
    EXPECT_EQ(out, file.substr(200000, 5000));
    // The position is now 205000, so going to 100 means inflating from the first stored byte
    // again. Reading 5000 bytes afterwards shows that the new stream carries no state over from
    // the old one.
    ASSERT_TRUE(decoder.seek(100));
    EXPECT_EQ(decoder.tell(), 100);
    ASSERT_EQ(decoder.stream(out.data(), 5000), 5000);
    EXPECT_EQ(out, file.substr(100, 5000));
    EXPECT_FALSE(decoder.seek(300001)); // the stored bytes run out first
}

// ---- blocks ------------------------------------------------------------------------------------

TEST(PackDecoder, BlockDescriptorsHoldLengthMinusOneAndKind) {
    // Storing the length minus one lets 65536, a full block, fit in 16 bits as 0xFFFF, while a
    // length of 1 becomes 0. A length of 0 therefore can't be written. The kind sits from bit 16
    // up: 1 for deflate, 0 for stored.
    EXPECT_EQ(pfs::block_format::descriptor(65536, pfs::block_format::KIND_STORED), 0x0000FFFFu);
    EXPECT_EQ(pfs::block_format::descriptor(1, pfs::block_format::KIND_DEFLATE), 0x00010000u);
    EXPECT_EQ(pfs::block_format::storedLength(0x0000FFFF), 65536);
    EXPECT_EQ(pfs::block_format::kind(0x00010000), 1u);
    const auto entry = blockEntry(patternBytes(65536), {0});
    // A full block kept as it is takes 65536 stored bytes, so the writer's one descriptor must be
    // the value worked out above.
    EXPECT_EQ(entry.descriptors, std::vector<std::uint32_t>{0x0000FFFF});
}

TEST(PackDecoder, BlockDescriptorsBeyondTheFileAreSkipped) {
    // 100000 bytes need two blocks, so a third descriptor describes data that the file never
    // reaches.
    const std::string file = patternBytes(100000);
    auto entry = blockEntry(file, {1, 0});
    // Inserted between the last descriptor and the data. Read as a little-endian number it is
    // 0x0003FFFF, kind 3, which is refused on a block the file does use, so decoding works only if
    // this one isn't looked at. The explicit length of 4 keeps the zero byte in the string.
    entry.bytes.insert(entry.dataStart, std::string("\xFF\xFF\x03\x00", 4)); // a third, of no use
    const std::uint32_t count = 3;
    // The count at byte 4 must grow with the inserted descriptor, or the decoder would take its
    // four bytes for the start of block 0.
    std::memcpy(entry.bytes.data() + 4, &count, sizeof count);
    EXPECT_EQ(decodeAll(entry.bytes, info(2), file.size()), file);
    const SmartPointer<IFileStreamer> streamer =
        pfs::PFSFileStreamer::create(accessorOf(entry.bytes), metadata(info(2), file.size()));
    ASSERT_TRUE(streamer);
    // Crosses from block 0 to block 1: 536 bytes up to 65536, then 1464. It fails if the data
    // start was worked out from two descriptors instead of three.
    EXPECT_EQ(readAt(*streamer, 65000, 2000), file.substr(65000, 2000));
}

TEST(PackDecoder, BlockSeekLandsInItsBlockAndSmallReadsInflateOnce) {
    // 151072 bytes: two full blocks and a last one of 20000, which is deflated.
    const std::string file = patternBytes(2 * 65536 + 20000);
    const auto entry = blockEntry(file, {1, 0, 1});
    const SmartPointer<MemoryRawAccessor> accessor = accessorOf(entry.bytes);
    pfs::BlockDecoder decoder;
    ASSERT_TRUE(decoder.open(accessor, metadata(info(2), file.size())));

    ASSERT_TRUE(decoder.seek(140000));
    // Blocks 0 and 1 cover 131072 bytes, so 140000 falls in block 2 at offset 8928.
    EXPECT_EQ(decoder.currentBlock(), 2u);
    EXPECT_EQ(decoder.offsetInBlock(), 8928);
    // The stored place of block 2 is the start of the data plus the stored lengths of blocks 0 and
    // 1; unpacked positions play no part in it.
    EXPECT_EQ(decoder.dataOffset(), std::int64_t(entry.dataStart + ((entry.descriptors[0] & 0xFFFF) + 1) +
                                                 ((entry.descriptors[1] & 0xFFFF) + 1)));

    std::string ten(10, '\0');
    // Cleared after the seek, so that only reads made while streaming are counted.
    accessor->reads.clear();
    ASSERT_EQ(decoder.stream(ten.data(), 10), 10);
    EXPECT_EQ(ten, file.substr(140000, 10));
    // The first small read has to fetch and inflate the block. The second one stays inside it, so
    // the count must not change.
    const std::size_t readsOfBlock = accessor->reads.size();
    EXPECT_GT(readsOfBlock, 0u);
    ASSERT_EQ(decoder.stream(ten.data(), 10), 10); // from the buffer
    EXPECT_EQ(ten, file.substr(140010, 10));
    EXPECT_EQ(accessor->reads.size(), readsOfBlock);
    EXPECT_EQ(decoder.tell(), 140020);

    EXPECT_FALSE(decoder.seek(3 * 65536)); // at or beyond N blocks
    EXPECT_FALSE(decoder.seek(-1));
    // Both refused seeks leave the position where the last read ended, so a caller can go on
    // reading after one.
    EXPECT_EQ(decoder.tell(), 140020);
}

TEST(PackDecoder, BlockBuffersComeFromAPoolPerThreadAndOutliveTheirThreads) {
    pfs::BlockBuffer taken;
    // The buffer is taken on a thread that has ended by the time join returns, so the memory must
    // not belong to that thread's lifetime.
    std::thread([&] { taken.acquire(); }).join(); // the taking thread ends first
    ASSERT_NE(taken.data(), nullptr);
    // Writes the whole 64 KiB, so memory that was freed with the thread can show up here, above
    // all under a memory checker.
    std::memset(taken.data(), 1, 65536);

    pfs::BlockBuffer first, second;
    first.acquire();
    second.acquire();
    // Two buffers held at once must never share memory, or two blocks would inflate over each
    // other.
    EXPECT_NE(first.data(), second.data());
    unsigned char* const reused = first.data();
    // A buffer given back on a foreign thread returns to the pool it came from: the next acquire
    // on this thread gets the same address again.
    std::thread([&] { first.reset(); }).join(); // given back on another thread
    first.acquire();
    EXPECT_EQ(first.data(), reused);
    taken.reset();
}

// ---- buffers of each thread at exit ------------------------------------------------------------

namespace at_exit {
// The string is allocated and never deleted, and the static is only a reference, so work done
// during the exit can still read it after other static objects have been destroyed.
const std::string& fileAtExit() {
    static const std::string& file = *new std::string(patternBytes(2 * 65536 + 20000));
    return file;
}

// A deflated entry seeks past 64 KiB twice through its skip buffer.
void seekDeflated() {
    // Held in the same way as the file, as this runs during the exit as well.
    static const std::string& stored = *new std::string(deflateRaw(fileAtExit()));
    pfs::Decoder decoder;
    std::string out(10, '\0');
    // Each step aborts the process on failure, so a wrong result shows in how the process ends and
    // doesn't rest on test assertions while the program is being torn down.
    if (!decoder.open(accessorOf(stored), metadata(info(1, 9), fileAtExit().size())) || !decoder.seek(140000) ||
        decoder.stream(out.data(), 10) != 10 || out != fileAtExit().substr(140000, 10))
        std::abort();
}

// A block entry decodes whole through the input buffer and is read inside a deflated block through
// the skip buffer.
void readBlocks() {
    static const std::string& stored = *new std::string(blockEntry(fileAtExit(), {1, 0, 1}).bytes);
    const SmartPointer<IFileStreamer> streamer =
        pfs::PFSFileStreamer::create(accessorOf(stored), metadata(info(2), fileAtExit().size()));
    // The whole decode and the read at 140000 take different paths: the first fills a complete
    // output, the second has to pass 8928 bytes of block 2 before the ten it wants.
    if (decodeAll(stored, info(2), fileAtExit().size()) != fileAtExit() || !streamer ||
        readAt(*streamer, 140000, 10) != fileAtExit().substr(140000, 10))
        std::abort();
}

void takeABlockBuffer() {
    pfs::BlockBuffer buffer;
    buffer.acquire();
    // Checks the pointer and then writes through it, so a pool that hands out no memory or memory
    // already freed doesn't pass unnoticed.
    if (buffer.data() == nullptr)
        std::abort();
    buffer.data()[0] = 1;
}
} // namespace at_exit

// What the decoders keep for each thread ends with the thread; the exit's work on the exiting
// thread, which runs after that, decodes with what it makes for itself.
TEST(PackDecoderDeathTest, ThreadBuffersReachedByTheExitsWorkAreItsOwn) {
    using meshfold::testing::reachedByTheExitsWork;
    const meshfold::testing::ExitBesideAReader rows[] = {
        reachedByTheExitsWork<at_exit::seekDeflated>("a deflated entry's skip buffer"),
        reachedByTheExitsWork<at_exit::readBlocks>("a block entry's input and skip buffers"),
        reachedByTheExitsWork<at_exit::takeABlockBuffer>("the block buffers' pool"),
    };
    for (const meshfold::testing::ExitBesideAReader& row : rows)
        meshfold::testing::expectExitBesideAReader(row);
}

// ---- Oodle -------------------------------------------------------------------------------------

class OodleChunkThreads : public testing::Test {
protected:
    // Must run before an entry is opened, because open decides whether to hand its chunks to the
    // queue. The link is set for the whole decoder class, not for one object, hence the reset in
    // TearDown.
    void start(std::uint32_t workers) {
        queue_ = std::make_unique<Concurrency::TaskQueue>("chunk test queue", workers, 128);
        queue_->start();
        pfs::OodleDecoder::setChunkQueue(queue_->link());
    }
    // Unhooks the queue before stopping it, so no entry can hand chunks to a queue that is going
    // away. It may run twice, or after a test has dropped queue_, which is why the pointer is
    // checked.
    void TearDown() override {
        pfs::OodleDecoder::setChunkQueue(nullptr);
        if (queue_)
            queue_->stop(false);
    }

    // Declared before queue_, so it is destroyed after it: the codec stays in place until no
    // worker can call it.
    FakeOodle codec_;
    std::unique_ptr<Concurrency::TaskQueue> queue_;
};

TEST_F(OodleChunkThreads, ChunksDecodeAsTasksWithTheirOwnRanges) {
    start(3);
    const std::string file = patternBytes(1000000);
    pfs::OodleDecoder decoder;
    ASSERT_TRUE(decoder.open(accessorOf(oodleEntry(file, 262144, xorBytes)), metadata(info(5), file.size())));
    // 1000000 bytes in chunks of 262144 make four tasks, the last one for 213568 bytes.
    EXPECT_EQ(decoder.startedTasks(), 4u);
    // The span can be used only once all the chunks are there, so this call waits for the tasks or
    // does their work before it returns.
    const MemorySpan span = decoder.memorySpan();
    ASSERT_EQ(span.size, file.size());
    EXPECT_EQ(std::string(static_cast<const char*>(span.data), span.size), file);

    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    // Turns the output pointers into offsets from the start of the span, which shows that each
    // chunk was written straight to its final place.
    for (const CodecCall& call : FakeOodle::recorded())
        ranges.emplace_back(static_cast<const char*>(call.raw) - static_cast<const char*>(span.data), call.rawLength);
    // Workers may start the chunks in any order, so the ranges are sorted before they are
    // compared.
    std::sort(ranges.begin(), ranges.end());
    const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {
        {0, 262144}, {262144, 262144}, {524288, 262144}, {786432, 213568}};
    EXPECT_EQ(ranges, expected);

    std::string rest(10, '\0');
    // The end itself is a valid position where a read gives 0; one byte further is refused and
    // leaves the position alone.
    ASSERT_TRUE(decoder.seek(1000000));
    EXPECT_EQ(decoder.stream(rest.data(), 10), 0);
    EXPECT_FALSE(decoder.seek(1000001)); // refused, not the end of the process
    EXPECT_EQ(decoder.tell(), 1000000);
}

TEST_F(OodleChunkThreads, OneChunkOrTooManyDecodeInOneCallOnTheCaller) {
    start(3);
    const std::string file = patternBytes(100000);
    // Both cases have three workers at hand and still start no task: a single chunk has nothing to
    // share out, and a hundred are too many. The codec can take all the chunks in one call because
    // XOR works byte by byte and the lengths add up.
    const struct {
        const char* name;
        std::int32_t chunkLength;
    } cases[] = {{"one chunk", 100000}, {"100 chunks", 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded calls pile up over the cases, so only the growth counts.
        const std::size_t before = FakeOodle::recorded().size();
        pfs::OodleDecoder decoder;
        ASSERT_TRUE(
            decoder.open(accessorOf(oodleEntry(file, c.chunkLength, xorBytes)), metadata(info(3), file.size())));
        EXPECT_EQ(decoder.startedTasks(), 0u);
        const auto calls = FakeOodle::recorded();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
        // The one call covers the whole file, not the length of a chunk, in both cases.
        EXPECT_EQ(calls.back().rawLength, 100000);
        const MemorySpan span = decoder.memorySpan();
        EXPECT_EQ(std::string(static_cast<const char*>(span.data), span.size), file);
    }
}

TEST_F(OodleChunkThreads, TwoWorkersDecodeManyChunksInOneCall) {
    start(2);
    const std::string file = patternBytes(100000);
    EXPECT_EQ(decodeAll(oodleEntry(file, 1000, xorBytes), info(3), file.size()), file);
    // One recorded call for a hundred chunks means that they weren't decoded one at a time,
    // neither on the two workers nor on the caller.
    EXPECT_EQ(FakeOodle::recorded().size(), 1u);
}

TEST_F(OodleChunkThreads, AFailingChunkTaskLeavesNothingToRead) {
    start(3);
    // Four chunks of 65536 and one of 37856 make five.
    const std::string file = patternBytes(300000);
    int chunk = 0;
    const std::string stored =
        oodleEntry(file, 65536, [&](std::string_view c) { return ++chunk == 3 ? std::string("x") : xorBytes(c); });
    LogCapture log(ZQ::LogLevel::ERROR);
    pfs::OodleDecoder decoder;
    // Open succeeds although a chunk is bad, because the chunks are decoded later; the damage
    // comes out at the first read.
    ASSERT_TRUE(decoder.open(accessorOf(stored), metadata(info(3), file.size())));
    EXPECT_EQ(decoder.startedTasks(), 5u);
    std::string out(10, '\0');
    // The bytes asked for lie in chunk 0, which is good, and are still withheld: one failed chunk
    // spoils the whole entry. The message counts chunks from 0, so the third one encoded is chunk
    // 2.
    EXPECT_EQ(decoder.stream(out.data(), 10), 0);
    EXPECT_EQ(decoder.memorySpan().data, nullptr);
    EXPECT_TRUE(log.contains("Oodle entry is damaged: chunk 2 decompressed to 0 of its 65536 bytes"));
}

// The chunk queue never runs the chunks and goes: the reader decodes every chunk no task started
// itself, on its own thread, whatever became of the queue.
TEST_F(OodleChunkThreads, ChunksNoTaskStartedAreDecodedByTheReader) {
    queue_ = std::make_unique<Concurrency::TaskQueue>("chunk test queue", 3, 128); // never started
    pfs::OodleDecoder::setChunkQueue(queue_->link());
    const std::string file = patternBytes(300000);
    pfs::OodleDecoder decoder;
    ASSERT_TRUE(decoder.open(accessorOf(oodleEntry(file, 65536, xorBytes)), metadata(info(3), file.size())));
    // The tasks are accepted even though no worker will take them, so the count tells what was
    // handed over and not what has run.
    EXPECT_EQ(decoder.startedTasks(), 5u);
    pfs::OodleDecoder::setChunkQueue(nullptr);
    // The queue is destroyed before the read, so the decoder may rely on neither the queue nor its
    // tasks from here on.
    queue_.reset();
    const MemorySpan span = decoder.memorySpan();
    EXPECT_EQ(std::string(static_cast<const char*>(span.data), span.size), file);
    const auto calls = FakeOodle::recorded();
    // Five calls, one for each chunk: the reader goes on chunk by chunk and doesn't start over
    // with a single call for the whole entry.
    ASSERT_EQ(calls.size(), 5u);
    for (const CodecCall& call : calls)
        EXPECT_EQ(call.thread, std::this_thread::get_id());
}

// A reader that is a worker of another queue (a "main loop" one) reads an entry whose chunk tasks
// are queued behind tasks that wait for that very reader: it decodes the chunks itself and never
// waits for the chunk queue, so neither side waits for the other.
TEST_F(OodleChunkThreads, AReaderOtherWorkersWaitForDecodesTheChunksThemselves) {
    start(3);
    // Used by the test thread, the three blocking tasks and the reader. The counters are atomic
    // because several workers change them; decoded is read only after the reader's task has been
    // waited for.
    struct Shared {
        pfs::OodleDecoder decoder;
        std::string decoded;
        core::concurrency::Event readerDone;
        std::atomic<int> blocking{0};
        std::atomic<int> gaveUp{0};
    } shared;
    // Every worker of the chunk queue waits for the reader.
    for (std::uint32_t i = 0; i != queue_->threadCount(); ++i)
        queue_->finishCreateTask(queue_->beginCreateTask(
            [](Concurrency::TaskContext& context) {
                auto& s = *static_cast<Shared*>(context.userData);
                s.blocking.fetch_add(1);
                // The wait has a limit, so if the reader did wait for the chunk queue, the tasks
                // would give up and be counted instead of hanging the test.
                if (!s.readerDone.wait(10000))
                    s.gaveUp.fetch_add(1);
            },
            &shared, false));
    // The entry may be opened only once all three workers are held; a free one could decode the
    // chunks and hide the case under test.
    ASSERT_TRUE(meshfold::testing::eventually([&] { return shared.blocking.load() == 3; }, 10000));
    const std::string file = patternBytes(300000);
    ASSERT_TRUE(shared.decoder.open(accessorOf(oodleEntry(file, 65536, xorBytes)), metadata(info(3), file.size())));
    ASSERT_EQ(shared.decoder.startedTasks(), 5u); // queued behind the waiting workers
    Concurrency::TaskQueue mainLoop("main loop test queue", 1, 8);
    mainLoop.start();
    Concurrency::Task* reader = mainLoop.beginCreateTask(
        [](Concurrency::TaskContext& context) {
            auto& s = *static_cast<Shared*>(context.userData);
            const MemorySpan span = s.decoder.memorySpan();
            s.decoded.assign(static_cast<const char*>(span.data), span.size);
            // Notified after the bytes have been copied, so the workers are released only when the
            // reader has finished without their help.
            s.readerDone.notify();
        },
        &shared, true);
    mainLoop.finishCreateTask(reader);
    EXPECT_TRUE(mainLoop.wait(reader, 60000));
    // Zero proves the order: had the reader needed a chunk worker, the tasks would have run out of
    // time first.
    EXPECT_EQ(shared.gaveUp.load(), 0);
    EXPECT_EQ(shared.decoded, file);
    mainLoop.stop(false);
}

// The task manager stops and starts again between the open of an entry and its read, on another
// thread: the chunk tasks went with their queue's link, and the reader decodes what they left.
TEST(OodleChunkThreadsOfTheTaskManager, ARestartBetweenOpenAndReadLeavesTheChunksToTheReader) {
    FakeOodle codec;
    Concurrency::initTaskManager(true);
    const std::string file = patternBytes(300000);
    pfs::OodleDecoder decoder;
    ASSERT_TRUE(decoder.open(accessorOf(oodleEntry(file, 65536, xorBytes)), metadata(info(3), file.size())));
    // The restart happens on another thread, so the decoder on this one gets no notice. The
    // manager is running again at the read, but the new queue knows none of the old tasks.
    std::thread([] {
        Concurrency::finiTaskManager();
        Concurrency::initTaskManager(true);
    }).join();
    const MemorySpan span = decoder.memorySpan();
    // The content alone is checked, since some chunks may have been decoded before the old manager
    // stopped and the rest by the reader.
    EXPECT_EQ(std::string(static_cast<const char*>(span.data), span.size), file);
    Concurrency::finiTaskManager();
}

// Bytes that deflate barely shrinks, so that every block but the last goes to the inflate queue.
std::string noisyFile(std::size_t blocks) {
    std::string file(blocks * 65536, '\0');
    std::uint32_t state = 81;
    // A linear congruential sequence from a fixed seed, so the file is the same in each run. The
    // shift keeps the top four bits, which gives one of the sixteen letters a to p; the unsigned
    // arithmetic wraps by definition.
    for (char& c : file)
        c = static_cast<char>('a' + ((state = state * 1664525u + 1013904223u) >> 28));
    return file;
}

// The one worker of the inflate queue is held while an entry of 128 blocks is decoded, and the
// queue closes while the reader may wait: the reader inflates every block no task started itself
// and never frees what a task still inflates into; a task that runs afterwards finds its block
// taken.
TEST(BlockDecoderThreads, BlocksNoTaskStartedAreInflatedByTheReader) {
    Concurrency::TaskQueue queue("inflate test queue", 1, 256);
    queue.start();
    pfs::BlockDecoder::setInflateQueue(queue.link());
    struct Reset {
        // Runs on each way out, also when an ASSERT returns early, and before the queue declared
        // above it is destroyed, so the decoder isn't left with a link to a dead queue.
        ~Reset() { pfs::BlockDecoder::setInflateQueue(nullptr); }
    } reset;
    core::concurrency::Event held, release;
    struct Gate {
        core::concurrency::Event* held;
        core::concurrency::Event* release;
    } gate{&held, &release};
    // This task takes the only worker and keeps it until release is notified or the limit is
    // reached.
    queue.finishCreateTask(queue.beginCreateTask(
        [](Concurrency::TaskContext& context) {
            auto& g = *static_cast<Gate*>(context.userData);
            g.held->notify();
            g.release->wait(10000);
        },
        &gate, false));
    // Without this wait the block tasks could get to the worker before the gate does.
    ASSERT_TRUE(held.wait(10000));
    const std::string file = noisyFile(128);
    const std::string stored = blockEntry(file, {1}).bytes;
    std::atomic<bool> done{false};
    std::string decoded = "not yet";
    std::thread reader([&] {
        // Written before done is set, and read by the test only after the join, so the plain
        // string needs no lock.
        decoded = decodeAll(stored, info(2), file.size());
        done = true;
    });
    // A reader that waits for the held queue (it should not) is released by its closing.
    ASSERT_TRUE(meshfold::testing::eventually([&] { return done.load() || queue.waiterCount() != 0; }, 10000));
    queue.releaseWaiters();
    reader.join();
    // Released only after the reader has finished, so block tasks still queued run late, against
    // blocks that are already inflated.
    release.notify();
    queue.stop(false);
    EXPECT_EQ(decoded, file);
}

TEST(PackDecoder, OodleEntriesFailWithoutTheKit) {
    // Holds only while no decompressor is installed, so this test must not create a FakeOodle.
    ASSERT_FALSE(platform::oodle::isAvailable());
    const std::string file = patternBytes(1000);
    LogCapture log(ZQ::LogLevel::ERROR);
    EXPECT_EQ(decodeAll(oodleEntry(file, 1000, xorBytes), info(3), file.size()), "");
    EXPECT_EQ(log.text(), "ERROR: [Other] Oodle entry of 1000 bytes can't be decoded: no Oodle kit is available on "
                          "this platform\n");
}

// Readers that are themselves workers of the chunk queue decode on their own thread: were they
// to wait for chunk tasks, with every worker such a reader, no worker would be left to run them.
TEST_F(OodleChunkThreads, ReadersOnEveryWorkerOfTheChunkQueueDecodeThemselves) {
    start(3);
    const std::string file = patternBytes(300000);
    const std::string stored = oodleEntry(file, 65536, xorBytes);
    struct Reader {
        const std::string* stored;
        std::size_t size;
        std::string decoded;
        // Starts at 99, which no run gives, so a reader that never ran or failed to open can't
        // pass for one that started no tasks.
        std::uint32_t startedTasks = 99;
    };
    // Made at full size before the tasks take pointers to its elements; growing it later would
    // leave them dangling.
    std::vector<Reader> readers(3, Reader{&stored, file.size(), {}, 99});
    std::vector<Concurrency::Task*> tasks;
    for (Reader& reader : readers) {
        tasks.push_back(queue_->beginCreateTask(
            [](Concurrency::TaskContext& context) {
                auto& r = *static_cast<Reader*>(context.userData);
                pfs::OodleDecoder decoder;
                if (!decoder.open(accessorOf(*r.stored), metadata(info(3), r.size)))
                    return;
                // Zero is expected, although five chunks and three workers would otherwise start
                // tasks: open sees that it runs on a worker of the chunk queue itself.
                r.startedTasks = decoder.startedTasks();
                const MemorySpan span = decoder.memorySpan();
                r.decoded.assign(static_cast<const char*>(span.data), span.size);
            },
            &reader, true));
    }
    // Released only after all three have been created, so the readers are let loose together and
    // can fill the workers.
    for (Concurrency::Task* task : tasks)
        queue_->finishCreateTask(task);
    for (Concurrency::Task* task : tasks)
        ASSERT_TRUE(queue_->wait(task, 60000));
    for (const Reader& reader : readers) {
        EXPECT_EQ(reader.startedTasks, 0u);
        EXPECT_EQ(reader.decoded, file);
    }
}

// A worker of the block tasks' queue inflates its own blocks: with one worker, waiting for them
// would wait for ever. A thread that is no worker still hands its blocks to the queue.
TEST(BlockDecoderThreads, AWorkerOfTheInflateQueueInflatesItsOwnBlocks) {
    Concurrency::TaskQueue queue("inflate test queue", 1, 64);
    queue.start();
    pfs::BlockDecoder::setInflateQueue(queue.link());
    struct Reset {
        ~Reset() { pfs::BlockDecoder::setInflateQueue(nullptr); }
    } reset;
    // Eight full blocks and one of 100 bytes, nine in all, so there is work that could go to the
    // queue.
    const std::string file = patternBytes(8 * 65536 + 100);
    struct Reader {
        std::string stored;
        std::size_t size;
        std::string decoded;
        std::string streamed;
    } reader{blockEntry(file, {1}).bytes, file.size(), {}, {}};
    // Captures nothing, so the same function serves as a task and as the plain call further down.
    // It covers both the whole decode and the streamer.
    auto read = [](Concurrency::TaskContext& context) {
        auto& r = *static_cast<Reader*>(context.userData);
        r.decoded = decodeAll(r.stored, info(2), r.size);
        const SmartPointer<IFileStreamer> streamer =
            pfs::PFSFileStreamer::create(accessorOf(r.stored), metadata(info(2), r.size));
        if (streamer)
            r.streamed = readAll(*streamer, 3 * 65536 + 7);
    };
    Concurrency::Task* task = queue.beginCreateTask(read, &reader, true);
    queue.finishCreateTask(task);
    // With one worker, a reader waiting for its own block tasks would never finish, and this wait
    // would run into its limit.
    ASSERT_TRUE(queue.wait(task, 60000));
    EXPECT_EQ(reader.decoded, file);
    EXPECT_EQ(reader.streamed, file);

    Concurrency::TaskContext here{Concurrency::RunningGraph(), 0, &reader};
    // Emptied, so that the second round can't pass on the results of the first.
    reader.decoded.clear();
    reader.streamed.clear();
    // The same work on the test thread, which is no worker of the queue.
    read(here);
    EXPECT_EQ(reader.decoded, file);
    EXPECT_EQ(reader.streamed, file);
    queue.stop(false);
}

TEST(PackDecoder, EntriesOfAPackageDecodeThroughItsAccessors) {
    using meshfold::testing::PackageWriter;
    using meshfold::testing::PackIndexWriter;
    FakeOodle codec;
    meshfold::testing::TempDir dir;
    // 150000 bytes are three blocks or chunks of 65536, the last one of 18928 bytes.
    const std::string file = patternBytes(150000);
    const struct {
        const char* path;
        std::uint64_t compressionInfo;
        std::string stored;
    } entries[] = {
        {"stored.bin", info(0), file},
        {"oodle.bin", info(3), oodleEntry(file, 65536, xorBytes)},
        {"blocks.bin", info(2), blockEntry(file, {1, 0}).bytes},
        {"zero.bin", info(1, 0), zeroLevelEntry(file)},
    };
    PackIndexWriter index(pack_fixture::hashes());
    index.addVolume("maps_0001.pkg");
    PackageWriter package;
    package.add("x"); // the entries start off the mapping granularity
    // add returns where the entry landed in the package, and the index stores that offset, so the
    // package must be filled in the same pass.
    for (const auto& e : entries)
        index.addFile(e.path, index.volumes[0].id, package.add(e.stored), std::uint32_t(e.stored.size()),
                      e.compressionInfo, 0, std::int64_t(file.size()));
    package.writeFile(dir.join("maps_0001.pkg"));
    index.writeFile(dir.join("maps.idx"));
    pfs::PackFileSystemIndexImpl loaded;
    ASSERT_EQ(loaded.load(pack_fixture::wide(dir.join("maps.idx"))), pfs::PackageIndexStatus::LOADED);
    pfs::PackInfoManager registry(&loaded, 0, ".");
    ASSERT_TRUE(registry.init());
    // Built on both the index and the registry, which therefore have to outlive it; the order of
    // declaration sees to that.
    pfs::details::PackFileAccessorsManager accessors(&loaded, &registry, false);

    for (const auto& e : entries) {
        SCOPED_TRACE(e.path);
        pfs::FileMetaData meta;
        // The size and compression info come from the loaded index here, not from the test, so the
        // whole chain from the written index to the decoder is covered.
        ASSERT_TRUE(loaded.getFileMetaData(e.path, meta));
        pfs::Decoder decoder;
        SmartPointer<BinaryBlock> block;
        decoder.decode(block, accessors.getReadAccessor(e.path), meta);
        ASSERT_TRUE(block);
        EXPECT_EQ(std::string(block->data(), std::size_t(block->len())), file);
        const SmartPointer<IFileStreamer> streamer =
            pfs::PFSFileStreamer::create(accessors.getReadAccessor(e.path), meta);
        ASSERT_TRUE(streamer);
        // Reads from 70000 to 140000, over the boundary at 131072, so the block and Oodle entries
        // have to join two pieces.
        EXPECT_EQ(readAt(*streamer, 70000, 70000), file.substr(70000, 70000));
    }
}

// ---- the streamer ------------------------------------------------------------------------------

TEST(PackFileStreamer, BoundsOfAStoredEntry) {
    const std::string file = "0123456789";
    const SmartPointer<MemoryRawAccessor> accessor = accessorOf(file);
    const SmartPointer<IFileStreamer> streamer = pfs::PFSFileStreamer::create(accessor, metadata(info(0), 10));
    ASSERT_TRUE(streamer);
    EXPECT_TRUE(streamer->isInMemory());
    // The same address as the accessor's own bytes: a stored entry is handed out in place, without
    // a copy.
    EXPECT_EQ(streamer->memorySpan().data, accessor->data());
    EXPECT_EQ(streamer->memorySpan().size, 10u);

    enum Op { SET, SKIP, READ };
    // The steps build on each other, each starting where the last one ended. From position 4,
    // skipping 7 would reach 11 and is refused, while skipping 6 reaches the end at 10. Skipping
    // back by 1 at position 0 succeeds and stays at 0.
    const struct {
        Op op;
        std::int64_t value;
        std::uint64_t result; // bool for moves, the count for reads
        std::uint64_t remaining;
    } steps[] = {
        {READ, 3, 3, 7},    {SET, 11, false, 7},                         // beyond the end: refused, position kept
        {SET, 10, true, 0}, {READ, 5, 0, 0},                             // exactly the end
        {SET, 4, true, 6},  {SKIP, 7, false, 6},                         // one past the end
        {SKIP, 6, true, 0}, {SKIP, -10, true, 10}, {SKIP, -1, true, 10}, // back to (and not before) the start
        {READ, 4, 4, 6},    {READ, 100, 6, 0},
    };
    // As large as the biggest read asked for, so even a streamer that ignored the end of the file
    // would stay inside it.
    std::string buffer(100, '\0');
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << s.op << " " << s.value);
        if (s.op == SET)
            EXPECT_EQ(streamer->setOffset(static_cast<std::uint64_t>(s.value)), bool(s.result));
        else if (s.op == SKIP)
            EXPECT_EQ(streamer->skip(s.value), bool(s.result));
        else
            EXPECT_EQ(streamer->read(static_cast<std::uint64_t>(s.value), buffer.data()), s.result);
        EXPECT_EQ(streamer->remaining(), s.remaining);
    }
}

// The index declares 1000 bytes while the entry holds 1004, and the declared size decides.
TEST(PackFileStreamer, StoredBytesBeyondTheFileAreNotStreamed) {
    const std::string file = patternBytes(1000);
    const struct {
        const char* name;
        std::uint64_t compressionInfo;
        std::string stored;
    } cases[] = {
        {"stored", info(0), file + "tail"},
        {"deflated", info(1, 6), deflateRaw(file + "tail")},
        {"zero-level", info(1, 0), zeroLevelEntry(file + "tail")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SmartPointer<IFileStreamer> streamer =
            pfs::PFSFileStreamer::create(accessorOf(c.stored), metadata(c.compressionInfo, file.size()));
        ASSERT_TRUE(streamer);
        // Pieces of 300 give three full reads, one of 100 and then 0; the last full-sized request
        // must not run on into the four extra bytes.
        EXPECT_EQ(readAll(*streamer, 300), file);
        EXPECT_EQ(streamer->remaining(), 0u);
    }
}

TEST(PackFileStreamer, AnEmptyEntryStreamsNothing) {
    // No stored bytes at all, not even the header or seek table that the block and Oodle forms
    // otherwise need, so a size of 0 has to be settled before those are read.
    for (const std::uint64_t compression : {info(0), info(1, 0), info(2), info(3)}) {
        const SmartPointer<IFileStreamer> streamer =
            pfs::PFSFileStreamer::create(accessorOf(""), metadata(compression, 0));
        ASSERT_TRUE(streamer);
        char byte = 0;
        EXPECT_EQ(streamer->size(), 0u);
        EXPECT_EQ(streamer->read(1, &byte), 0u);
        EXPECT_EQ(streamer->remaining(), 0u);
        // Position 0 is both the start and the end of an empty entry, so it is the one position
        // allowed.
        EXPECT_TRUE(streamer->setOffset(0));
        EXPECT_FALSE(streamer->setOffset(1));
        EXPECT_FALSE(streamer->skip(1));
    }
}

} // namespace

// Entries opened on a thread that is no worker are read by tasks that hold every worker of the
// chunk queue, so their chunk tasks queue behind the readers: whether a reader may wait is
// decided when it reads, and each reader decodes the chunks no task has started itself, on every
// road a reader waits by (a destroyed decoder waits too).
TEST_F(OodleChunkThreads, EntriesOpenedOnAnotherThreadAreReadOnEveryWorker) {
    constexpr std::uint32_t kWorkers = 3; // the fewest that take chunk tasks
    const std::string file = patternBytes(300000);
    const std::string stored = oodleEntry(file, 65536, xorBytes);
    using Read = std::string (*)(pfs::OodleDecoder&);
    const struct {
        const char* name;
        Read read;
        bool readsTheFile;
    } roads[] = {
        {"stream",
         [](pfs::OodleDecoder& d) {
             std::string out(300000, '\0');
             // A negative result is raised to 0 first; cast to size_t it would turn into a huge
             // length.
             out.resize(static_cast<std::size_t>(std::max<std::int64_t>(d.stream(out.data(), 300000), 0)));
             return out;
         },
         true},
        {"memorySpan",
         [](pfs::OodleDecoder& d) {
             const MemorySpan span = d.memorySpan();
             return std::string(static_cast<const char*>(span.data), span.size);
         },
         true},
        {"destroyed unread", [](pfs::OodleDecoder&) { return std::string(); }, false},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        // Each road gets a fresh queue, since the one before was stopped and dropped at the end of
        // its round.
        start(kWorkers);
        struct Reader {
            Read read;
            const std::atomic<bool>* go;
            std::atomic<int>* waiting;
            // Held by pointer so that the task can destroy the decoder on the worker, which is
            // what the last road is about.
            std::unique_ptr<pfs::OodleDecoder> decoder;
            // Tells a reader that never got to its road from one that read an empty string.
            std::string decoded = "not read";
        };
        std::atomic<bool> go{false};
        std::atomic<int> waiting{0};
        // Sized before the loop, so the addresses given to the tasks stay valid.
        std::vector<Reader> readers(kWorkers);
        std::vector<Concurrency::Task*> tasks;
        for (Reader& reader : readers) {
            reader = Reader{road.read, &go, &waiting, std::make_unique<pfs::OodleDecoder>()};
            tasks.push_back(queue_->beginCreateTask(
                [](Concurrency::TaskContext& context) {
                    auto& r = *static_cast<Reader*>(context.userData);
                    ++*r.waiting;
                    if (!meshfold::testing::eventually([&] { return r.go->load(); }, 60000))
                        return;
                    r.decoded = r.read(*r.decoder);
                    r.decoder.reset();
                },
                &reader, true));
            queue_->finishCreateTask(tasks.back());
        }
        // All three workers must be inside a reader before the entries are opened; otherwise a
        // free worker would run the chunk tasks.
        ASSERT_TRUE(meshfold::testing::eventually([&] { return waiting.load() == int(kWorkers); }, 60000));
        for (Reader& reader : readers) {
            ASSERT_TRUE(reader.decoder->open(accessorOf(stored), metadata(info(3), file.size())));
            // This thread is no worker, so open hands over all five chunks, and they line up
            // behind the readers.
            EXPECT_EQ(reader.decoder->startedTasks(), 5u);
        }
        // Set only after all the decoders are open: the readers touch theirs only once they have
        // seen this flag.
        go = true;
        bool finished = true;
        // The wait stands first in the condition, so the remaining tasks are still waited for
        // after one has failed.
        for (Concurrency::Task* task : tasks)
            finished = queue_->wait(task, 20000) && finished;
        EXPECT_TRUE(finished);
        if (!finished)
            queue_->releaseWaiters(); // lets the stuck readers go, so the queue can stop
        // Called by hand so that the queue is stopped before go, waiting and the readers go out of
        // scope, as its tasks hold pointers to them.
        TearDown();
        queue_.reset();
        for (const Reader& reader : readers)
            EXPECT_TRUE(reader.decoded == (road.readsTheFile ? file : std::string())) << reader.decoded.size();
    }
}
