/*
 * Checks that a tree of records linked by pointers can be packed into one flat block of bytes and
 * made usable again in place. Hand-written type descriptions tell the calls under test where
 * pointers and counts lie, so the tests can name exact byte positions. A fixture tree is measured
 * by size, written by pack with offsets in place of pointers, and restored by unpack, which puts
 * addresses back. Other tests spoil a tree, an image or a pointer and compare the whole traceback
 * text, which fixes both the message and the order of the frames.
 */
#include "red/ppa.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace ppa_test {

namespace {

using namespace red::ppa;

// A small record family of the same shape as the engine's: a root with an array of records,
// each holding a byte array and an embedded text.
using Text = red::types::String;

struct Leaf {
    const std::uint8_t* data = nullptr;
    Text name;
    std::uint32_t sizeInBytes = 0;
    std::uint32_t reserved = 0;
};

struct Root {
    std::uint32_t leafCount = 0;
    std::uint32_t reserved = 0;
    const Leaf* leaves = nullptr;
};

// The descriptions below give offsets and sizes as plain numbers, so a changed layout has to stop
// the build here. They assume 8-byte pointers: a Leaf is 8 + 16 + 4 + 4 = 32 bytes.
static_assert(sizeof(Text) == 16 && sizeof(Leaf) == 32 && sizeof(Root) == 16);

// An Array entry gives the offset of the pointer, then that of its count: data has its pointer at
// 0 and its count, sizeInBytes, at 24. The text is stored inside the leaf at 8, which puts its own
// pointer at 8 + 8 = 16.
constexpr Field kLeafFields[] = {{"data", FieldKind::Array, 0, 24, &kByteType},
                                 {"name", FieldKind::Embedded, 8, 0, &kStringType}};
constexpr TypeInfo kLeafType{"test::Leaf", 32, kLeafFields};
constexpr Field kRootFields[] = {{"leaves", FieldKind::Array, 8, 0, &kLeafType}};
constexpr TypeInfo kRootType{"test::Root", 16, kRootFields};

// The count includes the terminating zero, so "n1" gives 3. The characters are borrowed, not
// copied, and must outlive the record.
Text text(const char* s) { return Text{std::uint32_t(std::strlen(s) + 1), 0, const_cast<char*>(s)}; }

// The tree points into its own object: root to leaves, leaves to data0 and data1. A copied Fixture
// would still point into the original, so the tests build a new one wherever they need one.
struct Fixture {
    std::uint8_t data0[3] = {1, 2, 3};
    std::uint8_t data1[5] = {4, 5, 6, 7, 8};
    Leaf leaves[2];
    Root root;

    Fixture() {
        leaves[0] = Leaf{data0, text("n1"), 3, 0};
        leaves[1] = Leaf{data1, text("xyz"), 5, 0};
        root = Root{2, 0, leaves};
    }

    // Root 16 + leaves 64 + data0 3 + "n1" 3 + data1 5 + "xyz" 4.
    static constexpr std::uint64_t kImageSize = 95;

    // The buffer has exactly the expected size, and pack must return its end, so a byte too many
    // or too few shows up here.
    std::vector<std::uint8_t> packed() const {
        Traceback tb;
        std::vector<std::uint8_t> image(kImageSize);
        EXPECT_EQ(pack(tb, image.data(), image.size(), &root, kRootType), image.data() + image.size());
        return image;
    }
};

// Takes the image by value because unpack rewrites the bytes it is given. The size is separate so
// that a case can claim fewer bytes than the vector holds.
std::string unpackError(std::vector<std::uint8_t> image, std::size_t size) {
    Traceback tb;
    EXPECT_FALSE(unpack(tb, image.data(), size, kRootType));
    return tb.text();
}

// The root fills bytes 0 to 16, leaf 0 16 to 48 and leaf 1 48 to 80; then come data0 at 80, "n1"
// at 83, data1 at 86 and "xyz" at 91. An offset counts from the start of the record holding the
// pointer, not from the pointer field or the image start.
TEST(RelocatablePacking, PacksDepthFirstWithOffsetsFromTheHoldingRecord) {
    Fixture f;
    Traceback tb;
    ASSERT_EQ(size(tb, &f.root, kRootType), Fixture::kImageSize);
    auto image = f.packed();

    EXPECT_EQ(load<std::int64_t>(&image[8]), 16);       // leaves right behind the root
    EXPECT_EQ(load<std::int64_t>(&image[16]), 64);      // leaf 0's data behind the records block
    EXPECT_EQ(load<std::int64_t>(&image[16 + 16]), 59); // its text at 83, counted from the text record at 24
    EXPECT_EQ(load<std::int64_t>(&image[48]), 86 - 48); // leaf 1's data follows leaf 0's text
    EXPECT_EQ(load<std::int64_t>(&image[48 + 16]), 91 - 56);
    EXPECT_EQ(0, std::memcmp(&image[80], f.data0, 3));
    EXPECT_EQ(0, std::memcmp(&image[83], "n1", 3));
    EXPECT_EQ(0, std::memcmp(&image[91], "xyz", 4));

    ASSERT_TRUE(unpack(tb, image.data(), image.size(), kRootType)) << tb.text();
    // The slots that held offsets now hold addresses into this very buffer, so the image must not
    // be reallocated while they are in use.
    const auto* leaves = reinterpret_cast<const std::uint8_t*>(load<std::uintptr_t>(&image[8]));
    EXPECT_EQ(leaves, image.data() + 16);
    const auto* name1 = reinterpret_cast<const char*>(load<std::uintptr_t>(leaves + 32 + 16));
    EXPECT_STREQ(name1, "xyz");
}

TEST(RelocatablePacking, EmptyRootPacksToItself) {
    Root root;
    Traceback tb;
    ASSERT_EQ(size(tb, &root, kRootType), 16u);
    // The filler shows that pack writes the whole root: any byte it left alone would still be
    // 0xCC. The null pointer becomes offset 0.
    std::vector<std::uint8_t> image(16, 0xCC);
    EXPECT_EQ(pack(tb, image.data(), image.size(), &root, kRootType), image.data() + 16);
    EXPECT_EQ(image, std::vector<std::uint8_t>(16, 0));
    EXPECT_TRUE(unpack(tb, image.data(), image.size(), kRootType));
}

TEST(RelocatablePacking, PackFailuresCarryTheirTraceback) {
    Fixture f;
    // With 94 bytes everything up to 91 fits, but "xyz" needs 91 to 95. The failure therefore
    // comes at the last text, and the frames run from there outwards.
    std::vector<std::uint8_t> image(Fixture::kImageSize - 1);
    char text[kTracebackTextSize];
    EXPECT_EQ(pack(image.data(), image.size(), &f.root, kRootType, text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "Out of space\n"
                       "\t-> char::text\n"
                       "\t-> red::types::String::name\n"
                       "\t-> test::Leaf::leaves[1]\n");

    // The 16-byte root itself does not fit, so no field has been entered and the text has no
    // frames.
    EXPECT_EQ(pack(image.data(), 15, &f.root, kRootType, text, sizeof(text)), nullptr);
    EXPECT_STREQ(text, "Out of space\n");
}

TEST(RelocatablePacking, TreesWhoseCountsDisagreeWithTheirPointersAreRefused) {
    struct Case {
        const char* what;
        void (*spoil)(Fixture&);
        const char* expected;
    };
    const Case cases[] = {
        {"zero count with data", [](Fixture& f) { f.leaves[1].sizeInBytes = 0; },
         "Negative or zero count on non-zero array\n\t-> unsigned char::data\n\t-> test::Leaf::leaves[1]\n"},
        {"negative count", [](Fixture& f) { f.root.leafCount = 0x80000000u; },
         "Negative or zero count on non-zero array\n\t-> test::Leaf::leaves\n"},
        {"count with no data", [](Fixture& f) { f.leaves[0].name.text = nullptr; },
         "Non-zero count for a null array\n\t-> char::text\n\t-> red::types::String::name\n"
         "\t-> test::Leaf::leaves[0]\n"},
    };
    // Each case spoils a fresh tree, then expects size and pack to refuse it with the same text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.spoil(f);
        Traceback tb;
        EXPECT_EQ(size(tb, &f.root, kRootType), kInvalidSize);
        EXPECT_EQ(tb.text(), c.expected);

        std::vector<std::uint8_t> image(Fixture::kImageSize);
        char text[kTracebackTextSize];
        EXPECT_EQ(pack(image.data(), image.size(), &f.root, kRootType, text, sizeof(text)), nullptr);
        EXPECT_STREQ(text, c.expected);
    }
}

// Images are outside data: every array must lie wholly inside the image, apart from the others.
TEST(RelocatablePacking, UnpackRefusesBadImages) {
    const auto good = Fixture().packed();
    auto with = [&](std::size_t at, std::int64_t value) {
        auto image = good;
        store(&image[at], value);
        return image;
    };
    // Counts are 32 bits wide; storing 64 bits here would also overwrite the field after the
    // count.
    auto withCount = [&](std::size_t at, std::int32_t value) {
        auto image = good;
        store(&image[at], value);
        return image;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> image;
        std::size_t size;
        const char* expected;
    };
    const std::size_t n = good.size();
    // Frames here name the records around the bad array, not the array field itself, unlike those
    // of size and pack. Some positions: three leaves would end at 16 + 96 = 112, past 95; root
    // offset 8 puts the leaves over the root's own 16 bytes; leaf 1's data at 48 + 32 = 80 falls
    // on leaf 0's data.
    const Case cases[] = {
        {"text offset 0 with a size", with(16 + 16, 0), n,
         "Non-zero count for a null array\n\t-> red::types::String::name\n\t-> test::Leaf::leaves[0]\n"},
        {"zero count with an offset", withCount(16 + 24, 0), n,
         "Zero count for a non-null array\n\t-> test::Leaf::leaves[0]\n"},
        {"negative offset", with(8, -8), n, "Pointer is referencing outside of bounds\n"},
        {"last array one byte past the end", with(48 + 16, std::int64_t(n) - 56 + 1), n,
         "Pointer is referencing outside of bounds\n\t-> red::types::String::name\n"
         "\t-> test::Leaf::leaves[1]\n"},
        {"array starting inside and ending outside", good, n - 1,
         "Pointer is referencing outside of bounds\n\t-> red::types::String::name\n"
         "\t-> test::Leaf::leaves[1]\n"},
        {"records block reaching past the end", withCount(0, 3), n, "Pointer is referencing outside of bounds\n"},
        {"negative count", withCount(0, -1), n, "Negative or zero count on non-zero array\n"},
        {"array over the root", with(8, 8), n, "Array overlaps another part of the image\n"},
        {"two arrays sharing bytes", with(48, 80 - 48), n,
         "Array overlaps another part of the image\n\t-> test::Leaf::leaves[1]\n"},
        {"shorter than the root", good, 15, "Image is smaller than its root record\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unpackError(c.image, c.size), c.expected);
    }
}

// Relocation on its own: a packed tree whose pointers are still addresses becomes the image that
// pack gives; pointers outside [record, end] are refused.
TEST(RelocatablePacking, RelocateTurnsAddressesIntoOffsetsFromTheirRecords) {
    const auto expected = Fixture().packed();
    auto copyWithAddresses = [&] {
        // The packed image with every offset turned back into an address, as pack leaves it
        // just before its last step.
        auto image = expected;
        Traceback tb;
        EXPECT_TRUE(unpack(tb, image.data(), image.size(), kRootType)) << tb.text();
        // Returning the local vector keeps its buffer, so the addresses inside it stay valid; a
        // copy would leave them pointing into the old one.
        return image;
    };

    auto image = copyWithAddresses();
    Traceback tb;
    EXPECT_TRUE(relocate(tb, image.data() + image.size(), image.data(), kRootType)) << tb.text();
    EXPECT_EQ(image, expected);

    struct Case {
        const char* what;
        std::size_t pointerAt;  // the field to spoil (0: none)
        std::ptrdiff_t pointTo; // from the image start
        std::size_t endAt;
        const char* expected;
    };
    // The pointer's target is compared with the end, not the array's extent. With the end at 90,
    // leaf 1's data at 86 passes although its 5 bytes reach 91, and the text at 91 is the one
    // refused.
    const Case cases[] = {
        {"leaf data past the end", 16, 96, 95,
         "Pointer is referencing outside of bounds\n\t-> test::Leaf::leaves[0]\n"},
        {"text before its record", 48 + 16, 0, 95,
         "Pointer is referencing behind the base\n\t-> red::types::String::name\n\t-> test::Leaf::leaves[1]\n"},
        {"end before the last text", 0, 0, 90,
         "Pointer is referencing outside of bounds\n\t-> red::types::String::name\n\t-> test::Leaf::leaves[1]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto spoiled = copyWithAddresses();
        if (c.pointerAt != 0) {
            store(&spoiled[c.pointerAt], reinterpret_cast<std::uintptr_t>(spoiled.data() + c.pointTo));
        }
        Traceback failed;
        EXPECT_FALSE(relocate(failed, spoiled.data() + c.endAt, spoiled.data(), kRootType));
        EXPECT_EQ(failed.text(), c.expected);
    }
}

// A 10-byte buffer takes 9 characters and the terminator, and write returns the 9. An index of -1
// prints no brackets.
TEST(RelocatablePacking, TracebackTextIsCutToItsBuffer) {
    Traceback tb;
    tb.setError("Out of space");
    tb.push("char", "text", -1);
    char text[10];
    EXPECT_EQ(tb.write(text, sizeof(text)), 9u);
    EXPECT_STREQ(text, "Out of sp");
    char roomy[40];
    tb.write(roomy, sizeof(roomy));
    EXPECT_STREQ(roomy, "Out of space\n\t-> char::text\n");
    // No frames are kept while no error is set, and the first error stays.
    Traceback clean;
    clean.push("a", "b", 0);
    EXPECT_EQ(clean.count, 0);
    tb.setError("Zero count for a non-null array");
    EXPECT_STREQ(tb.error, "Out of space");
}

// A family nested deeper than the frame limit keeps the innermost 128 frames.
TEST(RelocatablePacking, DeepFailuresKeepTheInnermostFrames) {
    constexpr int kDepth = 140;
    struct Node {
        std::int32_t count = 0;
        std::int32_t reserved = 0;
        const Node* next = nullptr;
    };
    // Both vectors get their full size first, because the descriptions point at each other's
    // elements and growth would move them.
    std::vector<Field> fields(kDepth);
    std::vector<TypeInfo> types(kDepth + 1);
    for (int level = kDepth; level >= 0; --level) {
        types[level] = TypeInfo{"test::Node", 16, {}};
        if (level < kDepth) {
            fields[level] = Field{"next", FieldKind::Array, 8, 0, &types[level + 1]};
            types[level].fields = std::span<const Field>(&fields[level], 1);
        }
    }
    std::vector<Node> nodes(kDepth);
    for (int level = 0; level + 1 < kDepth; ++level) {
        nodes[level] = Node{1, 0, &nodes[level + 1]};
    }
    // The count is refused before the pointer is followed, so this link back to the top does not
    // loop.
    nodes[kDepth - 1] = Node{0, 0, &nodes[0]}; // zero count with a pointer, at the bottom
    Traceback tb;
    EXPECT_EQ(size(tb, &nodes[0], types[0]), kInvalidSize);
    ASSERT_EQ(tb.count, kMaxTracebackFrames);
    // The bad array fails as a whole, so its frame has index -1; the next one out was inside
    // element 0. Of the 140 levels, the outer 12 are dropped.
    EXPECT_EQ(tb.frames[0].index, -1);
    EXPECT_EQ(tb.frames[1].index, 0);
}

} // namespace

} // namespace ppa_test
