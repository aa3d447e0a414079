/*
 * Pins down how a BinaryBlock gets its bytes, how long they live and how two blocks compare. Bytes
 * come from a copied buffer, from the caller writing into a fresh allocation, from a stream, or
 * from another block kept alive through an Owner. A failed allocation shows as length 0 with no
 * data and one logged error, whereas a block asked for zero bytes has data and logs nothing.
 * Comparison looks at the length before the bytes.
 */
#include "resmgr/binary_block.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "testing/log_capture.hpp"
#include "test_sections.hpp"

namespace {

using resmgr_test::blockBytes;
using resmgr_test::makeBlock;

TEST(BinaryBlock, OwningBlockCopiesItsBytes) {
    std::string source = "abcdef";
    BinaryBlockPtr block(new BinaryBlock(source.data(), 6, "Geometry"));
    source[0] = 'X';
    EXPECT_EQ(block->len(), 6);
    EXPECT_EQ(blockBytes(block), "abcdef");
    EXPECT_NE(block->cdata(), source.data());
}

TEST(BinaryBlock, OwningBlockWithoutDataLeavesBytesToTheWriter) {
    BinaryBlockPtr block(new BinaryBlock(nullptr, 5, "Indices"));
    // Stops the test if the allocation failed, because the memcpy below would then write through a
    // null pointer.
    ASSERT_TRUE(block->hasData());
    EXPECT_EQ(block->len(), 5);
    std::memcpy(block->data(), "hello", 5);
    EXPECT_EQ(blockBytes(block), "hello");
}

TEST(BinaryBlock, EmptyOwningBlockHasDataAndLogsNothing) {
    meshfold::testing::LogCapture log;
    BinaryBlockPtr block(new BinaryBlock(nullptr, 0, ""));
    EXPECT_EQ(block->len(), 0);
    EXPECT_NE(block->cdata(), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

TEST(BinaryBlock, BorrowingBlockKeepsItsOwnerAlive) {
    BinaryBlockPtr parent = makeBlock("0123456789");
    // The raw pointer adds no reference, so the counts below are exactly parent plus the child's
    // Owner: 2, then 1 once parent is cleared.
    BinaryBlock* const parentObject = parent.get();
    BinaryBlockPtr child(
        new BinaryBlock(parent->data() + 2, 3, "BinaryBlock/BinSection", BinaryBlock::Owner(parent.get())));
    EXPECT_EQ(parentObject->refCount(), 2);
    EXPECT_EQ(child->cdata(), parentObject->cdata() + 2);

    parent = BinaryBlockPtr(); // the child now holds the only reference
    EXPECT_EQ(parentObject->refCount(), 1);
    EXPECT_EQ(blockBytes(child), "234"); // the sanitizer proves the bytes are still alive
}

TEST(BinaryBlock, AllocationFailureLeavesAnEmptyBlockAndLogsAnError) {
    // About 4.6e18 bytes: positive, yet beyond what an allocation can deliver, so these rows fail
    // for another reason than the negative length.
    const int64_t absurd = std::numeric_limits<int64_t>::max() / 2;
    struct Case {
        const char* what;
        int64_t length;
        bool fromStream;
        std::string message;
    };
    const Case cases[] = {
        {"memory, absurd length", absurd, false,
         "ERROR: [ResMgr] BinaryBlock: Failed to alloc " + std::to_string(absurd) + " bytes\n"},
        {"memory, negative length", -5, false, "ERROR: [ResMgr] BinaryBlock: Failed to alloc -5 bytes\n"},
        {"stream, absurd length", absurd, true,
         "ERROR: [ResMgr] BinaryBlock: Failed to alloc " + std::to_string(absurd) + " bytes (creating from stream)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meshfold::testing::LogCapture log;
        std::istringstream stream("data");
        BinaryBlockPtr block(c.fromStream ? new BinaryBlock(stream, c.length, "")
                                          : new BinaryBlock(nullptr, c.length, ""));
        EXPECT_EQ(block->len(), 0);
        EXPECT_FALSE(block->hasData());
        // Must hold before the next line indexes the list; it also rules out a second message for
        // one failure.
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], c.message);
    }
}

TEST(BinaryBlock, StreamReadsFromItsPositionAndZeroFillsAShortfall) {
    struct Case {
        const char* what;
        std::string content;
        std::streamoff start;
        int64_t length;
        std::string expected; // the block's bytes (its length is their count)
        std::streamoff after; // the stream position after the call
    };
    const Case cases[] = {
        {"whole stream", "abcdef", 0, 6, "abcdef", 6},          {"part of the stream", "abcdef", 0, 4, "abcd", 4},
        {"from the middle", "abcdef", 2, 3, "cde", 5},          {"shortfall", "abc", 0, 8, "abc", 3},
        {"shortfall from the middle", "abcdef", 4, 8, "ef", 6}, {"nothing left", "abc", 3, 4, "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::istringstream stream(c.content);
        stream.seekg(c.start);
        BinaryBlockPtr block(new BinaryBlock(stream, c.length, ""));
        EXPECT_EQ(blockBytes(block), c.expected);
        // tellg returns -1 on a stream left at end-of-file or failed, so the shortfall rows also
        // require the constructor to leave the stream usable: asking "abc" for 8 bytes must still
        // report position 3.
        EXPECT_EQ(static_cast<std::streamoff>(stream.tellg()), c.after);
        // The allocation keeps its full size; the unread tail is zero.
        for (int64_t i = block->len(); i < c.length; ++i) {
            EXPECT_EQ(block->cdata()[i], '\0') << "at " << i;
        }
    }
}

TEST(BinaryBlock, CompareOrdersByLengthThenUnsignedBytes) {
    struct Case {
        std::string a;
        std::string b;
        int sign;
    };
    const Case cases[] = {
        {"", "", 0},         {"abc", "abc", 0},  {"zzz", "aaaa", -1}, // length first, whatever the bytes
        {"aaaa", "zzz", 1},  {"abc", "abd", -1}, {"abd", "abc", 1},
        {"\xff", "\x01", 1}, // bytes compare as unsigned values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        const int result = makeBlock(c.a)->compare(*makeBlock(c.b));
        // Reduces the result to -1, 0 or 1, so the table fixes the sign and leaves the magnitude
        // free.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(BinaryBlock, CompareOfBlocksWithoutBytes) {
    // The negative length makes the allocation fail, so this block has length 0 and no pointer. It
    // must equal itself and an empty block in both directions, with no byte read.
    BinaryBlockPtr failed(new BinaryBlock(nullptr, -1, ""));
    BinaryBlockPtr empty = makeBlock("");
    EXPECT_EQ(failed->compare(*failed), 0);
    EXPECT_EQ(failed->compare(*empty), 0);
    EXPECT_EQ(empty->compare(*failed), 0);
}

} // namespace
