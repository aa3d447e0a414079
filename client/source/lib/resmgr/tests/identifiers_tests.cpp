#include "resmgr/city_hash.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/murmur_hash3.hpp"

#include <absl/hash/internal/city.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Published MurmurHash3_x86_32 test vectors.
TEST(MurmurHash3, MatchesPublishedVectors) {
    const std::string a256(256, 'a');
    const struct {
        std::string text;
        uint32_t seed;
        uint32_t hash;
    } cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7},
        {"", 0xffffffff, 0x81F16F39},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DE},
        {"aaaa", 0x9747b28c, 0x5A97808A},
        {"aaa", 0x9747b28c, 0x283E0130},
        {"aa", 0x9747b28c, 0x5D211726},
        {"a", 0x9747b28c, 0x7FA09EA6},
        {"abcd", 0x9747b28c, 0xF0478627},
        {"abc", 0x9747b28c, 0xC84A62DD},
        {"ab", 0x9747b28c, 0x74875592},
        {"Hello, world!", 0x9747b28c, 0x24884CBA},
        {"\xCF\x80\xCF\x80\xCF\x80\xCF\x80\xCF\x80\xCF\x80\xCF\x80\xCF\x80", 0x9747b28c, 0xD58063C1},
        {a256, 0x9747b28c, 0x37405BDC},
        {"abc", 0, 0xB3DD93FA},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 0, 0xEE925B90},
        {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x2FA826CD},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resmgr::murmurHash3_x86_32(c.text.data(), c.text.size(), c.seed), c.hash) << c.text;
}

TEST(StringID, IsMurmurHash3WithSeedZeroOfTheExactBytes) {
    EXPECT_EQ(resmgr::computeStringId("").value, 0u);
    EXPECT_EQ(resmgr::computeStringId("abc").value, 0xB3DD93FAu);
    EXPECT_NE(resmgr::computeStringId("ABC"), resmgr::computeStringId("abc")); // no case folding
    EXPECT_NE(resmgr::computeStringId(std::string("abc\0", 4)), resmgr::computeStringId("abc"));
}

// The input generator of CityHash's own test program: reproducible bytes of every value.
std::vector<char> cityTestData(std::size_t size) {
    std::vector<char> data(size);
    uint64_t a = 9;
    uint64_t b = 777;
    for (std::size_t i = 0; i < size; ++i) {
        a += b;
        b += a;
        a = (a ^ (a >> 41)) * 0xc3a5c85c97cb3127ull;
        b = (b ^ (b >> 41)) * 0xc3a5c85c97cb3127ull + i;
        data[i] = static_cast<char>(static_cast<uint8_t>(b >> 37));
    }
    return data;
}

TEST(CityHash64, MatchesVersionOnePointOneValues) {
    // The empty input hashes to the constant k2.
    EXPECT_EQ(resmgr::cityHash64("", 0), 0x9ae16a3b2f90404full);
    // Values over the generator's data at offset i*i with length i, one per length class.
    const std::vector<char> data = cityTestData(4096);
    const struct {
        std::size_t i;
        uint64_t hash;
    } cases[] = {{1, 0x541150e87f415e96ull}, {2, 0x0f3786a4b25827c1ull}, {3, 0xef923a7a1af78eabull},
                 {4, 0x11df592596f41d88ull}, {5, 0x831f448bdc5600b3ull}, {6, 0x3eca803e70304894ull},
                 {7, 0x1b5a063fb4c7f9f1ull}, {8, 0xa0f10149a0e538d6ull}};
    for (const auto& c : cases)
        EXPECT_EQ(resmgr::cityHash64(data.data() + c.i * c.i, c.i), c.hash) << c.i;
}

// A second, independent source of CityHash64 1.1: the copy inside the Debian abseil package.
TEST(CityHash64, AgreesWithAbseilForEveryLengthClassAndAlignment) {
    const std::vector<char> data = cityTestData(4096);
    for (std::size_t length = 0; length <= 300; ++length)
        for (std::size_t offset : {0, 1, 3, 7})
            ASSERT_EQ(resmgr::cityHash64(data.data() + offset, length),
                      absl::hash_internal::CityHash64(data.data() + offset, length))
                << "length " << length << " offset " << offset;
    for (std::size_t length : {1000, 1023, 1024, 4000})
        ASSERT_EQ(resmgr::cityHash64(data.data(), length), absl::hash_internal::CityHash64(data.data(), length));
}

TEST(ResourceID, IsCityHash64OfTheNormalisedPathWithCaseKept) {
    std::string normalised;
    EXPECT_EQ(resmgr::resourceIdOfPath("a\\b/../c", &normalised), resmgr::computeResourceId("a/c"));
    EXPECT_EQ(normalised, "a/c");
    EXPECT_EQ(resmgr::resourceIdOfPath(""), resmgr::computeResourceId("."));
    EXPECT_EQ(resmgr::resourceIdOfPath("/x/./y//"), resmgr::computeResourceId("/x/y"));
    EXPECT_NE(resmgr::resourceIdOfPath("A/b"), resmgr::resourceIdOfPath("a/b"));
    EXPECT_EQ(resmgr::computeResourceId("a/c").value, resmgr::cityHash64("a/c", 3));
}
} // namespace
