// The binary section container: reader (visitEntries) and writer (recollect), held against each
// other and against the independent fixture writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "testing/log_capture.hpp"
#include "resmgr/bin_section.hpp"
#include "test_sections.hpp"
#include "testing/container_writer.hpp"

namespace {

using meshfold::testing::appendU32;
using meshfold::testing::ContainerLayout;
using meshfold::testing::ContainerWriter;
using resmgr_test::blockBytes;
using resmgr_test::Entries;
using resmgr_test::makeBlock;
using resmgr_test::visitAll;

std::string u32(uint32_t v) {
    std::string s;
    appendU32(s, v);
    return s;
}

// The container of children "a" (3 bytes) and "bc" (4 bytes), byte for byte.
const std::string kGoldenAbc = [] {
    const std::string z16(16, '\0');
    // The sizes add up to the 72 bytes the test asserts: 4 of magic, 8 of padded data, two records
    // of 4 + 16 + 4 + 4 = 28 bytes, and the closing length 56, which counts the two records but
    // not itself.
    return u32(0x42A14E65) + "xyz" + std::string(1, '\0') + "wxyz" + //
           u32(3) + z16 + u32(1) + "a" + std::string(3, '\0') +      //
           u32(4) + z16 + u32(2) + "bc" + std::string(2, '\0') + u32(56);
}();

DataSectionPtr sectionWithChildren(const Entries& entries) {
    DataSectionPtr section(new BinSection("root", BinaryBlockPtr()));
    section->delChildren();
    for (const auto& [name, bytes] : entries) {
        section->newSection(name)->setBinary(makeBlock(bytes));
    }
    return section;
}

TEST(BinSectionContainer, WritesTheGoldenContainerAndReadsItBack) {
    ASSERT_EQ(kGoldenAbc.size(), 72u);
    const Entries entries = {{"a", "xyz"}, {"bc", "wxyz"}};

    DataSectionPtr section = sectionWithChildren(entries);
    BinaryBlockPtr written = static_cast<BinSection*>(section.get())->recollect();
    EXPECT_EQ(blockBytes(written), kGoldenAbc);
    // Ties the fixture writer to the same hand-spelled bytes. The tests below build their input
    // with it, so its standard layout has to be right on its own, not just agree with the reader.
    EXPECT_EQ(ContainerWriter().add("a", "xyz").add("bc", "wxyz").bytes(), kGoldenAbc);

    const auto read = visitAll(written);
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.entries, entries);
}

TEST(BinSectionContainer, ReadsEveryLayoutTheReaderAccepts) {
    // Empty names, empty data, repeated names and zero bytes must all come through as they are.
    // The explicit length 3 keeps the string from ending at its leading zero byte. The nested
    // container comes back as plain bytes, because a visit doesn't descend into entries.
    const Entries sets[] = {
        {{"only", "x"}},
        {{"", ""}, {"empty name and data", ""}, {"", "data without a name"}},
        {{"dup", "1"}, {"dup", "22"}, {"dup", "333"}, {"odd", "4444"}, {"x", std::string("\0\xff\x80", 3)}},
        {{"name", "box"}, {"nested", ContainerWriter().add("inner", "bytes").bytes()}},
    };
    for (ContainerLayout layout :
         {ContainerLayout::Standard, ContainerLayout::NoMagicShortRecords, ContainerLayout::NoMagicLongRecords}) {
        for (const Entries& entries : sets) {
            SCOPED_TRACE(::testing::Message()
                         << "layout " << static_cast<int>(layout) << ", first entry '" << entries[0].first << "'");
            ContainerWriter writer(layout);
            for (const auto& [name, bytes] : entries) {
                writer.add(name, bytes);
            }
            const auto read = visitAll(makeBlock(writer.bytes()));
            EXPECT_TRUE(read.ok);
            EXPECT_EQ(read.entries, entries);
        }
    }
}

TEST(BinSectionContainer, OddAndMalformedBlocks) {
    const std::string z16(16, '\0');
    const std::string magic = u32(0x42A14E65);
    // `entries` is compared even when `ok` is false, since a visit that fails partway has already
    // handed out the entries before the fault.
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        Entries entries;
    };
    // The last four bytes give the index length n, and the index starts at size - 4 - n. Lengths 1
    // and 7 are accepted with no entries: a short record takes at least 8 bytes, two lengths and
    // an empty name. In the unpadded case "abc" ends at offset 3, exactly where the index begins
    // (16 - 4 - 9); a data length of 4 there overlaps it and fails. With the magic, n = 12 in a
    // 16-byte block puts the index at 0, over the magic, and fails.
    const Case cases[] = {
        {"11 bytes", std::string(7, '\0') + u32(3), false, {}},
        {"12 bytes, one short record of nothing", u32(0) + u32(0) + u32(8), true, {{"", ""}}},
        {"index length 0", std::string(12, '\0') + u32(0), false, {}},
        {"index length 1", std::string(12, '\0') + u32(1), true, {}},
        {"index length 7", std::string(12, '\0') + u32(7), true, {}},
        {"negative index length", std::string(12, '\0') + u32(0xFFFFFFF8), false, {}},
        {"index longer than the block", std::string(12, '\0') + u32(64), false, {}},
        {"index reaching into the magic", magic + std::string(8, '\0') + u32(12), false, {}},
        {"without the magic, bit 31 marks a long record",
         "abcd" + u32(0x80000004) + z16 + u32(2) + "nm" + u32(26),
         true,
         {{"nm", "abcd"}}},
        {"with the magic, bit 31 is cleared",
         magic + "abcd" + u32(0x80000004) + z16 + u32(2) + "nm" + std::string(2, '\0') + u32(28),
         true,
         {{"nm", "abcd"}}},
        {"padded data would reach the index, the data itself ends at it",
         "abc" + u32(3) + u32(1) + "x" + u32(9),
         true,
         {{"x", "abc"}}},
        {"data running into the index", "abc" + u32(4) + u32(1) + "x" + u32(9), false, {}},
        {"name running past the index", "abcd" + u32(4) + u32(9) + "x" + u32(9), false, {}},
        {"absurd data length", "abcd" + u32(0x7FFFFFFF) + u32(1) + "x" + u32(9), false, {}},
        {"data length one past the limit", "abcd" + u32(0x10100001) + u32(1) + "x" + u32(9), false, {}},
        {"absurd name length", "abcd" + u32(4) + u32(0xFFFFFFFF) + "x" + u32(9), false, {}},
        {"an entry before a fault stays visited",
         "abcd" + u32(4) + u32(1) + "x" + u32(0x7FFFFFFF) + u32(1) + "y" + u32(18),
         false,
         {{"x", "abcd"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = visitAll(makeBlock(c.bytes));
        EXPECT_EQ(read.ok, c.ok);
        EXPECT_EQ(read.entries, c.entries);
    }
    EXPECT_FALSE(visitAll(BinaryBlockPtr()).ok);
}

// 4096 bytes is the longest name accepted. One byte more fails the read and the entry is not
// visited, though the container is otherwise well formed.
TEST(BinSectionContainer, NameLengthLimit) {
    for (size_t length : {size_t{4096}, size_t{4097}}) {
        SCOPED_TRACE(length);
        const std::string name(length, 'n');
        const auto read = visitAll(makeBlock(ContainerWriter().add(name, "data").bytes()));
        EXPECT_EQ(read.ok, length == 4096);
        EXPECT_EQ(read.entries.size(), length == 4096 ? 1u : 0u);
    }
}

TEST(BinSectionContainer, DataLengthAtTheLimitIsAccepted) {
    // A container whose one entry is exactly the limit long. Only the magic and the index are
    // written: the reader never touches entry bytes, so the rest stays untouched memory.
    const uint32_t limit = 0x10100000;
    const std::string index = u32(limit) + std::string(16, '\0') + u32(1) + "e" + std::string(3, '\0');
    // The limit is a multiple of four, so the data needs no padding and the index starts at 4 +
    // limit. The index takes 4 + 16 + 4 + 4 = 28 bytes, and the last 4 bytes hold that length.
    const int64_t size = 4 + limit + static_cast<int64_t>(index.size()) + 4;
    BinaryBlockPtr block(new BinaryBlock(nullptr, size, "test"));
    ASSERT_TRUE(block->hasData());
    std::memcpy(block->data(), u32(0x42A14E65).data(), 4);
    std::memcpy(block->data() + 4 + limit, (index + u32(static_cast<uint32_t>(index.size()))).data(), index.size() + 4);

    size_t visited = 0;
    EXPECT_TRUE(BinSection::visitEntries(block, [&](std::string_view name, std::span<char> bytes) {
        ++visited;
        EXPECT_EQ(name, "e");
        EXPECT_EQ(bytes.size(), limit);
        // The view points into the block right after the magic: callers get the block's own bytes,
        // not a copy, and must not use them once the block is gone.
        EXPECT_EQ(bytes.data(), block->data() + 4);
    }));
    EXPECT_EQ(visited, 1u);
}

// Reads `bytes` from an owning block of exactly their length, so the sanitizer sees any read
// past them, and checks every visited view lies inside the block.
bool visitStaysInside(const std::string& bytes) {
    BinaryBlockPtr block = makeBlock(bytes);
    const char* begin = block->cdata();
    const char* end = begin + block->len();
    bool inside = true;
    // The visit's result doesn't matter here: damaged bytes may be refused or may still read as
    // some container. A view that stops exactly at `end` counts as inside, which also admits an
    // empty one there.
    BinSection::visitEntries(block, [&](std::string_view name, std::span<char> data) {
        inside = inside && name.data() >= begin && name.data() + name.size() <= end;
        inside = inside && data.data() >= begin && data.data() + data.size() <= end;
    });
    return inside;
}

TEST(BinSectionContainer, EveryTruncationStaysInsideItsBytes) {
    for (ContainerLayout layout :
         {ContainerLayout::Standard, ContainerLayout::NoMagicShortRecords, ContainerLayout::NoMagicLongRecords}) {
        const std::string full =
            ContainerWriter(layout).add("vertices", "0123456789").add("i", "ab").add("", "").add("xyz", "q").bytes();
        ASSERT_TRUE(visitAll(makeBlock(full)).ok);
        // A cut makes other bytes the last four, so data or record fields get read as the index
        // length. The loop stops short of the full length, which the assertion above has already
        // read.
        for (size_t length = 0; length < full.size(); ++length) {
            SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << ", length " << length);
            EXPECT_TRUE(visitStaysInside(full.substr(0, length)));
        }
    }
}

TEST(BinSectionContainer, RandomlyDamagedContainersStayInsideTheirBytes) {
    // The seed is fixed, so the same build damages the containers the same way on each run, and
    // the round number in a failure message leads back to its bytes.
    std::mt19937 random(20240611);
    const std::string base[] = {
        ContainerWriter().add("a", "xyz").add("bc", "wxyz").bytes(),
        ContainerWriter(ContainerLayout::NoMagicShortRecords).add("n", "12345").add("m", "").bytes(),
        ContainerWriter(ContainerLayout::NoMagicLongRecords).add("long", "abcdefgh").bytes(),
    };
    for (int round = 0; round < 20000; ++round) {
        std::string bytes = base[round % 3];
        const int damage = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < damage; ++i) {
            const size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0:
                bytes[at] = static_cast<char>(random());
                break;
            case 1:
                bytes.resize(at);
                break;
            default:
                // The last offset with room for four bytes is size - 4, hence the modulus size -
                // 3: for 12 bytes, offsets 0 to 8.
                meshfold::testing::putU32(bytes, bytes.size() >= 4 ? (random() % (bytes.size() - 3)) : 0,
                                          static_cast<uint32_t>(random()));
                break;
            }
            // A cut can leave zero bytes, and the next turn's `random() % bytes.size()` would then
            // divide by zero. What is left is still read below.
            if (bytes.size() < 4) {
                break;
            }
        }
        ASSERT_TRUE(visitStaysInside(bytes)) << "round " << round;
    }
}

TEST(BinSectionContainer, WriterRefusesWhatTheReaderWouldRefuse) {
    struct Case {
        const char* what;
        std::string name;
        int64_t valueLength;
        std::string message;
    };
    // Both cases are one past a limit: 0x10100001 is 269484033, and the 4097-byte name comes with
    // a value of just 1 byte, so only the name can be the cause.
    const Case cases[] = {
        {"value past the limit", "big", 0x10100001,
         "ERROR: [ResMgr] BinSection: Can't write section 'big': its value of 269484033 bytes exceeds the "
         "limit of 269484032 bytes.\n"},
        {"name past the limit", std::string(4097, 'n'), 1,
         "ERROR: [ResMgr] BinSection: Can't write a section whose name of 4097 bytes exceeds the limit of "
         "4096 bytes.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataSectionPtr section = sectionWithChildren({{"first", "kept"}});
        // The writer refuses on the length alone, before it reads a byte, so a block that claims
        // the length over a few real bytes stands in for a huge value.
        BinaryBlockPtr owner = makeBlock("tiny");
        section->newSection(c.name)->setBinary(
            BinaryBlockPtr(new BinaryBlock(owner->data(), c.valueLength, "test", BinaryBlock::Owner(owner.get()))));

        meshfold::testing::LogCapture log;
        EXPECT_FALSE(static_cast<BinSection*>(section.get())->recollect());
        EXPECT_FALSE(section->asBinary());
        // recollect() and asBinary() each try to write and each log the refusal once, so the same
        // message is expected twice.
        EXPECT_EQ(log.lines(), std::vector<std::string>(2, c.message));
        EXPECT_EQ(section->countChildren(), 2u); // nothing lost
    }
}

// A child whose block is null keeps its place and name with a data length of 0; once read back, it
// can't be told from a child with an empty block.
TEST(BinSectionContainer, ChildWithoutValueIsWrittenAsAnEmptyEntry) {
    DataSectionPtr section = sectionWithChildren({{"a", "xyz"}});
    section->newSection("none")->setBinary(BinaryBlockPtr());
    const auto read = visitAll(section->asBinary());
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.entries, (Entries{{"a", "xyz"}, {"none", ""}}));
}

} // namespace
