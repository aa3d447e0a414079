#include "resmgr/resmgr_identifier_operations.hpp"
#include "resmgr/resmgr_string_storage.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {
using resmgr::StringIdStorage;
constexpr uint32_t DATA_SIZE = StringIdStorage::Page::DATA_SIZE;
static_assert(DATA_SIZE == 16382);

StringID add(StringIdStorage& strings, const std::string& text) {
    StringID id;
    EXPECT_TRUE(resmgr::makeStringIdIn(strings, id, text.data(), text.size()));
    EXPECT_EQ(id, resmgr::computeStringId(text));
    return id;
}

// The image of a loaded database made of what `strings` answers: the map's arrays, at an odd
// offset as in a packed file, then the text area.
struct Image {
    std::vector<unsigned char> bytes;
    uint32_t capacity = 0;
    uint32_t size = 0;

    explicit Image(const StringIdStorage& strings) {
        red::data::StoredHashMap<StringID, unsigned int> map;
        std::vector<char> text;
        EXPECT_TRUE(strings.dumpEveryText(map, text));
        capacity = static_cast<uint32_t>(map.getCapacity());
        size = static_cast<uint32_t>(text.size());
        bytes.assign(1 + capacity * 12 + size, 0xee);
        map.dump(buckets(), values(), capacity);
        std::copy(text.begin(), text.end(), this->text());
    }
    unsigned char* buckets() { return bytes.data() + 1; }
    unsigned char* values() { return buckets() + capacity * 8; }
    char* text() { return reinterpret_cast<char*>(values() + capacity * 4); }
    void loadInto(StringIdStorage& strings, uint32_t textSize) {
        strings.reset(buckets(), values(), capacity, text(), textSize);
    }
};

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

// A text is kept once; a different text under an identifier that the storage's own texts or a
// loaded database hold already is refused with an ERROR (the first text stays), since getString
// would not give it back.
TEST(StringStorage, SameTextTwiceIsStoredOnceAndADifferentTextUnderAHeldIdIsRefused) {
    StringIdStorage source;
    add(source, "loaded.indices");
    Image image(source);
    StringIdStorage strings;
    image.loadInto(strings, image.size);
    add(strings, "body.indices");
    add(strings, "body.indices");
    add(strings, "loaded.indices");
    EXPECT_EQ(strings.getTotalSize(), 13u);

    for (const char* held : {"body.indices", "loaded.indices"}) {
        meshfold::testing::LogCapture log;
        StringID out;
        const StringID taken = resmgr::computeStringId(held);
        EXPECT_FALSE(strings.add(out, taken, "other", 5)) << held; // a different text under the identifier
        EXPECT_STREQ(strings.getString(taken), held);
        EXPECT_EQ(strings.getTotalSize(), 13u);
        ASSERT_EQ(log.lines().size(), 1u) << held;
        EXPECT_EQ(log.lines()[0].rfind("ERROR: [ResMgr] StringStorage: 'other' has the same identifier", 0), 0u)
            << log.lines()[0];
        EXPECT_NE(log.lines()[0].find(std::string("as '") + held + "'; it is not kept"), std::string::npos)
            << log.lines()[0];
    }
}

// Identifiers are public hashes, so a file can name its sections so that their identifiers share
// a home in every size class of the stored layout. The storage's own map homes them through its
// process's secret and keeps every one; the map a save writes keeps the stored layout and does not
// grow for them, so the dump of every text fails with an ERROR naming the first it cannot hold.
TEST(StringStorage, IdentifiersChosenToCollideAreKeptAndOnlyTheSavedMapRefusesThem) {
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
    EXPECT_LE(strings.getCapacity(), 8u * 201u);
    for (uint32_t k = 1; k <= 200; ++k)
        EXPECT_STREQ(strings.getString(ids[k - 1]), ("part" + std::to_string(k) + ".vertices").c_str());
    EXPECT_TRUE(log.lines().empty());

    red::data::StoredHashMap<StringID, unsigned int> map;
    std::vector<char> text;
    EXPECT_FALSE(strings.dumpEveryText(map, text));
    EXPECT_EQ(map.size(), 31);
    EXPECT_LE(map.getCapacity(), 8 * 32);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains("ERROR: [ResMgr] StringStorage: no room in the saved map for the text 'part"));
    EXPECT_TRUE(log.contains("; the texts cannot be saved\n"));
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
    Image image(strings);
    EXPECT_EQ(std::string(image.text() + 16376, 6), std::string(6, '\0'));
    EXPECT_STREQ(image.text() + DATA_SIZE, "b.vertices");

    StringIdStorage loaded;
    image.loadInto(loaded, image.size);
    EXPECT_EQ(loaded.getString(b), std::string("b.vertices"));
    EXPECT_EQ(loaded.getString(a), std::string(16375, 'a'));
    add(loaded, "b.vertices"); // known to the loaded database: nothing is stored
    EXPECT_EQ(loaded.getTotalSize(), 0u);
    const StringID c = add(loaded, "c");
    EXPECT_STREQ(loaded.getString(c), "c");

    // A loaded offset that leads outside the loaded text area gives no text.
    StringIdStorage truncated;
    image.loadInto(truncated, DATA_SIZE);
    EXPECT_EQ(truncated.getString(b), nullptr);
    EXPECT_NE(truncated.getString(a), nullptr);
}

// A text handed out before a loaded database replaces the storage's own texts stays readable: the
// reset stops answering it but keeps its page.
TEST(StringStorage, TextsHandedOutBeforeAResetStayReadable) {
    StringIdStorage source;
    const StringID kept = add(source, "kept.vertices");
    Image image(source);

    StringIdStorage strings;
    const char* handedOut = strings.getString(add(strings, "own.vertices"));
    image.loadInto(strings, image.size);
    EXPECT_STREQ(handedOut, "own.vertices");
    EXPECT_STREQ(strings.getString(kept), "kept.vertices");
    EXPECT_EQ(strings.getString(resmgr::computeStringId("own.vertices")), nullptr);
}

TEST(StringStorage, ExpandsFromCountedTexts) {
    char lod[] = "lod1";
    const SimpleStringPrototype records[] = {{5, 0, lod}, {0, 0, nullptr}};
    StringIdStorage strings;
    EXPECT_TRUE(resmgr::expandStringsWithIn(strings, records, 2));
    EXPECT_STREQ(strings.getString(resmgr::computeStringId("lod1")), "lod1");
    EXPECT_STREQ(strings.getString(StringID{0}), "");
}

// A text longer than a page keeps is refused with an ERROR, by every way into the storage, and
// nothing is stored; the longest one it keeps is kept.
// The ways a text reaches a storage: each answers whether the text was kept.
struct KeepingWay {
    const char* way;
    std::function<bool(StringIdStorage&, const std::string&)> keep;
};

std::vector<KeepingWay> keepingWays() {
    const auto byAdd = [](StringIdStorage& strings, const std::string& text) {
        StringID out;
        return strings.add(out, resmgr::computeStringId(text), text.data(), text.size());
    };
    const auto byMakeStringId = [](StringIdStorage& strings, const std::string& text) {
        StringID out;
        return resmgr::makeStringIdIn(strings, out, text.data(), text.size());
    };
    const auto byExpanding = [](StringIdStorage& strings, const std::string& text) {
        std::string counted = text + "\n" + "lod1";
        counted[text.size()] = '\0';
        const SimpleStringPrototype records[] = {{static_cast<uint32_t>(text.size() + 1), 0, counted.data()},
                                                 {5, 0, counted.data() + text.size() + 1}};
        const bool kept = resmgr::expandStringsWithIn(strings, records, 2);
        EXPECT_STREQ(strings.getString(resmgr::computeStringId("lod1")), "lod1") << "the others are kept";
        return kept;
    };
    return {{"add", byAdd}, {"makeStringIdIn", byMakeStringId}, {"expandStringsWithIn", byExpanding}};
}

TEST(StringStorage, ATextOfMoreThan16380BytesIsRefusedByEveryWayIn) {
    static_assert(StringIdStorage::MAX_TEXT_LENGTH == 16380);
    const std::vector<KeepingWay> ways = keepingWays();
    for (const auto& way : ways) {
        for (const std::size_t length : {std::size_t{16380}, std::size_t{16381}, std::size_t{100000}}) {
            StringIdStorage strings;
            meshfold::testing::LogCapture log;
            const std::string text(length, 'z');
            const bool kept = way.keep(strings, text);
            const char* stored = strings.getString(resmgr::computeStringId(text));
            if (length <= 16380) {
                EXPECT_TRUE(kept) << way.way;
                EXPECT_EQ(stored != nullptr ? std::string(stored) : std::string(), text) << way.way;
                EXPECT_FALSE(log.contains("ERROR")) << way.way;
                continue;
            }
            EXPECT_FALSE(kept) << way.way << " " << length;
            EXPECT_EQ(stored, nullptr) << way.way << " " << length;
            EXPECT_TRUE(log.contains("ERROR: [ResMgr] StringStorage: the text 'zzz")) << way.way << " " << length;
            EXPECT_TRUE(log.contains("' of " + std::to_string(length) +
                                     " bytes is longer than 16380 bytes; it is "
                                     "not kept\n"))
                << log.text();
        }
    }
}

// getString gives a text back up to its first zero byte: a text holding one is refused by every
// way in, with an ERROR, and nothing is stored under its identifier.
TEST(StringStorage, ATextWithAZeroByteIsRefusedByEveryWayIn) {
    for (const KeepingWay& way : keepingWays()) {
        for (const std::string& text : {std::string("hull\0evil", 9), std::string("\0", 1), std::string("ab\0", 3)}) {
            SCOPED_TRACE(std::string(way.way) + " " + std::to_string(text.size()));
            StringIdStorage strings;
            meshfold::testing::LogCapture log;
            EXPECT_FALSE(way.keep(strings, text));
            EXPECT_EQ(strings.getString(resmgr::computeStringId(text)), nullptr);
            EXPECT_TRUE(log.contains("' of " + std::to_string(text.size()) +
                                     " bytes holds a zero byte, so it could not be given back; it is not kept\n"))
                << log.text();
        }
    }
}
} // namespace
