#include "platform/hex_digit.hpp"

#include <gtest/gtest.h>

namespace {
TEST(HexDigit, ValuesOfDigitsAndNeighbours) {
    struct Case {
        char32_t c;
        int value;
    };
    const Case cases[] = {
        {U'0', 0},           {U'9', 9},  {U'a', 10}, {U'f', 15}, {U'A', 10},
        {U'F', 15},          {U'g', -1}, {U'G', -1}, {U'/', -1}, {U':', -1},
        {U'@', -1},          {U'`', -1}, {U' ', -1}, {0, -1},    {U'\uFF10', -1} /* full-width zero */,
        {U'0' + 0x10000, -1} /* a digit's low bits in a wider character */};
    for (const Case& c : cases) {
        EXPECT_EQ(platform::hexDigit(c.c), c.value) << static_cast<unsigned>(c.c);
        if (c.c < 0x80) {
            EXPECT_EQ(platform::hexDigit(static_cast<char>(c.c)), c.value) << static_cast<unsigned>(c.c);
        }
    }
    // Bytes above 0x7F (negative where char is signed) are no digits, whatever they wrap to.
    for (int byte = 0x80; byte <= 0xFF; ++byte)
        EXPECT_EQ(platform::hexDigit(static_cast<char>(byte)), -1) << byte;
    static_assert(platform::hexDigit('b') == 11, "usable in constant expressions");
}
} // namespace
