/*
 * A table of directions is packed into 32-bit words by packFloat4toOctUByte4 and checked field by
 * field: u in the low 16 bits, v in the next 15, and the sign of w in the top bit.
 */
#include "tavi/octahedral_tangent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct OctCase {
    const char* what;
    float x, y, z, w;
    uint32_t u, v;
    bool handedness;
};

TEST(OctahedralTangent, PacksFoldsAndKeepsTheHandedness) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const OctCase cases[] = {
        {"+x, w +1", 1, 0, 0, 1, 65535, 16383, true},
        {"+x, w -1", 1, 0, 0, -1, 65535, 16383, false},
        {"+y", 0, 1, 0, 1, 32767, 32767, true},
        {"-x", -1, 0, 0, 1, 0, 16383, true},
        {"+z", 0, 0, 1, -1, 32767, 16383, false},
        {"-z folds to (1, 1)", 0, 0, -1, 1, 65535, 32767, true},
        {"-z with -x folds to (-1, 0.5)", -0.5f, 0, -0.5f, 1, 0, 24575, true},
        {"not unit: only the direction counts", 4, 0, 0, 1, 65535, 16383, true},
        {"zero length is stored as (0, 0)", 0, 0, 0, 1, 32767, 16383, true},
        {"NaN is stored as (0, 0)", nan, 0, 0, -1, 32767, 16383, false},
    };
    for (const OctCase& c : cases) {
        // A zero component scales to 32767.5 of 65535 and 16383.5 of 32767; the fraction is cut
        // off, hence 32767 and 16383.
        const uint32_t word = Tavi::packFloat4toOctUByte4(c.x, c.y, c.z, c.w);
        EXPECT_EQ(word & 0xFFFFu, c.u) << c.what;
        EXPECT_EQ((word >> 16) & 0x7FFFu, c.v) << c.what;
        EXPECT_EQ((word >> 31) != 0, c.handedness) << c.what;
    }
}

} // namespace
