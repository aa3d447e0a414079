/*
 * Pins down the byte format shared by Serializer and Deserializer, and the bounds rules of the
 * memory streams beneath them. A message is an 8-byte header followed by the fields, packed
 * without padding. The write tests compare real output with bytes spelled out by hand, and the
 * read tests feed either kind of bytes through a read stream into a Deserializer. Where a broken
 * precondition is expected, an AssertionRecorder collects the text of the failed condition and the
 * test carries on.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "assertion_recorder.hpp"
#include "reduviruridar/serialization/raw_memory_read_stream.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"
#include "reduviruridar/serialization/serialization.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace serialization_tests {

namespace {
using Bytes = std::vector<std::uint8_t>;
using XJ::Serialization::Deserializer;
using XJ::Serialization::Serializer;

// The last four bytes are the version, 1, with its low byte first. Every expected message here
// starts with these eight bytes, so a change to the header breaks the write and read tests
// together.
const Bytes kHeaderV1 = {0x91, 0x3B, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00};

enum class Colour : std::int32_t { Red = 1, Blue = 7 };

// The order inside fields() is the order on the wire, so swapping two members there changes the
// format. The defaults differ from the values the read-back test expects, so a field that was
// never filled in shows up.
struct Sample {
    Colour colour = Colour::Red;
    std::string name;
    bool flag = false;
    auto fields() { return std::tie(colour, name, flag); }
    auto fields() const { return std::tie(colour, name, flag); }
};

// Everything `value` serialises to behind a version 1 header.
template <typename T>
Bytes serialized(const T& value) {
    // A write must leave one byte free, so a value has at most 255 - 8 = 247 bytes here. A larger
    // one fails the expectation below, and the bytes returned are then incomplete.
    std::array<std::uint8_t, 256> buffer{};
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    Serializer serializer(1, stream);
    EXPECT_TRUE(serializer.serialize(value));
    return Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(stream.size()));
}

// Allows payloads that Serializer would not produce itself, such as a string count larger than the
// text behind it.
Bytes withHeader(const Bytes& payload) {
    Bytes all = kHeaderV1;
    all.insert(all.end(), payload.begin(), payload.end());
    return all;
}

// A write passes only while size plus length stays below the capacity: 10 + 6 = 16 is refused, 10
// + 5 = 15 is accepted. A refused write leaves the size as it was, so a shorter one can still
// follow.
TEST(RawMemoryStreams, AWriteNeverUsesTheLastFreeByte) {
    std::array<std::uint8_t, 16> buffer{};
    const std::array<std::uint8_t, 16> source{};
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    EXPECT_FALSE(stream.write(source.data(), 16));
    EXPECT_EQ(stream.size(), 0u);
    EXPECT_TRUE(stream.write(source.data(), 10));
    EXPECT_FALSE(stream.write(source.data(), 6));
    EXPECT_EQ(stream.size(), 10u);
    EXPECT_TRUE(stream.write(source.data(), 5));
    EXPECT_EQ(stream.size(), 15u);
    stream.reset();
    EXPECT_EQ(stream.size(), 0u);
    EXPECT_TRUE(stream.write(source.data(), 15));
}

// Unlike a write, a read may reach the very end: 16 of 16 bytes pass and 17 fail without moving
// the position. A read of zero bytes succeeds even at the end.
TEST(RawMemoryStreams, AReadTakesExactlyTheRemainingBytesAndNoMore) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    XJ::RawMemoryReadStream stream(bytes.data(), bytes.size());
    std::array<std::uint8_t, 17> out{};
    EXPECT_FALSE(stream.read(out.data(), 17));
    EXPECT_EQ(stream.position(), 0u);
    EXPECT_TRUE(stream.read(out.data(), 16));
    EXPECT_EQ(out[15], 15);
    EXPECT_EQ(stream.position(), 16u);
    EXPECT_TRUE(stream.read(out.data(), 0));

    stream.reset();
    const std::uint8_t* at = nullptr;
    EXPECT_FALSE(stream.acquire(at, 17));
    EXPECT_EQ(stream.position(), 0u);
    EXPECT_TRUE(stream.acquire(at, 16));
    // acquire hands out a pointer into the source buffer instead of a copy, so the pointer is good
    // only as long as that buffer.
    EXPECT_EQ(at, bytes.data());
    EXPECT_FALSE(stream.acquire(at, 1));
}

TEST(RawMemoryStreams, ReservingMoreThanFitsIsAProgrammingError) {
    AssertionRecorder recorder;
    std::array<std::uint8_t, 16> buffer{};
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    stream.reserve(15);
    EXPECT_TRUE(recorder.seen().empty());
    stream.reserve(16);
    EXPECT_THAT(recorder.seen(), testing::ElementsAre("canWrite(numBytes)"));
}

// Integers and enumerations take 8 bytes whatever their declared width. Signed values are
// sign-extended, so -1 becomes eight 0xFF bytes, while unsigned ones are filled with zeros. A
// string is a 4-byte count and its characters, with no terminator, and a bool is one byte.
TEST(Serializer, EncodesEachKindOfValue) {
    struct Case {
        const char* what;
        Bytes bytes;
        Bytes expected;
    };
    const Case cases[] = {
        {"string abc", serialized(std::string("abc")), {0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}},
        {"empty string", serialized(std::string()), {0x00, 0x00, 0x00, 0x00}},
        {"-1", serialized(std::int32_t{-1}), Bytes(8, 0xFF)},
        {"0xFFFFFFFF", serialized(std::uint32_t{0xFFFFFFFF}), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {"enumeration", serialized(Colour::Blue), {0x07, 0, 0, 0, 0, 0, 0, 0}},
        {"true", serialized(true), {0x01}},
        {"record", serialized(Sample{Colour::Red, "x", true}), {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0, 'x', 0x01}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, withHeader(c.expected)) << c.what;
}

// The sum is header 8, enumeration 8, string count 4, n characters and flag 1, so n = 9 gives 30.
// One serializer answers all four sizes, so results must not add up between calls.
TEST(Serializer, GetSizeCountsTheHeaderAndEveryField) {
    std::array<std::uint8_t, 64> buffer{};
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    Serializer serializer(1, stream);
    for (const std::size_t n : {0u, 1u, 9u, 40u})
        EXPECT_EQ(serializer.getSize(Sample{Colour::Blue, std::string(n, 'n'), false}), 8 + 8 + 4 + n + 1);
}

TEST(Serializer, AValueThatDoesNotFitFailsAtItsFirstWrite) {
    std::array<std::uint8_t, 32> buffer{};
    XJ::RawMemoryWriteStream stream(buffer.data(), buffer.size());
    Serializer serializer(1, stream);
    EXPECT_TRUE(serializer.serialize(std::uint32_t{5})); // header and value: 16 of 32 bytes
    AssertionRecorder recorder;                          // the reservation check fires first
    // The string needs 4 + 12 = 16 bytes on top of the 16 used, and 32 is not below 32. After the
    // recorded assertion the writing still goes ahead: the count brings the size to 20, then the
    // text is refused. Nothing is rolled back, so after a failure the stream holds a partial
    // value.
    EXPECT_FALSE(serializer.serialize(std::string(12, 's')));
    EXPECT_THAT(recorder.seen(), testing::ElementsAre("canWrite(numBytes)"));
    EXPECT_EQ(stream.size(), 20u); // the count went in, the text did not
}

TEST(Deserializer, ReadsBackWhatWasWrittenKeepingLow32Bits) {
    const Bytes negative = serialized(std::int32_t{-1});
    XJ::RawMemoryReadStream stream(negative.data(), negative.size());
    Deserializer reader(stream);
    ASSERT_TRUE(reader.isValid());
    EXPECT_EQ(reader.version(), 1u);
    std::uint32_t value = 0;
    ASSERT_TRUE(reader.deserialize(value));
    EXPECT_EQ(value, 0xFFFFFFFFu);

    // The upper four bytes are dropped without an error, so a stored number wider than 32 bits is
    // silently cut down to its low half, here 5.
    const Bytes highBits = withHeader({0x05, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD});
    XJ::RawMemoryReadStream highStream(highBits.data(), highBits.size());
    Deserializer highReader(highStream);
    std::int32_t signedValue = 0;
    ASSERT_TRUE(highReader.deserialize(signedValue));
    EXPECT_EQ(signedValue, 5);

    const Bytes record = serialized(Sample{Colour::Blue, "name", true});
    XJ::RawMemoryReadStream recordStream(record.data(), record.size());
    Deserializer recordReader(recordStream);
    Sample sample;
    ASSERT_TRUE(recordReader.deserialize(sample));
    EXPECT_EQ(sample.colour, Colour::Blue);
    EXPECT_EQ(sample.name, "name");
    EXPECT_TRUE(sample.flag);
}

// The inputs are empty, cut off in the first half, one byte short of a full version, and complete
// but with a different first byte. Their sizes 0, 3, 7 and 8 differ, so the size in the failure
// message identifies the case.
TEST(Deserializer, AMissingOrWrongHeaderGivesVersionZero) {
    const Bytes cases[] = {
        {},
        {0x91, 0x3B, 0x02},
        {0x91, 0x3B, 0x02, 0x00, 0x01, 0x00, 0x00},
        {0x92, 0x3B, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00},
    };
    for (const Bytes& bytes : cases) {
        XJ::RawMemoryReadStream stream(bytes.data(), bytes.size());
        Deserializer reader(stream);
        EXPECT_FALSE(reader.isValid()) << bytes.size();
        EXPECT_EQ(reader.version(), 0u);
    }
}

TEST(Deserializer, AStringLongerThanTheRestFailsAndABoolIsZeroOrOne) {
    // The count claims 0xFFFFFFFF characters while two remain. The read must fail and leave the
    // target string untouched.
    const Bytes longCount = withHeader({0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'});
    XJ::RawMemoryReadStream stream(longCount.data(), longCount.size());
    Deserializer reader(stream);
    std::string text = "kept";
    EXPECT_FALSE(reader.deserialize(text));
    EXPECT_EQ(text, "kept");

    // A byte of 2 is accepted and reads as true.
    const Bytes two = withHeader({0x02});
    XJ::RawMemoryReadStream boolStream(two.data(), two.size());
    Deserializer boolReader(boolStream);
    bool flag = false;
    ASSERT_TRUE(boolReader.deserialize(flag));
    EXPECT_TRUE(flag);
}

TEST(Deserializer, FixupsAreResolvedWhenTheTopLevelReadEnds) {
    const Bytes bytes = serialized(std::uint32_t{1});
    XJ::RawMemoryReadStream stream(bytes.data(), bytes.size());
    Deserializer reader(stream);
    int object = 0;
    void* slot = nullptr;
    void* called = nullptr;
    // Both fixups ask for id 9 before its address is known. Registering the object supplies the
    // address, and the deserialize call below delivers it to the slot and the callback, so these
    // locals must still be alive at that point.
    reader.addPointerFixup(9, &slot);
    reader.addCallbackFixup(9, [&](void* address) { called = address; });
    reader.registerObject(9, &object);
    std::uint32_t value = 0;
    ASSERT_TRUE(reader.deserialize(value));
    EXPECT_EQ(slot, &object);
    EXPECT_EQ(called, &object);
}

TEST(Deserializer, AFixupWhoseObjectNeverArrivedIsAProgrammingError) {
    const Bytes bytes = serialized(std::uint32_t{1});
    XJ::RawMemoryReadStream stream(bytes.data(), bytes.size());
    Deserializer reader(stream);
    void* slot = nullptr;
    reader.addPointerFixup(3, &slot);
    AssertionRecorder recorder;
    std::uint32_t value = 0;
    // Id 3 was never registered, so ending this read triggers the assertion, although the value
    // itself is present in the bytes.
    reader.deserialize(value);
    EXPECT_THAT(recorder.seen(), testing::Contains("patch.concreteAddr_ != nullptr"));
}
} // namespace

} // namespace serialization_tests
