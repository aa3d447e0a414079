// Geometry data: the elements and mapping tables built from a loaded file, the lookups of a
// mapping by id (at its position or by a scan), the draw ranges and texel densities they give,
// the names of mappings in messages, and what keeps a geometry alive. Damaged files are refused
// as a whole: an ERROR and no geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "geometry_fixture.hpp"
#include "mesh_data_optimizer/coder.hpp"
#include "tavi/geometry/geometry_data.hpp"

namespace {

using namespace geometry_test;
using meshfold::testing::GeometryMapping;
using meshfold::testing::GeometryWriter;
using Tavi::GeometryData;

using GeometryDataTest = GeometryTest;

// An undamaged model passes through the loader into one vertex element and one index element, and
// a lookup by two ids then joins them into a record that can be drawn. The log has to stay empty
// throughout, so a warning on good data fails the test as well.
TEST_F(GeometryDataTest, TheFileBecomesElementsAndTables) {
    const SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry) << errors.text();
    ASSERT_EQ(geometry->mergedVertices().size(), 1u);
    ASSERT_EQ(geometry->mergedIndices().size(), 1u);
    EXPECT_EQ(geometry->mergedVertices()[0].getVertexCount(), 4u);
    EXPECT_EQ(geometry->mergedIndices()[0].getIndicesCount(), 6u);
    EXPECT_EQ(geometry->getResourcePath(), kPath);

    const auto info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
    ASSERT_TRUE(info.has_value());
    // Addresses are compared, not contents: the record has to refer to the geometry's own
    // elements, because a copy would not share their reference count.
    EXPECT_EQ(info->primitive.get(), &geometry->mergedIndices()[0]);
    EXPECT_EQ(info->vertices.get(), &geometry->mergedVertices()[0]);
    // The group reads as first index, triangle count, first vertex, vertex count. Six indices make
    // 6 / 3 = 2 triangles over all 4 vertices.
    EXPECT_EQ(info->group, (Tavi::PrimitiveGroup{0, 2, 0, 4}));
    EXPECT_EQ(info->texelDensity, 1.0f);
    EXPECT_TRUE(errors.lines().empty()) << errors.text();
}

// Ids equal to their positions are found where they are; others by the scan.
TEST_F(GeometryDataTest, MappingsAreFoundAtTheirPositionOrByAScan) {
    // Each mapping lists its id, the merged buffer it lies in, the texel density as half-float
    // bits, the offset and the item count. Ids 0 and 1 equal their positions, while 77 and 1234567
    // stand at position 2 and are only reachable by the scan.
    GeometryWriter w = sampleModel();
    // Indices 0, 1, 2 | 2, 1, 3: each pair's vertices hold the vertices its indices name.
    w.verticesMapping = {{0, 0, 0, 0, 3}, {1, 0, 0, 0, 4}, {77, 0, 0, 1, 3}};
    w.indicesMapping = {{0, 0, 0, 0, 3}, {1, 0, 0, 3, 3}, {1234567, 0, 0, 0, 3}};
    const SmartPointer<GeometryData> geometry = load(w);
    ASSERT_TRUE(geometry) << errors.text();
    const struct Case {
        uint32_t indices;
        uint32_t vertices;
        Tavi::PrimitiveGroup group;
    } cases[] = {
        {0, 0, {0, 1, 0, 3}},
        {1, 1, {3, 1, 0, 4}},
        {1234567, 77, {0, 1, 1, 3}},
    };
    for (const Case& c : cases) {
        const auto info = geometry->getPrimitives(c.indices, c.vertices);
        // This has to be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(info.has_value()) << c.indices;
        EXPECT_EQ(info->group, c.group) << c.indices;
    }
}

TEST_F(GeometryDataTest, FailedLookupsReportAndLeaveTheRecordAlone) {
    GeometryWriter w = sampleModel();
    // Both turret mappings name merged buffer 1, but the model has only buffer 0. The file still
    // loads, so a bad buffer index surfaces at lookup and not in init.
    w.verticesMapping.push_back({stringId("turret.vertices"), 1, 0, 0, 1});
    w.indicesMapping.push_back({stringId("turret.indices"), 1, 0, 0, 3});
    const SmartPointer<GeometryData> geometry = load(w);
    ASSERT_TRUE(geometry) << errors.text();
    const std::string prefix = "ERROR: [Other] GeometryData::";

    errors.clear();
    // Both ids are unknown, yet exactly one message is expected: the index lookup runs first and
    // its failure ends the call before the vertices are tried.
    EXPECT_FALSE(geometry->getPrimitives(stringId("missing.indices"), stringId("missing.vertices")).has_value());
    EXPECT_EQ(errors.lines(), std::vector<std::string>{prefix + "fetchIndices: could not find indices " + kPath +
                                                       ":missing.indices\n"});

    errors.clear();
    // One record goes through three failing lookups. A fetch may write to it only once it has
    // succeeded, so afterwards it must still equal a default record.
    GeometryData::PrimitivesInfo info;
    EXPECT_FALSE(geometry->fetchVertices(info, stringId("missing.vertices")));
    EXPECT_FALSE(geometry->fetchIndices(info, stringId("turret.indices")));
    EXPECT_FALSE(geometry->fetchVertices(info, stringId("turret.vertices")));
    EXPECT_FALSE(info.primitive || info.vertices);
    EXPECT_EQ(info.group, Tavi::PrimitiveGroup{});
    EXPECT_EQ(errors.lines(),
              (std::vector<std::string>{
                  prefix + "fetchVertices: could not find indices " + kPath + ":missing.vertices\n",
                  prefix + "fetchIndices: corrupted merged buffer index " + kPath + ":turret.indices\n",
                  prefix + "fetchVertices: corrupted merged buffer index " + kPath + ":turret.vertices\n"}));

    // The vertex lookup failing drops the index reference it found.
    EXPECT_FALSE(geometry->getPrimitives(stringId("hull.indices"), stringId("missing.vertices")).has_value());
    // The one reference left is the local pointer's. If the index element found before the failure
    // were still held, the count would be 2, because element references count on the geometry.
    EXPECT_EQ(geometry->refCount(), 1);
}

// A group pairs an index mapping with a vertex mapping: every index names one of its vertices.
TEST_F(GeometryDataTest, GroupsWhoseIndicesPassTheirVerticesAreRefused) {
    GeometryWriter w = sampleModel();
    // The added vertex mapping covers vertices 1 to 3 of the merged buffer, and the added index
    // mapping covers the first triangle only.
    w.verticesMapping.push_back({stringId("hull.lod1.vertices"), 0, 0x3C00, 1, 3});
    w.indicesMapping.push_back({stringId("hull.lod1.indices"), 0, 0x3C00, 0, 3});
    // Loading succeeds although one possible pair does not fit: init compares indices with the
    // largest vertex mapping, here 4 vertices, and largest index 3 is below that. Which mappings
    // are drawn together is known only in getPrimitives, so the exact check has to happen there.
    const SmartPointer<GeometryData> geometry = load(w);
    ASSERT_TRUE(geometry) << errors.text();
    // Indices 0, 1, 2 | 2, 1, 3: the whole list names vertex 3, its first triangle vertex 2.
    EXPECT_FALSE(geometry->getPrimitives(stringId("hull.indices"), stringId("hull.lod1.vertices")).has_value());
    // The message gives the largest index, then the vertex count. Indices start at 0, so index 3
    // is already one past a mapping of 3 vertices.
    EXPECT_EQ(errors.lines(),
              std::vector<std::string>{"ERROR: [Other] GeometryData::getPrimitives: " + kPath +
                                       ":hull.indices names vertex 3 of the 3 of " + kPath + ":hull.lod1.vertices\n"});
    errors.clear();
    const auto lod = geometry->getPrimitives(stringId("hull.lod1.indices"), stringId("hull.lod1.vertices"));
    ASSERT_TRUE(lod.has_value());
    // The largest index is taken over this mapping's own range, not the whole buffer: 0, 1, 2
    // gives 2, which is below the 3 vertices. It is compared with the count alone, without adding
    // the mapping's offset of 1.
    EXPECT_EQ(lod->largestIndex, 2u);
    EXPECT_EQ(lod->group, (Tavi::PrimitiveGroup{0, 1, 1, 3}));
    // The refusal belongs to the pair: the same index mapping still works with the full vertex
    // mapping.
    EXPECT_TRUE(geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices")).has_value());
    EXPECT_TRUE(errors.lines().empty()) << errors.text();
}

TEST_F(GeometryDataTest, TexelDensitiesAndTriangleCounts) {
    GeometryWriter w = sampleModel();
    w.vertices[0].data = vertexBytes(40, strideOf(kFormat));
    // All 36 indices are 0, so they fit even the vertex mappings below that hold a single vertex.
    w.indices[0].data = bytesOf(std::vector<uint16_t>(36, 0));
    // The third value is an IEEE half float: 0x3C00 is 1, 0x0001 the smallest subnormal 2^-24,
    // 0x7C00 positive infinity and 0x8000 negative zero. They cover the normal, subnormal,
    // infinite and signed zero paths of the conversion.
    w.verticesMapping = {{0, 0, 0x3C00, 0, 1}, {1, 0, 0x0001, 0, 1}, {2, 0, 0x7C00, 0, 1}, {3, 0, 0x8000, 0, 1}};
    // The ranges sit on the limits init accepts: an empty one, the whole buffer, and one ending
    // exactly at its end (33 + 3 = 36). They give 0, 36 / 3 = 12 and 3 / 3 = 1 triangles.
    w.indicesMapping = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 36}, {2, 0, 0, 33, 3}};
    const SmartPointer<GeometryData> geometry = load(w);
    ASSERT_TRUE(geometry) << errors.text();

    GeometryData::PrimitivesInfo info;
    const float densities[] = {1.0f, std::ldexp(1.0f, -24), std::numeric_limits<float>::infinity(), -0.0f};
    for (uint32_t id = 0; id < 4; ++id) {
        ASSERT_TRUE(geometry->fetchVertices(info, id));
        EXPECT_EQ(info.texelDensity, densities[id]) << id;
        // Negative zero compares equal to zero, so the line above cannot notice a lost sign; the
        // sign bit is checked separately.
        EXPECT_EQ(std::signbit(info.texelDensity), std::signbit(densities[id])) << id;
    }
    const uint32_t primitives[] = {0, 12, 1};
    for (uint32_t id = 0; id < 3; ++id) {
        ASSERT_TRUE(geometry->fetchIndices(info, id));
        EXPECT_EQ(info.group.primitivesCount, primitives[id]) << id;
    }
}

TEST_F(GeometryDataTest, MappingNames) {
    const SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    // A name is the resource path, a colon and the id's text, or its decimal value where no text
    // is known. Read as signed, the second id would print as -2147483647.
    EXPECT_EQ(geometry->getMappingName(stringId("hull.indices")), kPath + ":hull.indices");
    // An id without text is printed unsigned.
    EXPECT_EQ(geometry->getMappingName(0x80000001u), kPath + ":2147483649");
}

// References on the elements are references on the geometry.
TEST_F(GeometryDataTest, APrimitivesRecordKeepsTheGeometryAlive) {
    SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    auto info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
    ASSERT_TRUE(info.has_value());
    // Three holders: the local pointer, the record's index element and its vertex element. The
    // manager adds none, so being registered does not keep a geometry alive.
    EXPECT_EQ(geometry->refCount(), 3);
    // The raw pointer serves only to compare identity after the owning pointer is dropped.
    const GeometryData* raw = geometry.get();
    geometry = nullptr;
    EXPECT_EQ(info->primitive->refCount(), 2);
    // Still registered: the manager answers the same object without reading the (now gone) file.
    std::filesystem::remove(dir().join(kPath));
    EXPECT_EQ(manager()->get(resmgr::getResourceId(kPath.c_str(), kPath.size())).get(), raw);
    // Dropping the record releases the last two references and with them the geometry. The manager
    // then has no live object to answer with and the file is gone, so the result is empty.
    info.reset();
    EXPECT_FALSE(manager()->get(resmgr::getResourceId(kPath.c_str(), kPath.size())));
}

TEST_F(GeometryDataTest, InitializingTwiceIsFatal) {
    const SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    Tavi::MergedGeometryPrototype proto;
    proto.mergedVerticesCount = 0;
    // The loaded geometry already holds its vertex element, so the assertion stops the second init
    // whatever the prototype contains; otherwise elements that records may refer to would be
    // changed under them.
    EXPECT_FATAL_ASSERTION(geometry->init(proto), "mergedVertices_.empty()");
}

// A damaged file is outside data: each case is an ERROR naming it and no geometry, never an
// element drawing out of its buffer.
TEST_F(GeometryDataTest, DamagedFilesAreRefused) {
    const uint32_t stride = strideOf(kFormat);
    // The encoder takes the indices, the vertex count and the index count. The lambdas below
    // capture this string by reference, so it has to outlive the case table, and they work on
    // copies of it.
    std::string encodedIndices =
        bytesOf(MeshDataOptimizer::encodeIndexData<uint16_t>(std::vector<uint16_t>{0, 1, 2, 2, 1, 3}, 4, 6));
    const struct Case {
        const char* what;
        // Damage is done to the model before it is written, not to the bytes of a finished image,
        // so each case aims at one rule about the geometry's content.
        std::function<void(GeometryWriter&)> damage;
        // Only a part of the log text, searched for anywhere in it, so a case can leave out the
        // start of its message.
        std::string message;
    } cases[] = {
        {"a vertex mapping past its buffer", [](GeometryWriter& w) { w.verticesMapping[0].itemsCount = 5; },
         "GeometryData::init: vertex mapping " + kPath +
             ":hull.vertices (0 + 5) lies outside merged buffer 0 of 4 "
             "items"},
        {"an index mapping starting past its buffer", [](GeometryWriter& w) { w.indicesMapping[0].itemsOffset = 3; },
         "GeometryData::init: index mapping " + kPath +
             ":hull.indices (3 + 6) lies outside merged buffer 0 of 6 "
             "items"},
        {"a range that wraps in 32 bits",
         [](GeometryWriter& w) {
             // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass as lying within 4 items. The
             // bounds check has to hold without that wrap.
             w.verticesMapping[0].itemsOffset = 0xFFFFFFFF;
             w.verticesMapping[0].itemsCount = 2;
         },
         "lies outside merged buffer 0 of 4 items"},
        {"partial triangles", [](GeometryWriter& w) { w.indicesMapping[0].itemsCount = 5; },
         "GeometryData::init: index mapping " + kPath + ":hull.indices holds 5 indices, not whole triangles"},
        {"an index stride not matching its format", [](GeometryWriter& w) { w.indices[0].primitiveType = 1; },
         "index buffer of '" + kPath + "' has format 1 with 2 bytes per index"},
        {"an index stride of 0", [](GeometryWriter& w) { w.indices[0].strideInBytes = 0; },
         "has format 0 with 0 bytes per index"},
        {"a vertex stride not the format's",
         [=](GeometryWriter& w) { w.vertices[0].strideInBytes = uint16_t(stride * 2); },
         "bytes per vertex; '" + std::string(kFormat) + "' has " + std::to_string(stride)},
        {"an unknown vertex format", [](GeometryWriter& w) { w.vertices[0].formatName = "set3/nothing"; },
         "has the unknown format 'set3/nothing'"},
        {"no vertex format", [](GeometryWriter& w) { w.vertices[0].formatName.clear(); }, "has the unknown format ''"},
        {"an undecodable index stream",
         [&](GeometryWriter& w) { w.indices[0].data = encodedIndices.substr(0, encodedIndices.size() - 2); },
         "encoded index buffer of '" + kPath + "' cannot be decoded"},
        {"an index past every vertex mapping",
         [](GeometryWriter& w) {
             // 0xFFFF is treated as an ordinary index here and reported as vertex 65535, not
             // skipped as a strip restart marker.
             w.indices[0].data = bytesOf(std::vector<uint16_t>{0, 1, 2, 2, 1, 0xFFFF});
         },
         "GeometryData::init: index mapping " + kPath +
             ":hull.indices names vertex 65535; no vertex mapping holds more than 4 vertices"},
        {"a 32-bit index one past every vertex mapping",
         [](GeometryWriter& w) {
             // Format 1 goes with 4 bytes per index. Index 4 is the first value out of range for 4
             // vertices, which pins the comparison to the exact limit.
             w.indices[0] = {1, 4, bytesOf(std::vector<uint32_t>{0, 1, 2, 2, 1, 4})};
         },
         "names vertex 4; no vertex mapping holds more than 4 vertices"},
        {"an encoded index past every vertex mapping",
         [](GeometryWriter& w) {
             // The stream itself is valid, encoded for 10 vertices so that index 9 is allowed. The
             // bad index shows only after decoding, so the range check has to run on decoded
             // indices.
             w.indices[0].data =
                 bytesOf(MeshDataOptimizer::encodeIndexData<uint16_t>(std::vector<uint16_t>{0, 1, 2, 2, 1, 9}, 10, 6));
         },
         "names vertex 9; no vertex mapping holds more than 4 vertices"},
        {"an encoded count the stream cannot hold",
         [&](GeometryWriter& w) {
             std::string bytes = encodedIndices;
             // As 16-bit indices this count would need 2^30 * 2 bytes, or 2 GiB, from a stream
             // that holds six. It must end as a decoding error, not as a failed allocation or a
             // read past the stream.
             const uint32_t count = 0x40000000;
             std::memcpy(bytes.data() + 4, &count, 4);
             w.indices[0].data = bytes;
             w.indicesMapping[0].itemsCount = 3;
         },
         "cannot be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GeometryWriter w = sampleModel();
        c.damage(w);
        errors.clear();
        EXPECT_FALSE(load(w));
        const std::vector<std::string> lines = errors.lines();
        // At least two lines are needed, the specific cause and the manager's closing report.
        // Stopping here also keeps lines.back() from being called on an empty vector.
        ASSERT_GE(lines.size(), 2u) << errors.text();
        EXPECT_NE(errors.text().find(c.message), std::string::npos) << errors.text();
        EXPECT_EQ(lines.back(),
                  "ERROR: [Other] GeometryManager::get: geometry '" + kPath + "' is damaged and was not loaded\n");
    }
    // The same file undamaged loads.
    EXPECT_TRUE(load(sampleModel()));
}

} // namespace
