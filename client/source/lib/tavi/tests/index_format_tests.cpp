/*
 * Checks index format names in both directions, the fields of an indices reference, the file name
 * part of a path and the fade by angle, each with fixed inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../../ari/tests/fatal_test_support.hpp"
#include "tavi/index_format.hpp"

namespace {

TEST(TaviIndexFormat, Names) {
    EXPECT_EQ(Tavi::getIndexFormatFromName("list"), ari::IndexFormat::INDEX_16);
    EXPECT_EQ(Tavi::getIndexFormatFromName("list32"), ari::IndexFormat::INDEX_32);
    // The whole name must match, case included: a prefix or a trailing space gives an empty
    // result.
    for (const char* name : {"List", "list16", "list32 ", "", "lis"}) {
        EXPECT_FALSE(Tavi::getIndexFormatFromName(name).has_value()) << name;
    }
    for (const char* name : {"list", "list32"}) {
        EXPECT_EQ(Tavi::getIndexFormatName(*Tavi::getIndexFormatFromName(name)), name);
    }
    // A format without a name is a fatal assertion, whereas an unknown name above is an ordinary
    // empty result.
    EXPECT_FATAL_ASSERTION(Tavi::getIndexFormatName(static_cast<ari::IndexFormat>(2)), "!\"Unexpected index format\"");
}

TEST(TaviIndexFormat, IndicesReferenceStoresItsFields) {
    const uint16_t indices[3] = {0, 1, 2};
    Tavi::IndicesReference reference;
    reference.set(indices, 3, 7);
    EXPECT_EQ(reference.data(), indices);
    EXPECT_EQ(reference.first(), 3u);
    EXPECT_EQ(reference.second(), 7u);
}

TEST(TaviIndexFormat, Helpers) {
    EXPECT_EQ(Tavi::fileNamePart("a/b\\c.txt"), "c.txt");
    EXPECT_EQ(Tavi::fileNamePart("c.txt"), "c.txt");
    EXPECT_EQ(Tavi::fileNamePart("dir/"), "");

    const float degree = 0.017453292f;
    EXPECT_EQ(Tavi::angleFadeFactor(0.0f), 1.0f);
    EXPECT_EQ(Tavi::angleFadeFactor(3 * degree), 1.0f);
    EXPECT_NEAR(Tavi::angleFadeFactor(4 * degree), 1.0f, 1e-6f);
    EXPECT_EQ(Tavi::angleFadeFactor(0.87266463f), 0.0f);
    // The fade leaves 1 at 4 degrees and reaches 0 at 50 (0.87266463 radians); 27 is midway, (4 +
    // 50) / 2, hence 0.5.
    EXPECT_NEAR(Tavi::angleFadeFactor(27 * degree), 0.5f, 1e-3f);
    EXPECT_EQ(Tavi::angleFadeFactor(90 * degree), 0.0f);
    // NaN must come out as 0, not as NaN.
    EXPECT_EQ(Tavi::angleFadeFactor(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

} // namespace
