/*
 * Checks vertex declarations: the size of each data type, the size of a stream, the hash over
 * elements and stream infos, and where the object keeps its lists. Expected hashes come from a
 * serialiser written here that lays out every field byte by byte, so it does not depend on struct
 * layout. The example lists are built anew on each call, so a test can change or hand over its own
 * copy. The last suite covers the inputs that must end in a fatal assertion.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "ari/vertex_declaration.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::StreamInfo;
using ari::StreamInfoList;
using ari::VertexDeclaration;
using ari::VertexElement;
using ari::VertexElementList;
using ari::VertexInputProgressionMode;

// Position (12 bytes), a 4-byte attribute and two more 4-byte ones in stream 0, terminated.
VertexElementList exampleElements() {
    // The first three arguments are stream, offset and type. Type 2 takes 12 bytes, types 21 and
    // 19 take 4 each, so the elements end at 12, 16, 20 and 24 without gaps.
    return {VertexElement(0, 0, 2, 0, 0, 0), VertexElement(0, 12, 21, 0, 3, 0), VertexElement(0, 16, 19, 0, 5, 0),
            VertexElement(0, 20, 19, 0, 5, 1), ari::VERTEXELEMENT_TERMINATOR};
}

StreamInfoList oneStream() { return {StreamInfo(0, VertexInputProgressionMode::VERTEX_DATA, 1)}; }

// Independent serialiser: FNV-1a over explicitly written little-endian bytes.
uint64_t fnv(const std::vector<uint8_t>& bytes) {
    // This is also the result for no bytes at all, which is what an empty stream list contributes.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) {
        h = (h ^ b) * 0x100000001B3ull;
    }
    return h;
}

uint64_t referenceHash(const VertexElementList& elements, const StreamInfoList& streams) {
    std::vector<uint8_t> e, s;
    // Writes the lowest byte first: 0x0102 in two bytes becomes 02, 01.
    auto put = [](std::vector<uint8_t>& out, uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    };
    for (const VertexElement& el : elements) {
        // Eight bytes per element: two each for stream and offset, then one for each of the four
        // remaining fields.
        put(e, el.stream_, 2), put(e, el.offset_, 2), put(e, el.type_, 1), put(e, el.method_, 1);
        put(e, el.usage_, 1), put(e, el.usageIndex_, 1);
    }
    for (const StreamInfo& si : streams) {
        // Twelve bytes per stream info. The two explicit zeros stand after the 16-bit stream
        // number, where the struct may have padding, and keep the 32-bit fields at offsets 4 and
        // 8.
        put(s, si.stream_, 2), put(s, 0, 2), put(s, uint32_t(si.progressionMode_), 4);
        put(s, si.instanceDataStepRate_, 4);
    }
    const uint64_t he = fnv(e), hs = fnv(s);
    // The element hash acts as the seed and the stream hash is mixed into it, so the two are not
    // interchangeable.
    return he ^ (hs + 0xBC6EF372ull + (he << 5) + (he >> 3));
}

TEST(AriVertexDeclaration, TypeSizes) {
    // Indexed by type code from 0 to 28; the last code takes up no bytes.
    const int32_t expected[] = {4, 8, 12, 16, 4, 1, 4, 2, 4, 8,  4,  4, 4, 8, 4,
                                8, 4, 4,  2,  4, 8, 4, 4, 8, 12, 16, 3, 2, 0};
    for (uint8_t type = 0; type <= 28; ++type) {
        // The cast to int matters for the message: a uint8_t would be printed as a character.
        EXPECT_EQ(ari::getVertexDataTypeSize(type), expected[type]) << int(type);
    }
}

TEST(AriVertexDeclaration, StreamSizeIsTheFurthestEnd) {
    const VertexElementList elements = exampleElements();
    EXPECT_EQ(VertexDeclaration::computeStreamDataSize(elements, 0), 24);

    // The last element before the terminator now ends at 12 + 4 = 16, while the one at offset 20
    // still ends at 24. The size must be the maximum over the list, whatever its order; the hash,
    // in contrast, depends on that order.
    VertexElementList reordered = {elements[2], elements[0], elements[3], elements[1], ari::VERTEXELEMENT_TERMINATOR};
    EXPECT_EQ(VertexDeclaration::computeStreamDataSize(reordered, 0), 24);
    EXPECT_NE(VertexDeclaration::generateHash(reordered, oneStream()),
              VertexDeclaration::generateHash(elements, oneStream()));

    // The unused bytes before the element count: offset 3 plus a size of 1 gives 4.
    const VertexElementList oneByte = {VertexElement(2, 3, 5, 0, 0, 0), ari::VERTEXELEMENT_TERMINATOR};
    EXPECT_EQ(VertexDeclaration::computeStreamDataSize(oneByte, 2), 4);
}

TEST(AriVertexDeclaration, HashSerialisesFieldsNotMemory) {
    const VertexElementList elements = exampleElements();
    EXPECT_EQ(VertexDeclaration::generateHash(elements, oneStream()), referenceHash(elements, oneStream()));
    EXPECT_EQ(VertexDeclaration::generateHash(elements, {}), referenceHash(elements, {}));

    // Stream infos built over memory full of 0xFF bytes: the padding must not reach the hash.
    alignas(StreamInfo) unsigned char dirty[sizeof(StreamInfo)];
    std::memset(dirty, 0xFF, sizeof(dirty));
    // Placement new builds the object in the filled buffer, so its fields equal those of
    // oneStream() while the bytes between them need not.
    StreamInfo* info = new (dirty) StreamInfo(0, VertexInputProgressionMode::VERTEX_DATA, 1);
    const StreamInfoList dirtyList = {*info};
    EXPECT_EQ(VertexDeclaration::generateHash(elements, dirtyList),
              VertexDeclaration::generateHash(elements, oneStream()));

    // Stream infos that differ only in their step rate differ.
    const StreamInfo rate2(0, VertexInputProgressionMode::VERTEX_DATA, 2);
    EXPECT_NE(rate2, oneStream()[0]);
    EXPECT_NE(VertexDeclaration::generateHash(elements, {rate2}),
              VertexDeclaration::generateHash(elements, oneStream()));
}

TEST(AriVertexDeclaration, DeclarationKeepsListsInline) {
    VertexDeclaration declaration(exampleElements(), oneStream(), "decl");
    EXPECT_EQ(declaration.getResourceType(), ari::ResourceType::VERTEXDECLARATION);
    EXPECT_EQ(declaration.getHash(), referenceHash(exampleElements(), oneStream()));
    EXPECT_EQ(declaration.getStreamDataSize(0), 24);
    // The terminator counts as an element: four attributes and one more.
    EXPECT_EQ(declaration.getElements().size(), 5u);

    // Sixteen entries live inside the object, without a heap block.
    VertexElementList sixteen(15, VertexElement(0, 0, 0, 0, 0, 0));
    // Fifteen elements and the terminator make sixteen, so the terminator uses up one of the
    // inline places.
    sixteen.push_back(ari::VERTEXELEMENT_TERMINATOR);
    StreamInfoList streams(16);
    VertexDeclaration full(std::move(sixteen), std::move(streams), "full");
    // Tests whether an address falls within the bytes of the object, end exclusive. Storage on the
    // heap would lie outside that range.
    auto inside = [&full](const void* p) {
        const auto* begin = reinterpret_cast<const unsigned char*>(&full);
        const auto* at = static_cast<const unsigned char*>(p);
        return at >= begin && at < begin + sizeof(full);
    };
    EXPECT_TRUE(inside(full.getElements().data()));
    EXPECT_TRUE(inside(full.getStreamInfos().data()));

    // The smallest valid declaration. A list with no elements at all is fatal, as the misuse tests
    // show.
    VertexDeclaration terminatorOnly({ari::VERTEXELEMENT_TERMINATOR}, {}, "empty");
    EXPECT_EQ(terminatorOnly.getElements().size(), 1u);
}

TEST(AriVertexDeclarationDeathTest, Misuse) {
    // Must match the text of the asserted expression, including its spaces and inner quotes.
    const char* noMatch = "( result > 0 ) && \"No match for streamIndex.\"";
    EXPECT_FATAL_ASSERTION(VertexDeclaration::computeStreamDataSize(exampleElements(), 1), noMatch);
    // The list ends with a terminator, and stream 255 must still count as having no match.
    EXPECT_FATAL_ASSERTION(VertexDeclaration::computeStreamDataSize(exampleElements(), 255), noMatch);
    EXPECT_FATAL_ASSERTION(VertexDeclaration::computeStreamDataSize(exampleElements(), -1), "streamIndex >= 0");
    // One past the last type code in the size table.
    EXPECT_FATAL_ASSERTION(ari::getVertexDataTypeSize(29), "false && __func__");
    EXPECT_FATAL_ASSERTION(VertexDeclaration({}, {}, "none"), "!elements_.empty()");
    // The list is not empty, so this reaches the second check: the last element has to equal the
    // terminator in full.
    EXPECT_FATAL_ASSERTION(VertexDeclaration({VertexElement(255, 0, 27, 0, 0, 0)}, {}, "bad"),
                           "elements_.back() == VERTEXELEMENT_TERMINATOR");
}

} // namespace
