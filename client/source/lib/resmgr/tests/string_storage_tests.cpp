#include "resmgr/resmgr_identifier_operations.hpp"
#include "resmgr/resmgr_string_storage.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
using resmgr::StringIdStorage;
constexpr uint32_t DATA_SIZE = StringIdStorage::Page::DATA_SIZE;
static_assert(DATA_SIZE == 16382);

StringID add(StringIdStorage& strings, const std::string& text) {
    StringID id;
    resmgr::makeStringIdIn(strings, id, text.data(), text.size());
    EXPECT_EQ(id, resmgr::computeStringId(text));
    return id;
}

TEST(StringStorage, TurnsIdentifiersBackIntoTheirTexts) {
    StringIdStorage strings;
    const StringID empty = add(strings, "");
    const StringID name = add(strings, "lod0.vertices");
    EXPECT_EQ(empty.value, 0u);
    EXPECT_STREQ(strings.getString(empty), "");
    EXPECT_STREQ(strings.getString(name), "lod0.vertices");
    EXPECT_EQ(strings.getTotalSize(), 1u + 14u); // the empty text is one zero byte
    EXPECT_EQ(strings.getString(StringID{12345}), nullptr);
}

TEST(StringStorage, SameTextTwiceIsStoredOnceAndACollisionKeepsTheFirstText) {
    StringIdStorage strings;
    add(strings, "body.indices");
    add(strings, "body.indices");
    EXPECT_EQ(strings.getTotalSize(), 13u);

    meshfold::testing::LogCapture log;
    StringID out;
    const StringID taken = resmgr::computeStringId("body.indices");
    strings.add(out, taken, "other", 5); // a different text under the same identifier
    EXPECT_EQ(out, taken);
    EXPECT_STREQ(strings.getString(taken), "body.indices");
    EXPECT_EQ(strings.getTotalSize(), 13u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("WARNING: [ResMgr] StringStorage: 'other' has the same identifier", 0), 0u)
        << log.lines()[0];
}

// Identifiers are public hashes, so a file can name its sections so that their identifiers share
// a home in every size class the map would grow through. The storage keeps one neighbourhood of
// them and refuses the rest with an ERROR, instead of doubling its map for every 31 names, and a
// dump of it still holds every text it gives back.
TEST(StringStorage, IdentifiersChosenToCollideAreRefusedWithoutGrowingTheMap) {
    const uint32_t product = 97u * 193u * 389u; // the first three size classes
    StringIdStorage strings;
    meshfold::testing::LogCapture log;
    std::vector<StringID> ids;
    for (uint32_t k = 1; k <= 200; ++k) {
        const std::string text = "part" + std::to_string(k) + ".vertices";
        StringID out;
        strings.add(out, StringID{k * product}, text.data(), text.size());
        ids.push_back(out);
    }
    EXPECT_LE(strings.getCapacity(), 8u * 32u); // proportional to the texts kept, not to the names tried
    uint32_t kept = 0;
    for (uint32_t k = 1; k <= 200; ++k) {
        const char* text = strings.getString(ids[k - 1]);
        if (text != nullptr) {
            EXPECT_EQ(std::string(text), "part" + std::to_string(k) + ".vertices");
            ++kept;
        }
    }
    EXPECT_EQ(kept, 31u);
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] StringStorage: no room for the text 'part200.vertices'"));

    red::data::HashMap<StringID, unsigned int> map;
    std::vector<char> text;
    ASSERT_TRUE(strings.dumpEveryText(map, text));
    EXPECT_EQ(map.size(), 31);
}

TEST(StringStorage, TextsNeverSpanPagesAndPageOffsetsAreMultiplesOfThePageData) {
    StringIdStorage strings;
    const std::string longest(16380, 'x'); // the longest text a page takes (16,381 bytes stored)
    const struct {
        std::string text;
        uint32_t offset;
    } cases[] = {
        {longest, 0},         // fills page 0 but one byte
        {"ab", DATA_SIZE},    // does not fit the last byte: starts page 1
        {"c", DATA_SIZE + 3}, // packed right after
        {std::string(16380, 'y'), 2 * DATA_SIZE},
    };
    std::vector<StringID> ids;
    for (const auto& c : cases) {
        ids.push_back(add(strings, c.text));
        EXPECT_EQ(strings.getTotalSize(), c.offset + c.text.size() + 1) << c.text.size();
    }
    EXPECT_EQ(strings.getPageCount(), 3u);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(strings.getString(ids[i]), cases[i].text);
}

TEST(StringStorage, DumpedTextsServeAsALoadedDatabase) {
    StringIdStorage strings;
    const StringID a = add(strings, std::string(16375, 'a')); // leaves 6 bytes of page 0
    const StringID b = add(strings, "b.vertices");            // so this one starts page 1
    const uint32_t capacity = strings.getCapacity();
    const uint32_t size = strings.getTotalSize();

    // The file image: arrays at odd offsets, the text area's gap bytes zeroed by the dump.
    std::vector<unsigned char> image(1 + capacity * 8 + capacity * 4 + size, 0xee);
    unsigned char* buckets = image.data() + 1;
    unsigned char* values = buckets + capacity * 8;
    char* text = reinterpret_cast<char*>(values + capacity * 4);
    strings.dump(buckets, values, capacity, text, size);
    EXPECT_EQ(std::string(text + 16376, 6), std::string(6, '\0'));
    EXPECT_STREQ(text + DATA_SIZE, "b.vertices");

    StringIdStorage loaded;
    loaded.reset(buckets, values, capacity, text, size);
    EXPECT_EQ(loaded.getString(b), std::string("b.vertices"));
    EXPECT_EQ(loaded.getString(a), std::string(16375, 'a'));
    add(loaded, "b.vertices"); // known to the loaded database: nothing is stored
    EXPECT_EQ(loaded.getTotalSize(), 0u);
    const StringID c = add(loaded, "c");
    EXPECT_STREQ(loaded.getString(c), "c");

    // A loaded offset that leads outside the loaded text area gives no text.
    StringIdStorage truncated;
    truncated.reset(buckets, values, capacity, text, DATA_SIZE);
    EXPECT_EQ(truncated.getString(b), nullptr);
    EXPECT_NE(truncated.getString(a), nullptr);
}

// A text handed out before a loaded database replaces the storage's own texts stays readable: the
// reset stops answering it but keeps its page.
TEST(StringStorage, TextsHandedOutBeforeAResetStayReadable) {
    StringIdStorage source;
    const StringID kept = add(source, "kept.vertices");
    const uint32_t capacity = source.getCapacity();
    const uint32_t size = source.getTotalSize();
    std::vector<unsigned char> image(capacity * 12 + size);
    source.dump(image.data(), image.data() + capacity * 8, capacity,
                reinterpret_cast<char*>(image.data()) + capacity * 12, size);

    StringIdStorage strings;
    const char* handedOut = strings.getString(add(strings, "own.vertices"));
    strings.reset(image.data(), image.data() + capacity * 8, capacity,
                  reinterpret_cast<const char*>(image.data()) + capacity * 12, size);
    EXPECT_STREQ(handedOut, "own.vertices");
    EXPECT_STREQ(strings.getString(kept), "kept.vertices");
    EXPECT_EQ(strings.getString(resmgr::computeStringId("own.vertices")), nullptr);
}

TEST(StringStorage, ExpandsFromCountedTexts) {
    char lod[] = "lod1";
    const SimpleStringPrototype records[] = {{5, 0, lod}, {0, 0, nullptr}};
    StringIdStorage strings;
    resmgr::expandStringsWithIn(strings, records, 2);
    EXPECT_STREQ(strings.getString(resmgr::computeStringId("lod1")), "lod1");
    EXPECT_STREQ(strings.getString(StringID{0}), "");
}

TEST(StringStorageDeathTest, ATextOfMoreThan16380BytesIsFatal) {
    StringIdStorage strings;
    const std::string tooLong(16381, 'z');
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            add(strings, tooLong);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: size < Page::DATA_SIZE"));
}
} // namespace
