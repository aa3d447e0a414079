// The visual loader: render sets, bounding box and the ids of the model's ".primitives" and
// merged ".geometry" files, a level-of-detail visual leading to the geometry of its main model;
// damaged files and render sets fail with their messages.
#include "tavi/prototypes/visual_loader.hpp"

#include "prototype_loader_fixture.hpp"
#include "resmgr/xml_section.hpp"
#include "tavi/geometry_data_loader.hpp"
#include "testing/geometry_writer.hpp"

#include <cstdint>
#include <string>
#include <vector>

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace visual_loader_tests {

namespace {

using Tavi::VisualPrototype;

// The id value with all bits set, which the loader leaves in mergedGeometryId when a visual has no
// merged geometry.
constexpr std::uint64_t kNoGeometry = ~std::uint64_t{0};

// The children go in unchecked, so a case can leave out, repeat or misname a tag inside the
// material.
std::string material(const std::string& children) {
    return "<primitiveGroup><material>" + children + "</material></primitiveGroup>";
}

// The vertices and primitive names are fixed, while nodes and groups are inserted as given. An
// empty string for either makes a render set that lacks that part.
std::string renderSet(const std::string& nodes, const std::string& groups) {
    return "<renderSet>" + nodes + "<geometry><vertices>v</vertices><primitive>i</primitive>" + groups +
           "</geometry></renderSet>";
}

const std::string kMaterial = material("<identifier>paint</identifier><rqm>materials/paint.rqm</rqm>");

// Writes a visual as XML, loads it through the resource system into m_record and keeps the log for
// comparison. The one record is reused by every load of a test, so a test that loads repeatedly
// has to reset it between loads.
class VisualLoader : public PrototypeLoaderTest {
protected:
    bool load(const std::string& path, const std::string& body) {
        writeXml(path, body);
        ZQResource::purgeAll(); // the file changed under the same path
        // Cleared after the file is written, so the log holds only what this load reports.
        m_log.clear();
        return Tavi::load(m_record, idOf(path));
    }
    void TearDown() override {
        // The record gives up its render sets before the base fixture is torn down. This also
        // covers records left by a failed load.
        release(m_record);
        PrototypeLoaderTest::TearDown();
    }

    // Comparing paths instead of ids makes a failed expectation print readable text.
    std::string pathOf(ResourceID id) const { return resmgr::getResourcePath(id); }

    VisualPrototype m_record;
};

TEST_F(VisualLoader, GivesRenderSetsBoundingBoxAndTheMainModelsGeometry) {
    // The first render set is complete. The second has no vertices or primitive name, is marked as
    // a world space object and gives its rqm twice, all of which must load without a message.
    const std::string body = "<boundingBox><min>-1 -2 -3</min><max>1 2 3</max></boundingBox><primitiveName/>" +
                             renderSet("<node>root</node><node>hull</node>", kMaterial) +
                             "<renderSet><treatAsWorldSpaceObject>true</treatAsWorldSpaceObject><node>mast</node>"
                             "<geometry><primitiveGroup><material><rqm>old.rqm</rqm><rqm>m/b.rqm</rqm>"
                             "<identifier>b</identifier></material></primitiveGroup></geometry></renderSet>";
    ASSERT_TRUE(load("content/ships/alpha/lods/alpha_lod1.visual", body)) << m_log.text();
    EXPECT_TRUE(m_log.lines().empty());
    EXPECT_EQ(pathOf(m_record.primitivesId), "content/ships/alpha/lods/alpha_lod1.primitives");
    // Both the "lods" directory and the "_lod1" suffix are dropped, which leads from the level of
    // detail to the main model's file.
    EXPECT_EQ(pathOf(m_record.mergedGeometryId), "content/ships/alpha/alpha.geometry");
    EXPECT_EQ(m_record.boundingBox.min, Vector3(-1, -2, -3));
    EXPECT_EQ(m_record.boundingBox.max, Vector3(1, 2, 3));

    // Stops the test here on a wrong count, since the lines below index into renderSets.
    ASSERT_EQ(m_record.renderSetsCount, 2u);
    const VisualPrototype::RenderSetPrototype& first = m_record.renderSets[0];
    EXPECT_EQ(first.skinned, 0);
    ASSERT_EQ(first.nodesCount, 2);
    EXPECT_EQ(first.nodeNameIds[0], nameId("root"));
    EXPECT_EQ(first.nodeNameIds[1], nameId("hull"));
    EXPECT_EQ(first.verticesId, nameId("v"));
    EXPECT_EQ(first.indicesId, nameId("i"));
    EXPECT_EQ(first.materialNameId, nameId("paint"));
    EXPECT_EQ(pathOf(first.materialRqmId), "materials/paint.rqm");
    const VisualPrototype::RenderSetPrototype& second = m_record.renderSets[1];
    // Follows from treatAsWorldSpaceObject being true; the first set lacks the tag and gets 0.
    EXPECT_EQ(second.skinned, 1);
    EXPECT_EQ(second.verticesId, nameId(""));
    EXPECT_EQ(pathOf(second.materialRqmId), "m/b.rqm"); // the last one read wins
    EXPECT_EQ(second.materialNameId, nameId("b"));

    // The id is the one the geometry loader opens for the main model's file.
    meshfold::testing::GeometryWriter geometry;
    // Nothing was added to the writer, so even a geometry file without content has to load, and it
    // is found only if the rewritten path matches this one exactly.
    m_dir.writeFile("content/ships/alpha/alpha.geometry", geometry.bytes());
    EXPECT_TRUE(Tavi::geometry_data::loadGeometryPrototype(m_record.mergedGeometryId)) << m_log.text();
}

TEST_F(VisualLoader, MergedGeometryPathRewrite) {
    struct Case {
        std::string path, merged;
        bool ok = true;
    };
    // The suffix must be "_lod" with one digit: "_lod12" stays as it is and still counts as
    // success. "_Full" goes only together with such a suffix and only from the file name, so the
    // directory "x_Full" survives. A one-digit suffix outside "/lods/" is the single failure, and
    // it leaves the path untouched.
    const Case cases[] = {
        {"content/ships/alpha/lods/alpha_lod1", "content/ships/alpha/alpha"},
        {"content/ships/alpha/lods/alpha_Full_lod1", "content/ships/alpha/alpha"},
        {"content/ships/alpha/alpha", "content/ships/alpha/alpha"},
        {"content/a/lods/b_Full", "content/a/lods/b_Full"},
        {"content/a/lods/b_lod12", "content/a/lods/b_lod12"},
        {"content/x_Full/lods/b_lod1", "content/x_Full/b_lod1"},
        {"content/a/b_lod3", "content/a/b_lod3", false},
    };
    for (const Case& c : cases) {
        // The function edits its argument, so it works on a copy and c.path stays available for
        // the failure message.
        std::string path = c.path;
        m_log.clear();
        EXPECT_EQ(Tavi::getMergedGeometryPathFromPrimitivePathInplace(path), c.ok) << c.path;
        EXPECT_EQ(path, c.merged);
        EXPECT_EQ(m_log.lines().size(), c.ok ? 0u : 1u);
    }
}

TEST_F(VisualLoader, PrimitivesAndGeometryIdsOfTheVisualsPath) {
    struct Case {
        std::string path, body, primitives, geometry;
    };
    // An empty geometry column means that no merged geometry is expected, either because the
    // visual says so with emptyGeometry or because its name ends in "_ports". In the last row the
    // dot belongs to a directory, so it must not be taken for the start of an extension.
    const Case cases[] = {
        {"content/a/lods/b_lod3.visual", "", "content/a/lods/b_lod3.primitives", "content/a/b.geometry"},
        {"content/a/b.visual", "<emptyGeometry>true</emptyGeometry>", "content/a/b.primitives", ""},
        {"content/a/b_ports.visual", "", "content/a/b_ports.primitives", ""},
        {"content/a.b/noext", "", "content/a.b/noext.primitives", "content/a.b/noext.geometry"},
    };
    for (const Case& c : cases) {
        // A fresh record keeps the ids of the previous row from satisfying this one. Nothing needs
        // releasing first, as these visuals have no render sets, which the end of the loop checks.
        m_record = VisualPrototype();
        ASSERT_TRUE(load(c.path, c.body)) << c.path << m_log.text();
        EXPECT_EQ(pathOf(m_record.primitivesId), c.primitives);
        if (c.geometry.empty()) {
            EXPECT_EQ(m_record.mergedGeometryId.value, kNoGeometry) << c.path;
        } else {
            EXPECT_EQ(pathOf(m_record.mergedGeometryId), c.geometry);
        }
        EXPECT_EQ(m_record.renderSetsCount, 0u);
        EXPECT_EQ(m_record.renderSets, nullptr);
    }
}

TEST_F(VisualLoader, DamagedFilesAreRefusedWithTheirMessages) {
    const std::string path = "content/v.visual";
    std::string manyNodes;
    // 256 nodes, one more than the 255 that the message allows.
    for (int i = 0; i < 256; ++i) {
        manyNodes += "<node>n</node>";
    }
    const std::string node = "<node>n</node>";
    struct Case {
        std::string body, message;
    };
    // Each body has one defect. Render sets are numbered from 1 in the messages, and the case with
    // two sets shows that a valid first set does not hide a damaged second one.
    const Case cases[] = {
        {"<primitiveName>x</primitiveName>",
         "ERROR: [Other] Tavi::loadFromDataSection: unexpected tag for resource content/v.visual.\n"},
        {renderSet("", kMaterial), "ASSET: [Other] content/v.visual: render set #1 is without attachment nodes\n"},
        {renderSet(manyNodes, kMaterial),
         "ERROR: [Other] content/v.visual: render set #1 has more than 255 attachment nodes\n"},
        {renderSet(node, kMaterial) + "<renderSet>" + node + "</renderSet>",
         "ERROR: [Other] content/v.visual: render set #2 has no geometry\n"},
        {renderSet(node, ""), "ASSET: [Other] content/v.visual: render set #1 has no primitive groups\n"},
        {renderSet(node, kMaterial + kMaterial),
         "ASSET: [Other] content/v.visual: render set #1 has no valid primitive groups count\n"},
        {renderSet(node, "<primitiveGroup/>"),
         "ASSET: [Other] content/v.visual: geometry of render set #1 has no material\n"},
        {renderSet(node, material("<identifier>a</identifier><rqm>a.rqm</rqm><colour/>")),
         "ASSET: [Other] content/v.visual: geometry of render set #1 has material with unexpected tag 'colour'\n"},
        {renderSet(node, material("<identifier>a</identifier>")),
         "ASSET: [Other] content/v.visual: geometry of render set #1 has material with no rqm reference\n"},
        {renderSet(node, material("<rqm>a.rqm</rqm><identifier></identifier>")),
         "ASSET: [Other] content/v.visual: geometry of render set #1 has material with no name\n"},
    };
    for (const Case& c : cases) {
        // Release has to come before the reset, which would otherwise overwrite the pointers to
        // whatever the previous failed load had allocated. On the first pass it runs on an
        // untouched record.
        release(m_record);
        m_record = VisualPrototype();
        EXPECT_FALSE(load(path, c.body)) << c.message;
        // Comparing the whole log also proves that loading stops at the first defect, without
        // follow-up messages.
        EXPECT_EQ(m_log.lines(), std::vector<std::string>{c.message});
        // The bounding box is written only on success.
        EXPECT_EQ(m_record.boundingBox.max, Tavi::LIMIT_BOX_EXTENT);
    }
}

TEST_F(VisualLoader, MissingFilesAndPathsOutsideTheResourcesAreRefused) {
    m_log.clear();
    EXPECT_FALSE(Tavi::load(m_record, idOf("content/none.visual")));
    // Passing a null section skips the file lookup, so the same path now fails with a different
    // message.
    EXPECT_FALSE(Tavi::loadFromDataSection(m_record, idOf("content/none.visual"), nullptr));
    // A level-of-detail name outside "/lods/", and a visual whose geometry path the geometry
    // loader could not take.
    const DataSectionPtr empty(new XMLSection("root"));
    EXPECT_FALSE(Tavi::loadFromDataSection(m_record, idOf("content/a/b_lod3.visual"), empty));
    // The leading slash carries over into the geometry path, which is then refused as not
    // relative.
    EXPECT_FALSE(Tavi::loadFromDataSection(m_record, idOf("/abs/b.visual"), empty));
    // Four calls give five lines, because for b_lod3 both the path rewrite and the loader that
    // called it report the failure.
    EXPECT_EQ(m_log.lines(),
              (std::vector<std::string>{
                  "ASSET: [Other] content/none.visual: can't load visual prototype: visual file not found\n",
                  "ASSET: [Other] content/none.visual: can't load visual prototype: data section is empty\n",
                  "ERROR: [Other] getMergedGeometryPathFromPrimitivePath: unexpected primitive path "
                  "'content/a/b_lod3' \n",
                  "ERROR: [Other] Tavi::loadFromDataSection: unexpected path for resource content/a/b_lod3.visual.\n",
                  "ERROR: [Other] Tavi::loadFromDataSection: geometry path '/abs/b.geometry' of resource "
                  "/abs/b.visual is not relative.\n",
              }));
}

} // namespace

} // namespace visual_loader_tests
