/*
 * Runs the geometry compiler's reading and merging on small .primitives containers built in
 * memory, written to the test directory and compiled. A test then looks at two results: the merged
 * geometry, with its named entries and its buffers per format, and the text that the compiler
 * logged. The log capture has to exist before the compile whose messages it should hold. The
 * triangle helper gives the numbers for the density checks: triangle(1) yields a texel density of
 * 0.5, triangle(2) 1.0 and triangle(4) 2.0, so a density also shows which vertices an entry was
 * paired with.
 */
#include <limits>

#include "compiler_test_support.hpp"

namespace compiler_tests {
namespace {

using meshfold::testing::ContainerWriter;

// Null when no entry has the name, so tests check the pointer before reading through it. It points
// into the merged geometry, so look it up again after another compile.
const GeometryCompiler::VerticesData* vertexEntry(const GeometryCompiler::MergedGeometry& m, const std::string& name) {
    return m.m_verticesDataIndex.find(name);
}

const GeometryCompiler::IndicesData* indexEntry(const GeometryCompiler::MergedGeometry& m, const std::string& name) {
    return m.m_indicesDataIndex.find(name);
}

// The full log line, newline included, for a model whose container could be read but whose
// sections were refused. Tests also use it in the negative, to show that reading got past the
// sections.
std::string packLodFailure(const std::string& path) {
    return "ERROR: [Other] GeometryCompiler::load packLOD failed for '" + path + "'.\n";
}

// The outermost message of a failed model. It follows both refused sections and files that cannot
// be read, so by itself it does not tell the two apart.
std::string compileFailure(const std::string& path) {
    return "ERROR: [Other] GeometryCompiler::compile loading '" + path + "' failed.\n";
}

using ReadingMerging = CompilerTest;

// The role is the text behind the last full stop, or the whole name when there is none: "cmodl" is
// known without a prefix, "a.b/vertices" has the unknown role "b/vertices", and "x." has an empty
// one.
TEST_F(ReadingMerging, SectionRolesAreTakenAfterTheLastFullStop) {
    const struct {
        const char* name;
        bool warned;
    } cases[] = {
        {"x.cmodl", false},     {"x.armor", false}, {"x.stub", false}, {"x.dat", true},
        {"a.b/vertices", true}, {"x.", true},       {"cmodl", false},  {"x.vertices/", true},
    };
    // The capture is made anew for each name, so that the warning count below belongs to one
    // compile.
    for (const auto& c : cases) {
        LogCapture log;
        ContainerWriter w;
        // The section under test stands between a valid pair. Finding one vertex and one index
        // entry afterwards shows that skipping it did not stop the reading of what follows.
        w.add("m.vertices", meshfold::testing::xyznuvSection(triangle()))
            .add(c.name, "payload")
            .add("m.indices", meshfold::testing::listSection({0, 1, 2}));
        const std::string path = writeModel("dispatch.primitives", w);
        compile({path});

        EXPECT_EQ(merged().m_verticesDataIndex.size(), 1u) << c.name;
        EXPECT_EQ(merged().m_indicesDataIndex.size(), 1u) << c.name;
        const std::string warning =
            std::string("WARNING: [Other] GeometryCompiler::packLOD found a section with an unexpected name '") +
            c.name + "' for file '" + path + "'! Consider removing it because it wastes space. Ignoring it.\n";
        EXPECT_EQ(log.contains(warning), c.warned) << c.name;
        // The count completes the check of the text: a known role must give no warning at all, and
        // an unknown one no second warning.
        EXPECT_EQ(countLines(log, "WARNING"), c.warned ? 1u : 0u) << c.name << "\n" << logText(log);
    }
}

// An empty name has its own warning, different from the one for an unknown role, and does not fail
// the model.
TEST_F(ReadingMerging, SectionWithEmptyNameIsSkippedWithAWarning) {
    LogCapture log;
    ContainerWriter w;
    w.add("", "x")
        .add("vertices", meshfold::testing::xyznuvSection(triangle()))
        .add("indices", meshfold::testing::listSection({0, 1, 2}));
    const std::string path = writeModel("empty_name.primitives", w);
    compile({path});
    EXPECT_TRUE(
        log.contains("WARNING: [Other] GeometryCompiler::packLOD found a section with the empty name for file '" +
                     path + "'! Ignoring it.\n"));
    // "vertices" and "indices" have an empty prefix and pair with each other.
    ASSERT_NE(vertexEntry(merged(), "vertices"), nullptr);
    // Sections that find no partner keep a density of 0, so 0.5 proves that the two names without
    // a full stop were paired.
    EXPECT_FLOAT_EQ(vertexEntry(merged(), "vertices")->texelDensity, 0.5f);
}

// Vertices of all three sections go into one buffer of 100 + 50 + 3 = 153 vertices at 20 bytes
// each. The indices split in two, because 16-bit and 32-bit lists are different formats.
TEST_F(ReadingMerging, SectionsOfOneFormatShareAMergedBuffer) {
    ContainerWriter w;
    std::vector<uint16_t> first(300), second(150);
    // Indices count from the start of their own vertex section and must stay below its vertex
    // count, or the model fails. The remainder keeps them in 0 to 99 for the 100 vertices of "a".
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = uint16_t(i % 100);
    }
    // Likewise 0 to 49, for the 50 vertices of "b".
    for (size_t i = 0; i < second.size(); ++i) {
        second[i] = uint16_t(i % 50);
    }
    w.add("a.vertices", meshfold::testing::xyznuvSection(vertices(100)))
        .add("a.indices", meshfold::testing::listSection(first))
        .add("b.vertices", meshfold::testing::xyznuvSection(vertices(50)))
        .add("b.indices", meshfold::testing::listSection(second))
        .add("c.vertices", meshfold::testing::xyznuvSection(triangle()))
        .add("c.indices", meshfold::testing::list32Section({0, 1, 2}));
    compile({writeModel("merge.primitives", w)});

    const auto& m = merged();
    ASSERT_EQ(m.m_mergedVertices.size(), 1u);
    // The buffer is named after the format the vertices are converted to, not after the "xyznuv"
    // of the source sections.
    EXPECT_EQ(m.m_mergedVertices[0].first, "set3/xyznuvpc");
    EXPECT_EQ(m.m_mergedVertices[0].second.size(), 153u * 20);
    ASSERT_EQ(m.m_mergedIndices.size(), 2u);
    EXPECT_EQ(m.m_mergedIndices[0].first, "list");
    EXPECT_EQ(m.m_mergedIndices[1].first, "list32");
    EXPECT_EQ(m.m_maxVertexCounts, (std::vector<uint32_t>{0, 0}));

    // Offsets and sizes are in bytes within the merged buffer of the entry's own format. "b"
    // starts at 100 * 20 = 2000 in the vertices and at 300 * 2 = 600 in the indices. "c" follows
    // at 3000 in the shared vertices, but at 0 in the indices, since it is the first "list32"
    // section; its 3 indices take 12 bytes.
    const struct {
        const char* vertices;
        const char* indices;
        uint32_t vertexOffset, vertexSize, indexOffset, indexSize;
        const char* indexFormat;
    } expected[] = {
        {"a.vertices", "a.indices", 0, 2000, 0, 600, "list"},
        {"b.vertices", "b.indices", 2000, 1000, 600, 300, "list"},
        {"c.vertices", "c.indices", 3000, 60, 0, 12, "list32"},
    };
    // Reading the entries by position, not by name, also checks that vertex and index entries keep
    // the order of the sections in the file.
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(m.m_verticesDataIndex[i].first, e.vertices);
        const auto& v = m.m_verticesDataIndex[i].second;
        EXPECT_EQ(v.info.getFormatName(), "set3/xyznuvpc");
        EXPECT_EQ(v.info.offsetInBytes, e.vertexOffset) << e.vertices;
        EXPECT_EQ(v.info.sizeInBytes, e.vertexSize) << e.vertices;
        EXPECT_EQ(v.strideInBytes, 20);
        EXPECT_EQ(m.m_indicesDataIndex[i].first, e.indices);
        const auto& x = m.m_indicesDataIndex[i].second;
        EXPECT_EQ(x.info.getFormatName(), e.indexFormat);
        EXPECT_EQ(x.info.offsetInBytes, e.indexOffset) << e.indices;
        EXPECT_EQ(x.info.sizeInBytes, e.indexSize) << e.indices;
    }
    // The name field is zero-padded behind the name.
    const auto& field = m.m_indicesDataIndex[0].second.info.formatName;
    // The offset 4 is the length of "list", the format of the first index entry.
    EXPECT_TRUE(std::all_of(field.begin() + 4, field.end(), [](char c) { return c == 0; }));
}

// "a" has its vertices first and "b" its indices first. Their triangles differ in scale, so a
// density taken from the wrong pair would show.
TEST_F(ReadingMerging, PairsFormInEitherOrderAndCarryTheirDensity) {
    ContainerWriter w;
    w.add("a.vertices", meshfold::testing::xyznuvSection(triangle(1)))
        .add("a.indices", meshfold::testing::listSection({0, 1, 2}))
        .add("b.indices", meshfold::testing::listSection({2, 1, 0}))
        .add("b.vertices", meshfold::testing::xyznuvSection(triangle(4)));
    // The comma operator runs the compile first and drops its result; the lookup then sees the new
    // merged data. The extra parentheses keep the macro from taking the comma as a separator of
    // arguments. A null entry ends the test here, before the loop reads through it.
    ASSERT_TRUE((compile({writeModel("pairs.primitives", w)}), vertexEntry(merged(), "b.vertices")));

    const struct {
        const char* stem;
        float density;
    } cases[] = {{"a", 0.5f}, {"b", 2.0f}};
    for (const auto& c : cases) {
        const std::string stem = c.stem;
        EXPECT_FLOAT_EQ(vertexEntry(merged(), stem + ".vertices")->texelDensity, c.density) << stem;
        // The index entry carries the density of the vertices it was paired with, also when it was
        // read before them.
        EXPECT_FLOAT_EQ(indexEntry(merged(), stem + ".indices")->texelDensity, c.density) << stem;
    }
}

// One vertex and one index section with different stems are accepted. Compare the last cases of
// BadSectionsFailTheModel, where the numbers of the two kinds differ and the model fails.
TEST_F(ReadingMerging, UnpairedSectionsPassButGetNoDensity) {
    LogCapture log;
    ContainerWriter w;
    w.add("a.vertices", meshfold::testing::xyznuvSection(triangle()))
        .add("b.indices", meshfold::testing::listSection({0, 1, 2}));
    const std::string path = writeModel("unpaired.primitives", w);
    compile({path});
    EXPECT_FALSE(log.contains(packLodFailure(path)));
    ASSERT_NE(vertexEntry(merged(), "a.vertices"), nullptr);
    ASSERT_NE(indexEntry(merged(), "b.indices"), nullptr);
    EXPECT_EQ(vertexEntry(merged(), "a.vertices")->texelDensity, 0.0f);
    EXPECT_EQ(indexEntry(merged(), "b.indices")->texelDensity, 0.0f);
}

// The first section of a name wins across the files of a model, and a repeat costs a warning, not
// the model.
TEST_F(ReadingMerging, SectionRepeatedInALevelOfDetailFileIsDropped) {
    ContainerWriter main;
    main.add("a.vertices", meshfold::testing::xyznuvSection(triangle(1)))
        .add("a.indices", meshfold::testing::listSection({0, 1, 2}));
    ContainerWriter lod;
    // The repeated sections differ from the first ones on purpose: 7 vertices would take 140 bytes
    // instead of 60, so a replaced entry could not go unnoticed.
    lod.add("a.vertices", meshfold::testing::xyznuvSection(vertices(7)))
        .add("a.indices", meshfold::testing::listSection({0, 0, 0}))
        .add("a_lod1.vertices", meshfold::testing::xyznuvSection(triangle(2)))
        .add("a_lod1.indices", meshfold::testing::listSection({0, 1, 2}));

    LogCapture log;
    // The main file comes first in the request, which is why its sections are the ones kept.
    compile({writeModel("a.primitives", main), writeModel("a_lod1.primitives", lod)});
    EXPECT_TRUE(log.contains("WARNING: [Other] MergedGeometry::addVertices section 'a.vertices' already exists in the "
                             ".primitives file. Ignoring.\n"));
    EXPECT_TRUE(log.contains("WARNING: [Other] MergedGeometry::addIndices section 'a.indices' already exists in the "
                             ".primitives file. Ignoring.\n"));

    const auto& m = merged();
    ASSERT_EQ(m.m_verticesDataIndex.size(), 2u);
    // The first entry stays, with its data and density; the level-of-detail pair follows it.
    EXPECT_EQ(vertexEntry(m, "a.vertices")->info.sizeInBytes, 60u);
    EXPECT_FLOAT_EQ(vertexEntry(m, "a.vertices")->texelDensity, 0.5f);
    EXPECT_EQ(m.m_verticesDataIndex[1].first, "a_lod1.vertices");
    EXPECT_EQ(m.m_verticesDataIndex[1].second.info.offsetInBytes, 60u);
    EXPECT_FLOAT_EQ(indexEntry(m, "a_lod1.indices")->texelDensity, 1.0f);
    // Two triangles of 60 bytes each: the bytes of the dropped section were not appended either.
    EXPECT_EQ(m.m_mergedVertices[0].second.size(), 120u);
}

// The second argument of xyznuvSection writes the section in its processed form. It is read with a
// warning and must give the same size and density as the plain form.
TEST_F(ReadingMerging, ProcessedVerticesAreReadBehindTheirMark) {
    LogCapture log;
    ContainerWriter w;
    w.add("a.vertices", meshfold::testing::xyznuvSection(triangle(), true))
        .add("a.indices", meshfold::testing::listSection({0, 1, 2}));
    compile({writeModel("processed.primitives", w)});
    EXPECT_TRUE(log.contains(
        "WARNING: [Other] GeometryCompiler::getVertexHeader got already processed vertices which is suspicious. \n"));
    ASSERT_NE(vertexEntry(merged(), "a.vertices"), nullptr);
    EXPECT_EQ(vertexEntry(merged(), "a.vertices")->info.sizeInBytes, 60u);
    EXPECT_FLOAT_EQ(vertexEntry(merged(), "a.vertices")->texelDensity, 0.5f);
}

// Zero vertices and zero indices are a valid pair: 0 is a multiple of 3, and with no triangle to
// measure the density stays 0.
TEST_F(ReadingMerging, EmptySectionsAreAccepted) {
    ContainerWriter w;
    w.add("a.vertices", meshfold::testing::xyznuvSection(vertices(0)))
        .add("a.indices", meshfold::testing::listSection({}));
    const std::string path = writeModel("empty.primitives", w);
    LogCapture log;
    compile({path});
    EXPECT_FALSE(log.contains(packLodFailure(path)));
    ASSERT_NE(vertexEntry(merged(), "a.vertices"), nullptr);
    EXPECT_EQ(vertexEntry(merged(), "a.vertices")->info.sizeInBytes, 0u);
    EXPECT_EQ(vertexEntry(merged(), "a.vertices")->texelDensity, 0.0f);
}

TEST_F(ReadingMerging, VerifierReportsInvalidVerticesOnlyWhenAsked) {
    // The infinite position and the NaN coordinate sit in different vertices, and each warning
    // must count 1: a vertex is counted under the attribute that is bad.
    auto bad = triangle();
    bad[1].position[2] = std::numeric_limits<float>::infinity();
    bad[2].uv[0] = std::numeric_limits<float>::quiet_NaN();
    ContainerWriter w;
    w.add("a.vertices", meshfold::testing::xyznuvSection(bad))
        .add("a.indices", meshfold::testing::listSection({0, 1, 2}));
    const std::string path = writeModel("verify.primitives", w);

    // Both runs read the same file, so the flag is the sole difference. The new capture in each
    // round keeps the warnings of the first run out of the second.
    for (const bool verify : {true, false}) {
        LogCapture log;
        compile({path}, verify);
        EXPECT_EQ(
            log.contains("WARNING: [Other] [Verifier] Found 1 vertices with invalid positions in \"a.vertices\".\n"),
            verify);
        EXPECT_EQ(log.contains("WARNING: [Other] [Verifier] Found 1 vertices with invalid UVs in \"a.vertices\".\n"),
                  verify);
        EXPECT_FALSE(log.contains("invalid normals"));
        EXPECT_FALSE(log.contains("invalid tangents"));
        // Invalid vertices are merged like any other.
        EXPECT_EQ(merged().m_verticesDataIndex.size(), 1u);
    }
}

// Every bad section fails its model with the compiler's messages, and nothing is kept running
// past the section's bytes.
TEST_F(ReadingMerging, BadSectionsFailTheModel) {
    // One byte short: three vertices of 32 bytes need 96.
    const std::string shortVertices = meshfold::testing::vertexSection("xyznuv", 3, std::string(95, '\0'));
    // One byte short again: three 16-bit indices need 6.
    const std::string shortIndices = meshfold::testing::indexSection("list", 3, std::string(5, '\0'));
    const std::string vertices3 = meshfold::testing::xyznuvSection(triangle());
    const std::string indices3 = meshfold::testing::listSection({0, 1, 2});
    // With a z of 2 the normal is at least 2 long, whatever its other components are; one such
    // vertex makes the conversion of the section fail.
    auto longNormal = triangle();
    longNormal[1].normal[2] = 2.0f;

    // Cases with a failed section are refused while that section is unpacked. The others unpack
    // well and fail when the sections are matched, so no section is named by packLOD. An index
    // range can be checked once both halves are there, hence one case for each order. The 32-bit
    // case uses 0x10000 because cut to 16 bits it would become 0, which is in range.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> sections;
        std::string failedSection; // the section packLOD names, or empty
        bool vertexSection;
        std::string reason; // a text the log must hold
    } cases[] = {
        {"vertex section shorter than its header",
         {{"a.vertices", std::string(67, 'x')}, {"a.indices", indices3}},
         "a.vertices",
         true,
         "is shorter than its header"},
        {"processed vertex section shorter than its header",
         {{"a.vertices", "BPVT" + std::string(100, '\0')}, {"a.indices", indices3}},
         "a.vertices",
         true,
         "is shorter than its header"},
        {"fewer vertex bytes than the count says",
         {{"a.vertices", shortVertices}, {"a.indices", indices3}},
         "a.vertices",
         true,
         "fewer than 3 vertices of 'xyznuv' need"},
        {"vertex format name without its terminator",
         {{"a.vertices", std::string(64, 'x') + std::string(4, '\0')}, {"a.indices", indices3}},
         "a.vertices",
         true,
         "is not terminated"},
        {"vertex format that is not registered",
         {{"a.vertices", meshfold::testing::vertexSection("xyzzy", 0, "")}, {"a.indices", indices3}},
         "a.vertices",
         true,
         "GeometryCompiler::packVertices unknown source format 'xyzzy' for section 'a.vertices'\n"},
        {"normal that is not of unit length",
         {{"a.vertices", meshfold::testing::xyznuvSection(longNormal)}, {"a.indices", indices3}},
         "a.vertices",
         true,
         "GeometryCompiler::packVertices convertVertices for formats 'xyznuv'->'set3/xyznuvpc' failed.\n"},
        {"index section shorter than its header",
         {{"a.vertices", vertices3}, {"a.indices", std::string(71, '\0')}},
         "a.indices",
         false,
         "is shorter than its header"},
        {"fewer index bytes than the count says",
         {{"a.vertices", vertices3}, {"a.indices", shortIndices}},
         "a.indices",
         false,
         "fewer than 3 indices need"},
        {"index format that is not known",
         {{"a.vertices", vertices3}, {"a.indices", meshfold::testing::indexSection("list16", 3, std::string(6, '\0'))}},
         "a.indices",
         false,
         ""},
        {"index count not a multiple of 3",
         {{"a.vertices", vertices3}, {"a.indices", meshfold::testing::listSection({0, 1, 2, 0})}},
         "a.indices",
         false,
         "index count 4 of section 'a.indices' is not a multiple of 3"},
        {"index out of range, vertices first",
         {{"a.vertices", vertices3}, {"a.indices", meshfold::testing::listSection({0, 1, 3})}},
         "",
         false,
         "index 3 at position 2 is out of range for the 3 vertices of section 'a.vertices'"},
        {"32-bit index out of range, indices first",
         {{"a.indices", meshfold::testing::list32Section({0, 0x10000, 1})}, {"a.vertices", vertices3}},
         "",
         false,
         "index 65536 at position 1 is out of range for the 3 vertices of section 'a.vertices'"},
        {"index section without its vertex section", {{"a.indices", indices3}}, "", false, ""},
        {"two vertex sections for one index section",
         {{"a.vertices", vertices3}, {"b.vertices", vertices3}, {"a.indices", indices3}},
         "",
         false,
         ""},
    };
    for (const auto& c : cases) {
        ContainerWriter w;
        // The order of the list is kept in the file; the cases "vertices first" and "indices
        // first" depend on it.
        for (const auto& [name, bytes] : c.sections) {
            w.add(name, bytes);
        }
        const std::string path = writeModel("bad.primitives", w);
        LogCapture log;
        EXPECT_FALSE(compile({path})) << c.what;
        EXPECT_TRUE(log.contains(packLodFailure(path))) << c.what << "\n" << logText(log);
        EXPECT_TRUE(log.contains(compileFailure(path))) << c.what;
        if (!c.failedSection.empty()) {
            // The step named in the message follows the kind of section: packVertices or
            // packIndices.
            const std::string packLod = std::string("ERROR: [Other] GeometryCompiler::packLOD ") +
                                        (c.vertexSection ? "packVertices" : "packIndices") + " for section '" +
                                        c.failedSection + "' failed.\n";
            EXPECT_TRUE(log.contains(packLod)) << c.what << "\n" << logText(log);
        }
        EXPECT_TRUE(log.contains(c.reason)) << c.what << "\n" << logText(log);
    }
}

// These files fail before any section is looked at: on opening, on size, on parsing the container,
// or on finding it without entries.
TEST_F(ReadingMerging, UnreadableFilesFailTheModel) {
    std::string noEntries(8, '\0');
    meshfold::testing::appendU32(noEntries, 4); // an index length of 4: a valid container with no entry

    // The messages are fragments. Those that end in an opening quote are followed by the path in
    // the log, which is left out here because it depends on the test directory.
    const struct {
        const char* what;
        const char* file;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"missing file", "missing.primitives", "", "' failed to open.\n"},
        {"empty file", "empty.primitives", "", "GeometryCompiler::load file size is 0 for resource '"},
        {"malformed container", "garbage.primitives", std::string(40, '\x7f'),
         "GeometryCompiler::load parseBinSectionEntries for resource '"},
        {"container without entries", "none.primitives", noEntries,
         "GeometryCompiler::load binFile.children is empty for '"},
    };
    for (const auto& c : cases) {
        // For the missing file the path is built but nothing is written. The conversion to
        // std::string makes this a comparison of text; two plain char pointers would compare
        // addresses.
        const std::string path =
            std::string(c.what) == "missing file" ? m_dir.join(c.file) : m_dir.writeFile(c.file, c.bytes);
        LogCapture log;
        EXPECT_FALSE(compile({path})) << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what << "\n" << logText(log);
        EXPECT_TRUE(log.contains(compileFailure(path))) << c.what;
        // The absence of this line separates an unreadable file from one with bad sections, since
        // the compile failure above is logged for both.
        EXPECT_FALSE(log.contains(packLodFailure(path))) << c.what;
    }
}

// With no files there is no path to name, so the return value is the one sign of failure.
TEST_F(ReadingMerging, EmptyRequestFailsSilently) {
    LogCapture log;
    EXPECT_FALSE(compile(std::vector<std::string>{}));
    EXPECT_EQ(logText(log), "");
}

// One compiler object is used twice, and the second result must not contain the first.
TEST_F(ReadingMerging, CompileStartsFromAnEmptyState) {
    ContainerWriter w;
    w.add("a.vertices", meshfold::testing::xyznuvSection(triangle()))
        .add("a.indices", meshfold::testing::listSection({0, 1, 2}));
    const std::string path = writeModel("twice.primitives", w);
    LogCapture log;
    compile({path});
    compile({path});
    // One capture spans both compiles. If entries survived the first, the second would warn that
    // "a.vertices" already exists.
    EXPECT_TRUE((countLines(log, "WARNING") == 0)) << logText(log);
    EXPECT_EQ(merged().m_verticesDataIndex.size(), 1u);
    // A buffer that was not emptied would hold 120 bytes, even if the entries had been reset.
    EXPECT_EQ(merged().m_mergedVertices[0].second.size(), 60u);
}

// At most one cut is made and matching is case-sensitive, so "model_LOD1" stays whole. "_Full"
// decides the cut when both suffixes occur: "a_lod1_Full" keeps its "_lod1", while "a_Full_lod2"
// loses everything from "_Full" on.
TEST(SplitLodSuffix, CutsAtTheLastSuffix) {
    // The flag is true exactly where nothing was cut, which includes the empty stem.
    const struct {
        const char* stem;
        const char* model;
        bool main;
    } cases[] = {
        {"model_lod1", "model", false},
        {"model_Full", "model", false},
        {"model", "model", true},
        {"a_lod1_Full", "a_lod1", false},
        {"a_Full_lod2", "a", false},
        {"model_LOD1", "model_LOD1", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GeometryCompiler::splitLodSuffix(c.stem), std::make_pair(std::string(c.model), c.main)) << c.stem;
    }
}

} // namespace
} // namespace compiler_tests
