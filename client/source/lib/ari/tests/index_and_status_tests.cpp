/*
 * Checks the index-count helpers and the status-code helpers against fixed expectations. One test
 * sweeps primitive types and counts through getNumIndices and feeds each result back into
 * getNumPrimitives, so the two conversions are held to each other; the next pins both to known
 * numbers. The death test then covers input the helpers refuse, matching the text of the assertion
 * that fires. The last test compares whole messages, so a changed space or full stop in a text
 * fails it.
 */
#include <gtest/gtest.h>

#include "ari/error_types.hpp"
#include "ari/index_buffer_utilities.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::PrimitiveType;

// The cast is unchecked, so tests can pass raw numbers, including ones the helpers reject.
PrimitiveType type(uint32_t value) { return static_cast<PrimitiveType>(value); }

TEST(AriIndexUtilities, IndexSize) {
    EXPECT_EQ(ari::getIndexSize(ari::IndexFormat::INDEX_16), 2u);
    EXPECT_EQ(ari::getIndexSize(ari::IndexFormat::INDEX_32), 4u);
}

TEST(AriIndexUtilities, CountsAreInverse) {
    for (uint32_t t = 0; t <= 40; ++t) {
        // Types 5 to 8 are left out because a non-zero count is fatal for them, as BadCounts shows
        // with type 5.
        if (t >= 5 && t <= 8) {
            continue;
        }
        for (int32_t n = 0; n <= 64; ++n) {
            const int32_t indices = ari::getNumIndices(n, type(t));
            EXPECT_EQ(ari::getNumPrimitives(static_cast<uint32_t>(indices), type(t)), static_cast<uint32_t>(n))
                << "type " << t << " n " << n;
        }
    }
}

TEST(AriIndexUtilities, KnownCounts) {
    // Zero primitives give zero indices even for these types, although a single primitive of type
    // 5 is fatal.
    for (uint32_t t : {5u, 6u, 7u, 8u, 41u}) {
        EXPECT_EQ(ari::getNumIndices(0, type(t)), 0) << t;
    }
    // A strip shares vertices between neighbours: 10 triangles need 10 + 2 = 12 indices, where a
    // list would need 30.
    EXPECT_EQ(ari::getNumIndices(10, PrimitiveType::TRIANGLE_STRIP), 12);
    // Type 12 takes 4 indices per primitive, so 4 x 4 = 16; type 11 takes 3, so 5 x 3 = 15.
    EXPECT_EQ(ari::getNumIndices(4, type(12)), 16);
    EXPECT_EQ(ari::getNumIndices(5, type(11)), 15);
    EXPECT_EQ(ari::getNumPrimitives(12, PrimitiveType::TRIANGLE_LIST), 4u);
    EXPECT_EQ(ari::getNumPrimitives(12, PrimitiveType::TRIANGLE_STRIP), 10u);
    EXPECT_EQ(ari::getNumPrimitives(12, PrimitiveType::LINE_LIST), 6u);
    EXPECT_EQ(ari::getNumPrimitives(12, PrimitiveType::LINE_STRIP), 11u);
}

TEST(AriIndexUtilitiesDeathTest, BadCounts) {
    EXPECT_FATAL_ASSERTION(ari::getIndexSize(static_cast<ari::IndexFormat>(2)), "false && \"Unhandled type. \"");
    EXPECT_FATAL_ASSERTION(ari::getNumIndices(1, type(5)), "false && \"Unexpected primitive type. \"");
    EXPECT_FATAL_ASSERTION(ari::getNumIndices(-1, PrimitiveType::POINT_LIST), "numPrimitives >= 0");
    // More indices than a 32-bit count holds are refused, not wrapped.
    EXPECT_EQ(ari::getNumIndices(0x7FFFFFFF / 3, PrimitiveType::TRIANGLE_LIST), 0x7FFFFFFE);
    // 0x7FFFFFFF / 3 is 715827882, and three times that is 0x7FFFFFFE, which still fits. One more
    // triangle needs 2147483649 indices, above the signed maximum of 2147483647.
    EXPECT_FATAL_ASSERTION(ari::getNumIndices(0x7FFFFFFF / 3 + 1, PrimitiveType::TRIANGLE_LIST),
                           "source <= std::numeric_limits<Target>::max()");
    // A strip adds only 2 indices, but that is enough to pass the limit when the count is already
    // the maximum.
    EXPECT_FATAL_ASSERTION(ari::getNumIndices(0x7FFFFFFF, PrimitiveType::TRIANGLE_STRIP),
                           "source <= std::numeric_limits<Target>::max()");
    EXPECT_FATAL_ASSERTION(ari::getNumPrimitives(7, PrimitiveType::TRIANGLE_LIST), "(numIndices % 3) == 0");
    // One primitive of type 12 needs 4 indices, so 3 do not make up even one.
    EXPECT_FATAL_ASSERTION(ari::getNumPrimitives(3, type(12)), "numIndices >= patchIndices");
}

TEST(AriErrorTypes, Texts) {
    struct Case {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x00000000, "No error occurred. "},
        {0x00000001,
         "No error occurred, but indicated false. E.g., indicates query data not ready yet for query data access. "},
        {0x80004001, "Not implemented. "},
        {0x80004002, "No object interface is available. "},
        {0x80004005, "An undetermined error occurred"},
        {0x8007000E, "Could not allocate sufficient memory to complete the operation. "},
        {0x80070057, "An invalid parameter was passed to the returning function. "},
        {0x80F0F0F0,
         "The version number for a resource doesn't match the expected version number. Data may be stale. "},
        {0x80F0F0F1, "The CRC code for the data doesn't match the data contents. "},
        {0x80F0F0F2, "A failure was caused by an error creating shader resources. "},
        {0x80F0F0F3, "This resource was built for the different platform from the currently running. "},
        {0x8876017C, "Insufficient video memory to perform the operation."},
        {0x88760827,
         "Internal driver error. Applications should destroy and recreate the device when receiving this error."},
        {0x8876086D, "Not used. "},
        {0x88760868,
         "The device has been lost but cannot be reset at this time. Therefore, rendering is not possible. "},
        {0x88760869, "The device has been lost but can be reset at this time. "},
        {0x88760B59, "The data is invalid. "},
        {0x887C0002, "The file was not found. "},
        {0x887A0005, "Unknown error with code - 0x887a0005"},
        {0x80F0F0F4, "Unknown error with code - 0x80f0f0f4"},
        {0x887A0001, "Unknown error with code - 0x887a0001"},
        {0x00000002, "Unknown error with code - 0x00000002"},
    };
    // Codes without a text of their own are echoed as eight lower-case hex digits padded with
    // zeros, so 2 becomes 0x00000002.
    for (const Case& c : cases) {
        EXPECT_EQ(ari::errorAsString(static_cast<ari::OpStatus>(c.code)), c.text) << std::hex << c.code;
    }
    EXPECT_TRUE(ari::success(ari::OpStatus::OK));
    // FALSE_RESULT counts as success, so success() alone does not tell it from OK.
    EXPECT_TRUE(ari::success(ari::OpStatus::FALSE_RESULT));
    EXPECT_FALSE(ari::success(ari::OpStatus::FAIL));
}

} // namespace
