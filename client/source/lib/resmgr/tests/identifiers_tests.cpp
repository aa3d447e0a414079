#include "resmgr/city_hash.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/murmur_hash3.hpp"

#include <absl/hash/internal/city.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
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
// A file may hold any value as an identifier. Values chosen to share a home of a container hashed
// by the value itself (multiples of its prime bucket count, or values equal in the bits a
// power-of-two table looks at) would make every insert and look-up walk all of them: the
// containers' hash of an identifier is keyed per process, so each such family spreads.
TEST(IdentifierHash, ChosenValuesDoNotShareAHome) {
    constexpr std::size_t kCount = 4096;
    constexpr std::size_t kHomes = 1024;
    std::unordered_set<ResourceID> probe;
    probe.reserve(kCount);
    const std::uint64_t buckets = probe.bucket_count();
    const auto resource = [](std::uint64_t value) { return std::hash<ResourceID>{}(ResourceID{value}); };
    const auto text = [](std::uint64_t value) {
        return std::hash<StringID>{}(StringID{static_cast<std::uint32_t>(value)});
    };
    const struct {
        const char* what;
        std::function<std::size_t(std::uint64_t)> hash;
        std::function<std::uint64_t(std::uint64_t)> value; // the k-th chosen value
        std::function<std::size_t(std::size_t)> home;      // of a hash
    } cases[] = {
        {"resource ids, multiples of a bucket count", resource, [&](std::uint64_t k) { return (k + 1) * buckets; },
         [&](std::size_t h) { return h % buckets; }},
        {"resource ids, equal low bits", resource, [](std::uint64_t k) { return k << 40; },
         [](std::size_t h) { return h % kHomes; }},
        {"resource ids, equal bits 7 to 16", resource, [](std::uint64_t k) { return k << 40; },
         [](std::size_t h) { return (h >> 7) % kHomes; }},
        {"text ids, multiples of a prime", text, [](std::uint64_t k) { return (k + 1) * 1031; },
         [](std::size_t h) { return h % 1031; }},
        {"text ids, equal low bits", text, [](std::uint64_t k) { return k << 20; },
         [](std::size_t h) { return h % kHomes; }},
    };
    for (const auto& c : cases) {
        std::vector<std::size_t> perHome(kHomes + buckets);
        for (std::uint64_t k = 0; k < kCount; ++k)
            ++perHome[c.home(c.hash(c.value(k)))];
        // About four per home; a run of more than 32 in one home is not chance.
        EXPECT_LE(*std::max_element(perHome.begin(), perHome.end()), 32u) << c.what;
    }

    // The container itself, as the paths storage sizes it for a file's records.
    for (std::uint64_t k = 0; k < kCount; ++k)
        probe.insert(ResourceID{(k + 1) * buckets});
    ASSERT_EQ(probe.bucket_count(), buckets);
    std::size_t longest = 0;
    for (std::size_t b = 0; b < probe.bucket_count(); ++b)
        longest = std::max(longest, probe.bucket_size(b));
    EXPECT_LE(longest, 32u);
}
} // namespace
