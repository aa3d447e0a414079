/*
 * Checks that optimising a mesh in place changes only the order of its triangles and vertices, and
 * that unusable input is refused untouched. Each test vertex carries its original number as a tag;
 * the tag moves with the vertex, so triangles can be compared before and after by tags although
 * their indices have changed. The last part tests the index scans, one of which the optimiser uses
 * to refuse indices outside the vertex data before calling the library.
 */
#include "mesh_data_optimizer/optimizer.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using MeshDataOptimizer::firstIndexNotBelow;
using MeshDataOptimizer::highestIndex;
using MeshDataOptimizer::optimizeMeshData;

// Vertices of 16 bytes: a float position and a 4-byte tag that names the original vertex.
constexpr std::uint32_t kVertexSize = 16;

// Vertex 10 gets the position (3, 1, 1) and the tag 10. The position fills bytes 0 to 11, which
// the overdraw pass reads as floats; the tag in bytes 12 to 15 is only carried along.
std::vector<std::uint8_t> taggedVertices(std::uint32_t count) {
    std::vector<std::uint8_t> bytes(count * kVertexSize);
    for (std::uint32_t v = 0; v < count; ++v) {
        const float position[3] = {float(v % 7), float(v / 7), float(v % 3)};
        std::memcpy(&bytes[v * kVertexSize], position, sizeof(position));
        std::memcpy(&bytes[v * kVertexSize + 12], &v, 4);
    }
    return bytes;
}

// Tells which original vertex now lies in the slot. The slot must exist, as nothing here checks
// the range.
std::uint32_t tagAt(const std::vector<std::uint8_t>& bytes, std::uint32_t slot) {
    std::uint32_t tag = 0;
    std::memcpy(&tag, &bytes[slot * kVertexSize + 12], 4);
    return tag;
}

// Triangles as original-vertex tags, each rotated to start at its smallest tag, then sorted:
// equal for meshes that draw the same triangles with the same winding.
template <typename IndexT>
std::vector<std::array<std::uint32_t, 3>> canonicalTriangles(const std::vector<std::uint8_t>& vertices,
                                                             const std::vector<IndexT>& indices) {
    // Going through the tags undoes the renumbering, rotating undoes a changed first corner, and
    // sorting undoes the new triangle order. Duplicate triangles stay in the list, so a lost or
    // doubled one makes the results differ.
    std::vector<std::array<std::uint32_t, 3>> triangles;
    // Written as i + 2 < size, the condition also holds for an empty list, where size - 2 would
    // wrap around.
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        std::array<std::uint32_t, 3> t{tagAt(vertices, indices[i]), tagAt(vertices, indices[i + 1]),
                                       tagAt(vertices, indices[i + 2])};
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        triangles.push_back(t);
    }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

// Splits each cell of a side by side vertex grid into two triangles that share the edge b-c. With
// side 8 the first cell has a = 0, b = 1, c = 8, d = 9 and gives 0, 8, 1 and 1, 8, 9; the 49 cells
// make 98 triangles, or 294 indices.
template <typename IndexT>
std::vector<IndexT> gridIndices(std::uint32_t side) {
    std::vector<IndexT> indices;
    for (std::uint32_t y = 0; y + 1 < side; ++y) {
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const IndexT a = IndexT(y * side + x), b = IndexT(a + 1), c = IndexT(a + side), d = IndexT(c + 1);
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    }
    return indices;
}

TEST(OptimizeMeshData, SingleTriangleIsRenumberedByFirstUse) {
    auto vertices = taggedVertices(3);
    std::vector<std::uint32_t> indices{2, 0, 1};
    ASSERT_TRUE(optimizeMeshData<std::uint32_t>(vertices, kVertexSize, indices));
    // The fetch pass numbers vertices by first use: 2 becomes 0, 0 becomes 1 and 1 becomes 2, and
    // the vertex bytes move along. These exact values also need the two earlier passes to keep the
    // corner order of a lone triangle.
    EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(tagAt(vertices, 0), 2u);
    EXPECT_EQ(tagAt(vertices, 1), 0u);
    EXPECT_EQ(tagAt(vertices, 2), 1u);
}

TEST(OptimizeMeshData, UnusedSlotKeepsItsOldBytes) {
    auto vertices = taggedVertices(4);
    // Vertex 0 is not used, so vertices 1, 2 and 3 move down one slot each and overwrite it. The
    // vertex data keeps its length of four slots, which leaves vertex 3 in it twice.
    std::vector<std::uint16_t> indices{1, 2, 3};
    ASSERT_TRUE(optimizeMeshData<std::uint16_t>(vertices, kVertexSize, indices));
    EXPECT_EQ(indices, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(tagAt(vertices, 0), 1u);
    EXPECT_EQ(tagAt(vertices, 1), 2u);
    EXPECT_EQ(tagAt(vertices, 2), 3u);
    EXPECT_EQ(tagAt(vertices, 3), 3u); // the old bytes of vertex 3 stay in the fourth slot
}

TEST(OptimizeMeshData, KeepsTheTrianglesAndBothIndexWidthsAgree) {
    const auto original = taggedVertices(64);
    const auto indices32 = gridIndices<std::uint32_t>(8);
    // Taken from the untouched mesh, because the optimiser overwrites both arrays it is given.
    const auto before = canonicalTriangles(original, indices32);

    auto vertices32 = original;
    auto optimized32 = indices32;
    ASSERT_TRUE(optimizeMeshData<std::uint32_t>(vertices32, kVertexSize, optimized32));
    EXPECT_EQ(canonicalTriangles(vertices32, optimized32), before);

    auto vertices16 = original;
    auto optimized16 = gridIndices<std::uint16_t>(8);
    ASSERT_TRUE(optimizeMeshData<std::uint16_t>(vertices16, kVertexSize, optimized16));
    EXPECT_EQ(vertices16, vertices32);
    // The two lists have different element types, so they are compared by value through iterators;
    // giving both ends makes a difference in length count as well.
    EXPECT_TRUE(std::equal(optimized16.begin(), optimized16.end(), optimized32.begin(), optimized32.end()));
}

TEST(OptimizeMeshData, EmptyIndexListChangesNothing) {
    auto vertices = taggedVertices(3);
    const auto before = vertices;
    std::vector<std::uint32_t> indices;
    // An empty list is a success and not a refusal: it returns before the preconditions are looked
    // at.
    EXPECT_TRUE(optimizeMeshData<std::uint32_t>(vertices, kVertexSize, indices));
    EXPECT_EQ(vertices, before);
}

// Data that breaks a precondition of the library is refused before any call, and left as it was.
TEST(OptimizeMeshData, RefusesWhatTheLibraryWouldAbortOn) {
    // The byte offset moves the start of the vertex span within its storage, which is how a case
    // gets misaligned data.
    struct Case {
        const char* what;
        std::uint32_t vertexCount;
        std::uint32_t vertexSize;
        std::size_t byteOffset;
        std::vector<std::uint32_t> indices;
    };
    // Each case breaks one precondition, and the check returns at the first one broken, hence the
    // single log line expected below. With no vertices even index 0 is out of range, since it is
    // not below 0.
    const Case cases[] = {
        {"index count not a multiple of 3", 4, 16, 0, {0, 1, 2, 3}},
        {"index equal to the vertex count", 3, 16, 0, {0, 1, 3}},
        {"index far beyond the vertices", 3, 16, 0, {0, 1, 0xFFFFFFFFu}},
        {"vertex size too small for a position", 3, 8, 0, {0, 1, 2}},
        {"vertex size not a multiple of 4", 3, 14, 0, {0, 1, 2}},
        {"vertex size above 256", 3, 260, 0, {0, 1, 2}},
        {"vertex bytes not aligned for floats", 3, 16, 1, {0, 1, 2}},
        {"no vertices at all", 0, 16, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> storage(c.byteOffset + c.vertexCount * c.vertexSize, 0x5A);
        const auto storageBefore = storage;
        const std::span<std::uint8_t> vertices(storage.data() + c.byteOffset, c.vertexCount * c.vertexSize);

        meshfold::testing::LogCapture log;
        // A copy, since the optimiser would write its result into the list it gets.
        auto indices32 = c.indices;
        EXPECT_FALSE(optimizeMeshData<std::uint32_t>(vertices, c.vertexSize, indices32));
        EXPECT_EQ(indices32, c.indices);
        EXPECT_EQ(storage, storageBefore);
        ASSERT_EQ(log.lines().size(), 1u);
        // Searching backwards from position 0 can match only at position 0, so this tests that the
        // line starts with the text.
        EXPECT_EQ(log.lines()[0].rfind("ERROR: [Other] MeshDataOptimizer::optimizeMeshData: ", 0), 0u);

        std::vector<std::uint16_t> indices16(c.indices.begin(), c.indices.end());
        const auto indices16Before = indices16;
        // Narrowing turns 0xFFFFFFFF into 0xFFFF, which is no longer the index the case is about,
        // so that case runs at 32 bits only.
        if (std::all_of(c.indices.begin(), c.indices.end(), [](std::uint32_t i) { return i <= 0xFFFFu; })) {
            EXPECT_FALSE(optimizeMeshData<std::uint16_t>(vertices, c.vertexSize, indices16));
            EXPECT_EQ(indices16, indices16Before);
        }
    }
}

// The highest index, for lists of every length up to a few blocks, with the highest value at
// every position (in the blocks and in the tail), among values on both sides of the top bit.
template <typename IndexT>
void expectHighestIndexEverywhere() {
    const IndexT top = IndexT(~IndexT(0));
    const IndexT half = IndexT(IndexT(1) << (sizeof(IndexT) * 8 - 1));
    // For 16 bits these are 0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFE and 0xFFFF. A scan that compared
    // the indices as signed numbers would take 0x8000 and above for negative and miss them as the
    // highest.
    for (const IndexT highest :
         {IndexT(0), IndexT(1), IndexT(half - 1), half, IndexT(half + 1), IndexT(top - 1), top}) {
        for (std::size_t size = 1; size <= 70; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                std::vector<IndexT> indices(size);
                // The remainder keeps each filler below the highest value: with 0xFFFF, position 5
                // gets 39595, which has the top bit set, while position 1 gets 7919, which has
                // not. Zero is handled apart because it cannot be a divisor.
                for (std::size_t i = 0; i < size; ++i) {
                    // Below `highest`, on either side of the top bit where `highest` allows.
                    indices[i] = highest == 0 ? 0 : IndexT((i * 7919u) % highest);
                }
                indices[at] = highest;
                ASSERT_EQ(highestIndex<IndexT>(indices), highest) << "size " << size << " at " << at;
                // The bound equals the highest value, so normally only the position `at` fails it.
                // When the highest value is 0 every index fails and the first position is the
                // right answer, hence at most and not equal.
                const std::size_t bad = firstIndexNotBelow<IndexT>(indices, highest);
                EXPECT_LE(bad, at);
                // The sum is made in 64 bits: for 0xFFFFFFFF the bound is 4294967296, where 32
                // bits would wrap to 0 and put every index out of range. The list's size as the
                // result means that no index was found.
                EXPECT_EQ(firstIndexNotBelow<IndexT>(indices, std::uint64_t(highest) + 1), size);
            }
        }
    }
    // An empty list gives 0, the same as a list of zeros, so a caller that must tell them apart
    // has to look at the size.
    EXPECT_EQ(highestIndex<IndexT>(std::span<const IndexT>()), IndexT(0));
}

TEST(OptimizerIndices, HighestIndexOfEveryLengthAndPosition) {
    expectHighestIndexEverywhere<std::uint16_t>();
    expectHighestIndexEverywhere<std::uint32_t>();
}

} // namespace
