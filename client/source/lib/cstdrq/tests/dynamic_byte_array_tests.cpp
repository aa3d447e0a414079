#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cstdrq/dynamic_byte_array.hpp"

namespace {

std::vector<uint8_t> bytesOf(const uint8_t* data, std::size_t size) { return {data, data + size}; }

TEST(DynamicByteArray, KeepsSmallValuesInlineAndGrowsByHalf) {
    ZQ::DynamicByteArray<64> value;
    EXPECT_TRUE(value.empty());
    EXPECT_EQ(value.capacity(), 64u);
    EXPECT_TRUE(value.isInline());

    std::vector<uint8_t> bytes(200);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    value.assign(bytes.data(), 64);
    EXPECT_TRUE(value.isInline());
    EXPECT_EQ(value.size(), 64u);

    // Growing keeps the old bytes; the capacity is the larger of the request and 1.5 times the old.
    value.resize(70);
    EXPECT_FALSE(value.isInline());
    EXPECT_EQ(value.capacity(), 96u);
    EXPECT_EQ(bytesOf(value.data(), 64), bytesOf(bytes.data(), 64));
    value.resize(200);
    EXPECT_EQ(value.capacity(), 200u);
    EXPECT_EQ(bytesOf(value.data(), 64), bytesOf(bytes.data(), 64));

    // Shrinking keeps the capacity and the bytes below the new count.
    value.assign(bytes.data(), 10);
    EXPECT_EQ(value.size(), 10u);
    EXPECT_EQ(value.capacity(), 200u);
    EXPECT_EQ(bytesOf(value.data(), 10), bytesOf(bytes.data(), 10));
    value.clear();
    EXPECT_TRUE(value.empty());
}

} // namespace
