// Saving: the written .geometry file read back by an independent reader, its layout, its
// determinism, and the failures that must leave no file behind.
#include "compiler_test_support.hpp"
#include "geometry_file_reader.hpp"

#include "resmgr/identifiers.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/vertex_conversion.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <filesystem>

namespace {

using namespace compiler_tests;
using meshfold::testing::ContainerWriter;
using meshfold::testing::XyznuvVertex;

// One source section pair: a wavy grid of side x side vertices whose triangles come scrambled.
struct SourceSection {
    std::string stem;
    std::vector<XyznuvVertex> vertices;
    std::vector<std::uint32_t> indices;
    bool wide = false; // "list32" instead of "list"
};

SourceSection grid(const std::string& stem, std::uint32_t side, bool wide, std::uint32_t seed) {
    SourceSection s{stem, {}, {}, wide};
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            XyznuvVertex v;
            v.position[0] = float(x) + float(seed);
            v.position[1] = float((x * 7 + y * 3 + seed) % 5) * 0.25f;
            v.position[2] = float(y);
            v.uv[0] = float(x) / float(side);
            v.uv[1] = float(y) / float(side);
            s.vertices.push_back(v);
        }
    }
    std::vector<std::array<std::uint32_t, 3>> triangles;
    for (std::uint32_t y = 0; y + 1 < side; ++y) {
        for (std::uint32_t x = 0; x + 1 < side; ++x) {
            const std::uint32_t a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            triangles.push_back({a, c, b});
            triangles.push_back({b, c, d});
        }
    }
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = triangles.size() - 1; i > 0; --i) {
        state = state * 1664525u + 1013904223u;
        std::swap(triangles[i], triangles[state % (i + 1)]);
    }
    for (const auto& t : triangles) {
        s.indices.insert(s.indices.end(), t.begin(), t.end());
    }
    return s;
}

void addSection(ContainerWriter& writer, const SourceSection& s) {
    writer.add(s.stem + ".vertices", meshfold::testing::xyznuvSection(s.vertices));
    if (s.wide) {
        writer.add(s.stem + ".indices", meshfold::testing::list32Section(s.indices));
    } else {
        writer.add(s.stem + ".indices",
                   meshfold::testing::listSection(std::vector<std::uint16_t>(s.indices.begin(), s.indices.end())));
    }
}

using Triangle = std::array<std::vector<std::uint8_t>, 3>;

// The triangles as the bytes of their three vertices, each turned to start at its smallest
// vertex (winding kept), sorted: equal for the same triangles in any order and numbering.
std::vector<Triangle> canonical(const std::uint8_t* vertices, std::size_t stride,
                                const std::vector<std::uint32_t>& indices) {
    std::vector<Triangle> triangles;
    for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
        Triangle t;
        for (int k = 0; k < 3; ++k) {
            const std::uint8_t* v = vertices + std::size_t{indices[i + k]} * stride;
            t[k].assign(v, v + stride);
        }
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        triangles.push_back(std::move(t));
    }
    std::sort(triangles.begin(), triangles.end());
    return triangles;
}

std::vector<std::uint32_t> indicesOf(const geometry_file::Buffer& buffer, const Tavi::MappingPrototype& m) {
    std::vector<std::uint32_t> indices(m.itemsCount);
    for (std::uint32_t i = 0; i < m.itemsCount; ++i) {
        const std::uint8_t* at = buffer.decoded.data() + (std::size_t{m.itemsOffset} + i) * buffer.stride;
        indices[i] = buffer.stride == 2 ? red::ppa::load<std::uint16_t>(at) : red::ppa::load<std::uint32_t>(at);
    }
    return indices;
}

// The source vertices in the GPU layout of their format.
std::vector<std::uint8_t> converted(const SourceSection& s, std::size_t gpuStride) {
    const Tavi::PrimitiveVertexFormat* format = Tavi::PrimitiveVertexFormat::findByFormatName("xyznuv");
    std::vector<std::uint8_t> gpu(s.vertices.size() * gpuStride);
    EXPECT_TRUE(
        Tavi::convertVertices(gpu.data(), format->m_gpuFormat, s.vertices.data(), format->m_format, s.vertices.size()));
    return gpu;
}

// Names of the files in a directory, for checks that nothing was left behind.
std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class SaveTest : public CompilerTest {
protected:
    std::string modelFile(const std::string& name, const std::vector<SourceSection>& sections) {
        ContainerWriter writer;
        for (const SourceSection& s : sections) {
            addSection(writer, s);
        }
        return writeModel(name, writer);
    }

    geometry_file::Model readBack(const std::string& path) {
        geometry_file::Model model;
        std::string error;
        EXPECT_TRUE(geometry_file::read(path, model, error)) << error;
        return model;
    }

    bool save(const std::vector<std::string>& files, const std::string& destination, bool encode, bool optimize) {
        GeometryCompiler::Request request;
        request.primitives = files;
        request.modelName = "model";
        return m_compiler.compile(request, destination, encode, optimize, true);
    }
};

TEST_F(SaveTest, ModelReadsBackSectionForSection) {
    const std::vector<SourceSection> mainSections{grid("hull", 9, false, 1), grid("turret", 6, true, 2)};
    const std::vector<SourceSection> lodSections{grid("hull_lod1", 5, false, 3)};
    const std::string destination = m_dir.join("model.geometry");
    ASSERT_TRUE(save({modelFile("model.primitives", mainSections), modelFile("model_lod1.primitives", lodSections)},
                     destination, true, true));

    const geometry_file::Model model = readBack(destination);
    ASSERT_EQ(model.vertexBuffers.size(), 1u);
    ASSERT_EQ(model.indexBuffers.size(), 2u); // "list" first, then "list32"
    EXPECT_EQ(model.vertexBuffers[0].formatName, "set3/xyznuvpc");
    EXPECT_EQ(model.indexBuffers[0].primitiveType, 0u);
    EXPECT_EQ(model.indexBuffers[1].primitiveType, 1u);
    for (const auto* buffers : {&model.vertexBuffers, &model.indexBuffers}) {
        for (const geometry_file::Buffer& buffer : *buffers) {
            EXPECT_TRUE(buffer.encoded);
            EXPECT_EQ(0, std::memcmp(buffer.stored.data(), "ENCD", 4));
        }
    }
    EXPECT_TRUE(model.collisionModels.empty());
    EXPECT_TRUE(model.armorModels.empty());

    // Mappings come in the order the sections were accepted, across both files.
    const std::vector<const SourceSection*> sources{&mainSections[0], &mainSections[1], &lodSections[0]};
    ASSERT_EQ(model.vertexMappings.size(), 3u);
    ASSERT_EQ(model.indexMappings.size(), 3u);
    const auto& entries = m_compiler.mergedGeometry().m_verticesDataIndex;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const SourceSection& source = *sources[i];
        SCOPED_TRACE(source.stem);
        const Tavi::MappingPrototype& vm = model.vertexMappings[i];
        const Tavi::MappingPrototype& im = model.indexMappings[i];
        EXPECT_EQ(vm.mappingId, resmgr::computeStringId(source.stem + ".vertices"));
        EXPECT_EQ(im.mappingId, resmgr::computeStringId(source.stem + ".indices"));
        // The prototype database keeps the names.
        EXPECT_EQ(resmgr::getString(vm.mappingId), source.stem + ".vertices");
        EXPECT_EQ(vm.itemsCount, source.vertices.size());
        EXPECT_EQ(im.itemsCount, source.indices.size());
        EXPECT_EQ(im.mergedBufferIndex, source.wide ? 1u : 0u);
        EXPECT_NE(vm.packedTexelDensity, 0u);
        EXPECT_EQ(vm.packedTexelDensity, Tavi::floatToHalfTruncated(entries[i].second.texelDensity));
        EXPECT_EQ(im.packedTexelDensity, vm.packedTexelDensity);

        const geometry_file::Buffer& vertices = model.vertexBuffers[vm.mergedBufferIndex];
        const std::vector<std::uint8_t> expectedVertices = converted(source, vertices.stride);
        EXPECT_EQ(canonical(vertices.decoded.data() + std::size_t{vm.itemsOffset} * vertices.stride, vertices.stride,
                            indicesOf(model.indexBuffers[im.mergedBufferIndex], im)),
                  canonical(expectedVertices.data(), vertices.stride, source.indices));
    }
}

TEST_F(SaveTest, SameInputGivesTheSameBytes) {
    const std::string source = modelFile("model.primitives", {grid("hull", 7, false, 4), grid("deck", 4, true, 5)});
    ASSERT_TRUE(save({source}, m_dir.join("first.geometry"), true, true));
    ASSERT_TRUE(save({source}, m_dir.join("second.geometry"), true, true));
    const auto first = geometry_file::readBytes(m_dir.join("first.geometry"));
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, geometry_file::readBytes(m_dir.join("second.geometry")));
}

// The densities are computed once the sections are optimised. The optimiser reorders triangles
// and renumbers vertices but keeps each triangle's corners in order, so every density, and the
// median taken from them, is bit for bit that of the sections as read.
TEST_F(SaveTest, TexelDensitiesDoNotDependOnOptimising) {
    const std::string source = modelFile("model.primitives", {grid("hull", 9, false, 3), grid("deck", 6, true, 7)});
    std::vector<float> densities[2];
    for (const bool optimize : {false, true}) {
        ASSERT_TRUE(save({source}, m_dir.join("model.geometry"), true, optimize));
        for (const auto& [name, entry] : m_compiler.mergedGeometry().m_verticesDataIndex) {
            densities[optimize].push_back(entry.texelDensity);
        }
    }
    ASSERT_EQ(densities[0].size(), 2u);
    EXPECT_NE(densities[0][0], 0.0f);
    EXPECT_NE(densities[0][1], 0.0f);
    EXPECT_EQ(densities[0], densities[1]);
}

// Without encoding the buffers hold the converted vertices and the indices themselves, and the
// mappings count elements.
TEST_F(SaveTest, PlainBuffersAndMappingRanges) {
    SourceSection big = grid("big", 10, false, 6);    // 100 vertices
    SourceSection small = grid("small", 7, false, 7); // 49 vertices
    small.vertices.push_back(small.vertices.back());  // 50
    const std::string destination = m_dir.join("model.geometry");
    ASSERT_TRUE(save({modelFile("model.primitives", {big, small})}, destination, false, false));

    const geometry_file::Model model = readBack(destination);
    ASSERT_EQ(model.vertexMappings.size(), 2u);
    EXPECT_EQ(model.vertexMappings[0].itemsOffset, 0u);
    EXPECT_EQ(model.vertexMappings[0].itemsCount, 100u);
    EXPECT_EQ(model.vertexMappings[1].itemsOffset, 100u);
    EXPECT_EQ(model.vertexMappings[1].itemsCount, 50u);
    EXPECT_EQ(model.indexMappings[1].itemsOffset, big.indices.size());

    const geometry_file::Buffer& vertices = model.vertexBuffers[0];
    EXPECT_FALSE(vertices.encoded);
    const auto expected = converted(big, vertices.stride);
    ASSERT_GE(vertices.stored.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), vertices.stored.begin()));
    const geometry_file::Buffer& indices = model.indexBuffers[0];
    EXPECT_FALSE(indices.encoded);
    EXPECT_EQ(red::ppa::load<std::uint16_t>(indices.stored.data()), big.indices[0]);
}

// Without encoding, a merged buffer whose first bytes are those of an encoded buffer's header
// ("ENCD" and a count that is not zero) would read back as encoded: such a buffer is encoded, and
// reads back as the vertices or indices that went in.
TEST_F(SaveTest, PlainBuffersThatBeginAsAnEncodedOneAreEncoded) {
    SourceSection vertices = grid("vertices", 3, false, 1);
    vertices.vertices[0].position[0] = std::bit_cast<float>(0x44434E45u); // "ENCD", about 781.223
    vertices.vertices[0].position[1] = 1.0f;
    SourceSection indices = grid("indices", 142, false, 2); // more than 20037 vertices
    indices.indices[0] = 20037;                             // "EN"
    indices.indices[1] = 17475;                             // "CD"
    indices.indices[2] = 0;
    for (const SourceSection* source : {&vertices, &indices}) {
        SCOPED_TRACE(source->stem);
        const std::string destination = m_dir.join(source->stem + ".geometry");
        ASSERT_TRUE(save({modelFile(source->stem + ".primitives", {*source})}, destination, false, false));
        const geometry_file::Model model = readBack(destination);
        ASSERT_EQ(model.vertexBuffers.size(), 1u);
        ASSERT_EQ(model.indexBuffers.size(), 1u);
        const geometry_file::Buffer& storedVertices = model.vertexBuffers[0];
        const std::vector<std::uint8_t> expected = converted(*source, storedVertices.stride);
        EXPECT_EQ(storedVertices.encoded, source == &vertices);
        ASSERT_EQ(storedVertices.decoded.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), storedVertices.decoded.begin()));
        const geometry_file::Buffer& storedIndices = model.indexBuffers[0];
        EXPECT_EQ(storedIndices.encoded, source == &indices);
        // The index codec keeps each triangle but may rotate its corners.
        ASSERT_EQ(storedIndices.decoded.size(), source->indices.size() * 2);
        for (std::size_t t = 0; t < source->indices.size(); t += 3) {
            std::array<std::uint32_t, 3> read{};
            for (std::size_t k = 0; k < 3; ++k) {
                read[k] = red::ppa::load<std::uint16_t>(storedIndices.decoded.data() + 2 * (t + k));
            }
            const std::array<std::uint32_t, 3> written{source->indices[t], source->indices[t + 1],
                                                       source->indices[t + 2]};
            std::rotate(read.begin(), std::find(read.begin(), read.end(), written[0]), read.end());
            ASSERT_EQ(read, written) << "triangle " << t / 3;
        }
    }
}

// A vertex section without its index section is not optimised, and an index section without
// its vertex section is still encoded for the vertices its indices name.
TEST_F(SaveTest, UnpairedSectionsAreSavedWithoutTexelDensity) {
    const SourceSection a = grid("a", 4, false, 8);
    const SourceSection b = grid("b", 30, false, 9); // indices up to 899
    ContainerWriter writer;
    writer.add("a.vertices", meshfold::testing::xyznuvSection(a.vertices));
    writer.add("b.indices",
               meshfold::testing::listSection(std::vector<std::uint16_t>(b.indices.begin(), b.indices.end())));
    const std::string destination = m_dir.join("model.geometry");
    LogCapture log;
    ASSERT_TRUE(save({writeModel("model.primitives", writer)}, destination, true, true)) << logText(log);
    EXPECT_TRUE(log.contains("ERROR: [Other] GeometryCompiler::save cannot find vertex entry data for optimization "
                             "'b.vertices'\n"));

    const geometry_file::Model model = readBack(destination);
    EXPECT_EQ(model.vertexMappings[0].packedTexelDensity, 0u);
    EXPECT_EQ(model.indexMappings[0].packedTexelDensity, 0u);
    EXPECT_EQ(indicesOf(model.indexBuffers[0], model.indexMappings[0]).size(), b.indices.size());
}

TEST_F(SaveTest, EmptySectionsStayPlainAndReadable) {
    const std::string destination = m_dir.join("model.geometry");
    ASSERT_TRUE(
        save({modelFile("model.primitives", {SourceSection{"empty", {}, {}, false}})}, destination, true, true));
    const geometry_file::Model model = readBack(destination);
    ASSERT_EQ(model.vertexBuffers.size(), 1u);
    EXPECT_TRUE(model.vertexBuffers[0].stored.empty());
    EXPECT_TRUE(model.indexBuffers[0].stored.empty());
    EXPECT_EQ(model.vertexMappings[0].itemsCount, 0u);
}

// Data that would make the optimiser's or the codec's library abort fails the model: an ERROR,
// save returns false, and no file is written. Reading refuses such sections already; saving
// checks again on its own, shown here on merged data spoiled after reading.
TEST_F(SaveTest, SectionsTheLibraryCannotTakeFailTheModel) {
    struct Case {
        const char* what;
        std::uint16_t thirdIndex;
        std::size_t keptIndices;
        bool optimize;
        const char* message;
    };
    const Case cases[] = {
        {"index beyond the section's vertices", 9, 24, true,
         "ERROR: [Other] GeometryCompiler::save cannot optimize section 'hull.indices'\n"},
        {"indices that are not whole triangles", 2, 4, true,
         "ERROR: [Other] GeometryCompiler::save cannot optimize section 'hull.indices'\n"},
        {"indices that are not whole triangles, unoptimised", 2, 4, false,
         "ERROR: [Other] GeometryCompiler::saveIndicesData: The Index data hasn't been encoded.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GeometryCompiler compiler;
        GeometryCompiler::Request request;
        request.primitives = {modelFile("model.primitives", {grid("hull", 3, false, 10)})}; // 9 vertices, 24 indices
        ASSERT_TRUE(compiler.compile(request, m_dir.join("first.geometry"), false, false, true));

        auto& merged = GeometryCompilerTestAccess::mergedGeometry(compiler);
        GeometryCompiler::ByteBuffer& indices = merged.m_mergedIndices[0].second;
        red::ppa::store<std::uint16_t>(indices.data() + 4, c.thirdIndex);
        indices.resize(c.keptIndices * 2);
        merged.m_indicesDataIndex[0].second.info.sizeInBytes = std::uint32_t(indices.size());

        const std::string destination = m_dir.join("model.geometry");
        LogCapture log;
        EXPECT_FALSE(GeometryCompilerTestAccess::save(compiler, destination, true, c.optimize));
        EXPECT_TRUE(log.contains(c.message)) << logText(log);
        EXPECT_EQ(filesIn(m_dir.path()), (std::vector<std::string>{"first.geometry", "model.primitives"}));
    }
}

// A save writes only an image the load takes back: the loader's check and the renderer
// geometry's reading of every buffer and mapping run on it first. Merged data spoiled after
// reading, which the save's own steps pass, fails the model with an ERROR and leaves no file.
TEST_F(SaveTest, ImagesALoadWouldRefuseAreNotWritten) {
    using Spoil = void (*)(GeometryCompiler::MergedGeometry&);
    const struct {
        const char* what;
        Spoil spoil;
        const char* message;
    } cases[] = {
        {"index section of no whole triangles",
         [](GeometryCompiler::MergedGeometry& merged) {
             merged.m_mergedIndices[0].second.resize(4 * 2);
             merged.m_indicesDataIndex[0].second.info.sizeInBytes = 4 * 2;
         },
         "index mapping hull.indices holds 4 indices, not whole triangles"},
        {"vertex buffer of no whole vertices",
         [](GeometryCompiler::MergedGeometry& merged) { merged.m_mergedVertices[0].second.push_back(0); },
         "not whole elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GeometryCompiler compiler;
        GeometryCompiler::Request request;
        request.primitives = {modelFile("model.primitives", {grid("hull", 3, false, 14)})};
        ASSERT_TRUE(compiler.compile(request, m_dir.join("first.geometry"), false, false, true));
        c.spoil(GeometryCompilerTestAccess::mergedGeometry(compiler));

        const std::string destination = m_dir.join("model.geometry");
        LogCapture log;
        EXPECT_FALSE(GeometryCompilerTestAccess::save(compiler, destination, false, false));
        EXPECT_TRUE(log.contains(c.message)) << logText(log);
        EXPECT_TRUE(
            log.contains("ERROR: [Other] cannot write '" + destination + "': its geometry would not load back\n"))
            << logText(log);
        EXPECT_EQ(filesIn(m_dir.path()), (std::vector<std::string>{"first.geometry", "model.primitives"}));
        std::filesystem::remove(m_dir.join("first.geometry"));
    }
}

// Section names become the file's StringIDs, which keep at most 16380 bytes (the .primitives reader
// takes shorter names already; these are set on the compiler's sections): the longest name is
// saved, a longer one fails the model with an ERROR and leaves no file.
TEST_F(SaveTest, SectionNamesLongerThanAStringIdKeepsFailTheModel) {
    const struct {
        std::size_t length;
        bool saved;
    } cases[] = {{16380, true}, {16381, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        GeometryCompiler compiler;
        GeometryCompiler::Request request;
        request.primitives = {modelFile("model.primitives", {grid("hull", 3, false, 13)})};
        ASSERT_TRUE(compiler.compile(request, m_dir.join("first.geometry"), false, false, true));
        const std::string name(c.length, 's');
        GeometryCompilerTestAccess::mergedGeometry(compiler).m_verticesDataIndex[0].first = name;

        const std::string destination = m_dir.join("model.geometry");
        LogCapture log;
        EXPECT_EQ(GeometryCompilerTestAccess::save(compiler, destination, true, true), c.saved) << logText(log);
        if (c.saved) {
            EXPECT_TRUE(log.lines().empty()) << logText(log);
            EXPECT_EQ(resmgr::getString(resmgr::computeStringId(name)), name);
            std::filesystem::remove(destination);
        } else {
            EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Other] GeometryCompiler::save section name of "
                                                            "16381 bytes is longer than 16380 bytes, the longest a "
                                                            ".geometry file keeps\n"});
        }
        EXPECT_EQ(filesIn(m_dir.path()), (std::vector<std::string>{"first.geometry", "model.primitives"}));
        std::filesystem::remove(m_dir.join("first.geometry"));
    }
}

TEST_F(SaveTest, WriteFailuresLeaveNoFile) {
    const std::string source = modelFile("model.primitives", {grid("hull", 3, false, 11)});
    struct Case {
        const char* what;
        std::string destination;
    };
    const Case cases[] = {
        {"missing directory", m_dir.join("missing/model.geometry")},
        {"destination taken by a directory", m_dir.makeDir("taken.geometry")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        EXPECT_FALSE(save({source}, c.destination, true, true));
        EXPECT_EQ(log.lines().back(),
                  "ERROR: [Other] GeometryCompiler::writeToFile cannot open file '" + c.destination + "'.\n");
        EXPECT_EQ(filesIn(m_dir.path()), (std::vector<std::string>{"model.primitives", "taken.geometry"}));
    }
}

// The destination's name is checked as one entry of its directory: a zero byte in it is refused, and
// the file the part before the zero names is left as it was.
TEST_F(SaveTest, ADestinationNameHoldingAZeroByteReplacesNothing) {
    const std::string source = modelFile("model.primitives", {grid("hull", 3, false, 11)});
    m_dir.writeFile("victim.geometry", "keep me");
    LogCapture log;
    EXPECT_FALSE(save({source}, m_dir.join("victim.geometry") + std::string("\0.x", 3), true, true));
    EXPECT_TRUE(log.contains("not a file name")) << logText(log);
    EXPECT_EQ(m_dir.readFile("victim.geometry"), "keep me");
    EXPECT_EQ(filesIn(m_dir.path()), (std::vector<std::string>{"model.primitives", "victim.geometry"}));
}

} // namespace
