/*
 * Pins how the compiler picks collision and armor parts out of companion files and how it passes
 * them to the saved records. A companion is a container of models, each itself a container of
 * parts; the request's model name selects the model, and the end of a part's name selects its
 * list. The fixture supplies a main file that compiles without companions. The tests vary the
 * companion paths, compile, then read the compiler's two part lists, the captured log, or the
 * records filled through GeometryCompilerTestAccess.
 */
#include "compiler_test_support.hpp"

namespace compiler_tests {
namespace {

using meshfold::testing::ContainerWriter;

class CollisionArmor : public CompilerTest {
protected:
    void SetUp() override {
        // The base set-up goes first: it starts the resource root and the vertex format registry
        // before anything is compiled.
        CompilerTest::SetUp();
        ContainerWriter w;
        // A single triangle with no collision or armor part, so whatever the part lists hold after
        // a compile came from a companion.
        w.add("ship.vertices", meshfold::testing::xyznuvSection(triangle()))
            .add("ship.indices", meshfold::testing::listSection({0, 1, 2}));
        m_request.primitives = {writeModel("ship.primitives", w)};
        m_request.modelName = "ship";
    }

    // A companion file whose top-level sections are models, each a container of parts.
    std::string companion(const std::string& file, const std::vector<std::pair<std::string, ContainerWriter>>& models) {
        // Two levels of containers: the outer section is named after the model and its payload is
        // the model's own container of parts. Models are written in the order given, so a test can
        // put a foreign model ahead of the wanted one.
        ContainerWriter w;
        for (const auto& [name, parts] : models) {
            w.add(name, parts);
        }
        return writeModel(file, w);
    }

    // Keeps the list's order, so comparing the result checks the order and the number of parts as
    // well as their names.
    static std::vector<std::string> names(const std::vector<SmartPointer<DataSection>>& sections) {
        std::vector<std::string> out;
        for (const auto& s : sections) {
            out.push_back(s->sectionName());
        }
        return out;
    }

    // compile() takes the request by value, so a test can change one path and compile again
    // without rebuilding the rest.
    GeometryCompiler::Request m_request;
};

TEST_F(CollisionArmor, PartsAreSortedByTheirSuffix) {
    ContainerWriter parts;
    // Only the end of a name counts: "a/b.cmodl/x" has ".cmodl" in the middle and is left out,
    // just like "data" and "x.stub".
    parts.add("hull.cmodl", "HULL")
        .add("hit_locations.cmodl", "HITS")
        .add("data", "ignored")
        .add("a/b.cmodl/x", "ignored")
        .add("ship.armor", "ARMOR")
        .add("x.stub", "ignored");
    ContainerWriter other;
    other.add("other.cmodl", "OTHER");
    // "other" stands before "ship", so taking the first model instead of looking up the name would
    // fail here.
    m_request.collision = companion("ship.collision", {{"other", other}, {"ship", parts}});

    LogCapture log;
    compile(m_request);
    EXPECT_EQ(names(m_compiler.collisionModels()), (std::vector<std::string>{"hull.cmodl", "hit_locations.cmodl"}));
    EXPECT_EQ(names(m_compiler.armorData()), (std::vector<std::string>{"ship.armor"}));
    // The parts keep their bytes.
    const auto hull = m_compiler.collisionModels()[0]->asBinary();
    // Building the string from the section's length makes a missing or an extra byte show up as a
    // difference.
    EXPECT_EQ(std::string(hull->cdata(), size_t(hull->len())), "HULL");

    EXPECT_TRUE(log.contains("TRACE: [Other] GeometryCompiler::loading collision model from file: " +
                             m_request.collision + " for model: ship\n"));
    EXPECT_TRUE(log.contains("TRACE: [Other] GeometryCompiler::loaded collision model: hull.cmodl\n"));
    // This part lands in the collision list like hull.cmodl; only its log line calls it an armor
    // model.
    EXPECT_TRUE(log.contains("TRACE: [Other] GeometryCompiler::loaded armor model: hit_locations.cmodl\n"));
    EXPECT_TRUE(log.contains("TRACE: [Other] GeometryCompiler::loaded visual armor model: ship.armor\n"));
    EXPECT_FALSE(log.contains("other.cmodl"));
}

TEST_F(CollisionArmor, CompanionFilesAreReadInOrder) {
    ContainerWriter collision, armor, visual;
    collision.add("c.cmodl", "1");
    // The armor companion carries both kinds of part. Its "a.cmodl" is expected in the collision
    // list, because the suffix and not the request field decides.
    armor.add("a.cmodl", "2").add("ship.armor", "3");
    visual.add("v.cmodl", "4");
    // Named in the request out of order; read as collision, armor, visual armor.
    m_request.armorVisual = companion("ship.armorvisual", {{"ship", visual}});
    m_request.armor = companion("ship.armor", {{"ship", armor}});
    m_request.collision = companion("ship.collision", {{"ship", collision}});

    LogCapture log;
    compile(m_request);
    EXPECT_EQ(names(m_compiler.collisionModels()), (std::vector<std::string>{"c.cmodl", "a.cmodl", "v.cmodl"}));
    EXPECT_EQ(names(m_compiler.armorData()), (std::vector<std::string>{"ship.armor"}));
    const std::string text = logText(log);
    const size_t c = text.find("loading collision model from file");
    const size_t a = text.find("loading armor model from file");
    const size_t v = text.find("loading visual armor model from file");
    // Checking v alone is enough: npos is the largest size_t, so once v is found, a < v proves
    // that a was found, and c < a proves the same for c.
    ASSERT_NE(v, std::string::npos);
    EXPECT_LT(c, a);
    EXPECT_LT(a, v);
}

TEST_F(CollisionArmor, CompanionWithoutTheModelContributesNothing) {
    ContainerWriter parts;
    parts.add("hull.cmodl", "HULL").add("ship.armor", "ARMOR");
    ContainerWriter malformed;
    malformed.add("x", "y");
    // The damage is done to a copy of the inner bytes, which is then stored as a plain section.
    // The outer file stays well formed and only the model inside it is malformed.
    std::string brokenModel = malformed.bytes();
    brokenModel.back() = '\x7f'; // an index length past the start of the section
    std::string noEntries(8, '\0');
    meshfold::testing::appendU32(noEntries, 4); // a valid container with no entry

    // The files are written while this table is built, so each case needs a file name of its own.
    // The first case holds good parts and differs from the request only in the capital of "Ship".
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"name compared exactly", companion("case.collision", {{"Ship", parts}})},
        {"model section that is not a container",
         writeModel("bad.collision", ContainerWriter().add("ship", brokenModel))},
        {"model section without entries", writeModel("plain.collision", ContainerWriter().add("ship", noEntries))},
    };
    for (const auto& c : cases) {
        m_request.collision = c.file;
        // A fresh capture for each pass keeps one case's lines out of the next case's check.
        LogCapture log;
        compile(m_request);
        EXPECT_TRUE(m_compiler.collisionModels().empty()) << c.what;
        EXPECT_TRUE(m_compiler.armorData().empty()) << c.what;
        // This is the start of the error logged for an unreadable companion. A file that opens but
        // offers nothing for the model must not be reported that way.
        EXPECT_FALSE(log.contains("GeometryCompiler::compile loading")) << c.what << logText(log);
    }
}

TEST_F(CollisionArmor, UnreadableCompanionIsReportedAndTheModelGoesOn) {
    ContainerWriter visual;
    visual.add("ship.armor", "A");
    // join() only forms the path and nothing is written there, so this file is absent, while the
    // next one exists with no bytes.
    m_request.collision = m_dir.join("missing.collision");
    m_request.armor = m_dir.writeFile("empty.armor", "");
    m_request.armorVisual = companion("ship.armorvisual", {{"ship", visual}});

    LogCapture log;
    compile(m_request);
    for (const std::string& path : {m_request.collision, m_request.armor}) {
        EXPECT_TRUE(log.contains("ERROR: [Other] GeometryCompiler::compile loading '" + path + "' failed.\n")) << path;
    }
    // The main file and the readable companion still count.
    EXPECT_EQ(m_compiler.mergedGeometry().m_verticesDataIndex.size(), 1u);
    EXPECT_EQ(names(m_compiler.armorData()), (std::vector<std::string>{"ship.armor"}));
}

// A String's size counts the closing zero: "hull" has size 5 and yields 4 characters. A null text
// gives an empty string, and a non-null one must have a size of at least 1.
std::string text(const red::types::String& s) { return s.text ? std::string(s.text, s.size - 1) : std::string(); }

// Here the size is the exact byte count with no closing zero, unlike in text().
std::string bytes(const uint8_t* data, uint32_t size) {
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

TEST_F(CollisionArmor, RecordsNameTheModelsAndPointAtTheirBytes) {
    ContainerWriter parts;
    // "HITS!" is one byte longer than "HULL", so a size taken from the wrong part would show.
    parts.add("hull.cmodl", "HULL").add("hit_locations.cmodl", "HITS!").add("ship.armor", "ARMOR");
    m_request.collision = companion("ship.collision", {{"ship", parts}});
    compile(m_request);

    Tavi::MergedGeometryPrototype root;
    std::vector<Tavi::CollisionModelDataPrototype> collisions;
    // root ends up pointing into this vector's storage, so the vector must outlive the reads
    // through root and must not grow in between.
    GeometryCompilerTestAccess::saveCollisionModels(m_compiler, root, collisions);
    ASSERT_EQ(root.collisionModelCount, 2u);
    ASSERT_EQ(root.collisionModels, collisions.data());
    // The ".cmodl" suffix is dropped from the record's name, while the armor record further down
    // keeps its full "ship.armor".
    EXPECT_EQ(text(collisions[0].collisionModelName), "hull");
    EXPECT_EQ(collisions[0].collisionModelName.size, 5u);
    EXPECT_EQ(bytes(collisions[0].cmData, collisions[0].sizeInBytes), "HULL");
    EXPECT_EQ(text(collisions[1].collisionModelName), "hit_locations");
    EXPECT_EQ(bytes(collisions[1].cmData, collisions[1].sizeInBytes), "HITS!");

    Tavi::ArmorDataPrototype armor;
    ASSERT_TRUE(GeometryCompilerTestAccess::saveArmor(m_compiler, "out.geometry", root, armor));
    EXPECT_EQ(root.armorModelCount, 1u);
    EXPECT_EQ(root.armorModels, &armor);
    EXPECT_EQ(text(armor.armorModelName), "ship.armor");
    EXPECT_EQ(bytes(armor.armorData, armor.sizeInBytes), "ARMOR");
}

TEST_F(CollisionArmor, NoModelsGiveEmptyArrays) {
    compile(m_request);
    Tavi::MergedGeometryPrototype root;
    // Starting from 7 shows that saving writes the zeros itself and does not rely on a fresh root.
    root.collisionModelCount = root.armorModelCount = 7;
    std::vector<Tavi::CollisionModelDataPrototype> collisions;
    Tavi::ArmorDataPrototype armor;
    GeometryCompilerTestAccess::saveCollisionModels(m_compiler, root, collisions);
    ASSERT_TRUE(GeometryCompilerTestAccess::saveArmor(m_compiler, "out.geometry", root, armor));
    EXPECT_EQ(root.collisionModelCount, 0u);
    EXPECT_EQ(root.collisionModels, nullptr);
    EXPECT_EQ(root.armorModelCount, 0u);
    EXPECT_EQ(root.armorModels, nullptr);
}

TEST_F(CollisionArmor, TwoArmorModelsCannotBeSaved) {
    ContainerWriter armor, visual;
    armor.add("ship.armor", "A");
    visual.add("ship_visual.armor", "B");
    m_request.armor = companion("ship.armor", {{"ship", armor}});
    m_request.armorVisual = companion("ship.armorvisual", {{"ship", visual}});
    compile(m_request);
    // Compiling accepts both parts, gathered from two companions into one list; the refusal comes
    // only when saving, which has a single record to fill.
    ASSERT_EQ(m_compiler.armorData().size(), 2u);

    LogCapture log;
    Tavi::MergedGeometryPrototype root;
    Tavi::ArmorDataPrototype record;
    EXPECT_FALSE(GeometryCompilerTestAccess::saveArmor(m_compiler, "dst/ship.geometry", root, record));
    EXPECT_TRUE(log.contains("ERROR: [Other] GeometryCompiler::saveArmor m_armorData.size() > 1 for result resource "
                             "'dst/ship.geometry'.\n"));
    EXPECT_EQ(root.armorModelCount, 0u);
}

} // namespace
} // namespace compiler_tests
