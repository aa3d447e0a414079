/*
 * Checks that XJ::ByteReader decodes little-endian values and text from a fixed byte array, and
 * that requests beyond its end fail without moving the position or changing the output.
 */
#include "xj/byte_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>

namespace {

// Bytes 0 to 7 hold their index plus one, so a decoded number shows which bytes it came from.
constexpr unsigned char kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a', 'b', 'c'};

TEST(ByteReader, ReadsLittleEndianValuesInOrder) {
    XJ::ByteReader in(kBytes, sizeof(kBytes));
    std::uint16_t a = 0;
    std::uint32_t b = 0;
    std::string_view text;
    ASSERT_TRUE(in.read(a));
    ASSERT_TRUE(in.read(b));
    EXPECT_EQ(a, 0x0201u);
    EXPECT_EQ(b, 0x06050403u);
    EXPECT_EQ(in.position(), 6u);
    // Steps over bytes 6 and 7 to reach the letters at offset 8.
    ASSERT_TRUE(in.skip(2));
    ASSERT_TRUE(in.readText(3, text));
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(in.remaining(), 0u);

    std::uint64_t at = 0;
    // Takes an absolute offset, so it works even though the sequential reads have used up all the
    // bytes.
    ASSERT_TRUE(in.readAt(0, at));
    EXPECT_EQ(at, 0x0807060504030201u);
    EXPECT_EQ(XJ::loadLittleEndian<std::uint32_t>(kBytes + 1), 0x05040302u);
    unsigned char out[4] = {};
    XJ::storeLittleEndian<std::uint32_t>(out, 0x04030201u);
    EXPECT_EQ(std::basic_string_view<unsigned char>(out, 4), std::basic_string_view<unsigned char>(kBytes, 4));
}

// A read that does not fit fails, reads nothing and does not move, whatever the numbers.
TEST(ByteReader, NothingOutsideTheBytesIsEverRead) {
    constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
    XJ::ByteReader in(kBytes, sizeof(kBytes));
    // Leaves two bytes, too few for each of the three requests below.
    ASSERT_TRUE(in.seek(9));
    std::uint32_t value = 0xAAAAAAAAu;
    std::string_view text;
    EXPECT_FALSE(in.read(value));
    EXPECT_EQ(value, 0xAAAAAAAAu);
    EXPECT_FALSE(in.readText(3, text));
    EXPECT_FALSE(in.skip(3));
    EXPECT_EQ(in.position(), 9u);
    EXPECT_FALSE(in.seek(12));
    // The end itself is a valid position; only 12 is outside.
    EXPECT_TRUE(in.seek(11));

    // The large numbers catch a check that adds offset and count: kHuge - 2 plus 4 wraps round to
    // 1, which would seem to fit.
    const struct {
        std::size_t offset;
        std::size_t count;
        bool fits;
    } cases[] = {{0, 11, true},     {11, 0, true},     {8, 3, true},          {8, 4, false},        {12, 0, false},
                 {1, kHuge, false}, {kHuge, 1, false}, {kHuge, kHuge, false}, {kHuge - 2, 4, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(in.fits(c.offset, c.count), c.fits) << c.offset << "+" << c.count;
        EXPECT_EQ(in.bytesAt(c.offset, c.count) != nullptr, c.fits) << c.offset << "+" << c.count;
    }
    EXPECT_FALSE(in.readAt(kHuge - 1, value));
    EXPECT_FALSE(in.readAt(8, value));

    // A null pointer makes the reader empty, whatever length is given.
    XJ::ByteReader none(nullptr, 100);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.readAt(0, value));
}

} // namespace
