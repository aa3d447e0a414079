/*
 * Checks small containers and helpers at the edges of their ranges: first the values they give for
 * accepted input, then the inputs that must end the process. The last test runs a table of actions
 * as death tests and matches the text of the broken check, so rewording a check in those headers
 * means changing the table too.
 */
#include "red/core/result.hpp"
#include "red/data/array_range.hpp"
#include "red/data/bitset.hpp"
#include "red/data/copy_vector_prototype.hpp"
#include "red/data/error_code.hpp"
#include "testing/fatal_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {
TEST(Bitset, TestsAndFlipsSingleBits) {
    red::data::Bitset<64> bits;
    bits.flip(0);
    bits.flip(63);
    EXPECT_TRUE(bits.test(0));
    EXPECT_TRUE(bits.test(63));
    EXPECT_FALSE(bits.test(1));
    // Bit 0 is the lowest and bit 63 the highest, so the two flips give 0x8000000000000001.
    // Flipping bit 0 again clears it, which leaves 63 as the first set bit.
    EXPECT_EQ(bits.word(), 0x8000000000000001ull);
    bits.flip(0);
    EXPECT_EQ(bits.findFirstSet(), 63);
}

TEST(ArrayRange, GivesTheAddressOfEachRecord) {
    int values[3] = {4, 5, 6};
    red::data::ArrayRange<int> range(values, 3);
    EXPECT_EQ(range.get(0), &values[0]);
    EXPECT_EQ(*range.get(2), 6);
    // A null pointer is accepted only together with a count of 0; the death test below covers null
    // with a count of 1.
    red::data::ArrayRange<int> empty(nullptr, 0);
    EXPECT_EQ(empty.count(), 0u);
}

TEST(Result, GivesTheValueOfASuccess) {
    red::core::Result<red::data::ErrorCode, int> result(red::data::EC_SUCCESS, 42);
    EXPECT_FALSE(result.isError());
    EXPECT_EQ(result.getValue(), 42);
}

TEST(CopyVectorPrototype, CopiesUpTo254Elements) {
    // Both outputs start with junk to show that an empty vector resets them. The address 1 could
    // be neither read nor freed, so the old pointer must simply be overwritten.
    int* array = reinterpret_cast<int*>(1);
    uint8_t count = 9;
    red::data::copyVectorPrototype(array, count, std::vector<int>{});
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);

    const std::vector<int> full(254, 7);
    red::data::copyVectorPrototype(array, count, full);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(count, 254);
    EXPECT_EQ(std::vector<int>(array, array + count), full);
    // The copy is a new array that belongs to the caller.
    delete[] array;
}

// The checks of the small containers end the process with their own texts.
TEST(SmallContainersDeathTest, BrokenChecksAreFatalWithTheirTexts) {
    int values[2] = {1, 2};
    struct Case {
        const char* text;
        // Some actions capture values by reference, which a plain function pointer could not hold.
        std::function<void()> action;
    };
    // The last two cases fail different checks. 255 still fits the 8-bit count but is not below
    // MAX_COUNT, while 256 does not fit at all and is stopped by the narrowing check first.
    const Case cases[] = {
        {"checkRange(index)", [] { red::data::Bitset<64>().test(64); }},
        {"checkRange(index)", [] { red::data::Bitset<64>().flip(-1); }},
        {"count_ == 0 || data != nullptr", [] { red::data::ArrayRange<int>(nullptr, 1); }},
        {"(index >= 0) && (index < count_)", [&] { red::data::ArrayRange<int>(values, 2).get(2); }},
        {"(index >= 0) && (index < count_)", [&] { red::data::ArrayRange<int>(values, 2).get(-1); }},
        {"!isError()",
         [] { red::core::Result<red::data::ErrorCode, int>(red::data::EC_ALREADY_EXISTS, 1).getValue(); }},
        {"size < MAX_COUNT",
         [] {
             int* array = nullptr;
             uint8_t count = 0;
             red::data::copyVectorPrototype(array, count, std::vector<int>(255));
         }},
        {"source <= std::numeric_limits<Target>::max()",
         [] {
             int* array = nullptr;
             uint8_t count = 0;
             red::data::copyVectorPrototype(array, count, std::vector<int>(256));
         }},
    };
    // EXPECT_DEATH runs its block in a child process and searches that child's standard error, so
    // the log is redirected inside the block. The texts contain characters such as parentheses and
    // bars that a regular expression would read as operators, hence the literal pattern.
    for (const Case& c : cases)
        EXPECT_DEATH(
            {
                meshfold::testing::logToStandardError();
                c.action();
            },
            meshfold::testing::literalPattern(c.text))
            << c.text;
}
} // namespace
