// The skeleton loader: the node tree of a visual file in depth-first pre-order with parents,
// names, transforms, rotation-limit boxes (clamped in lexicographic order) and the name map;
// missing paths, files and nodes, and trees too large for the record, fail with their messages.
#include "tavi/prototypes/skeleton_loader.hpp"

#include "prototype_loader_fixture.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Tavi::LimitBoxPrototype;
using Tavi::SkeletonPrototype;

const std::string kVisual = "models/a.visual";
// The leading "#" marks the skeleton's path. The messages expected below name the visual file
// without it, and a lone "#" counts as an empty path. This must stay below kVisual, because both
// are built at start-up in the order they are written.
const std::string kSkeleton = "#" + kVisual;

// `inner` is raw XML placed after the identifier, so it can hold child nodes, a transform or
// rotation limits alike.
std::string node(const std::string& name, const std::string& inner = std::string()) {
    return "<node><identifier>" + name + "</identifier>" + inner + "</node>";
}

std::string limits(const std::string& min, const std::string& max) {
    return "<rotate><min>" + min + "</min><max>" + max + "</max></rotate>";
}

// Holds one record for the whole test, so a test that loads again after a success has to release
// the record itself first.
class SkeletonLoader : public PrototypeLoaderTest {
protected:
    // Writes `body` over the same visual file at each call and empties the log before loading, so
    // m_log then holds only the lines of this load.
    bool load(const std::string& body) {
        writeXml(kVisual, body);
        m_log.clear();
        return Tavi::load(m_record, idOf(kSkeleton));
    }
    // Runs after failed loads too, so `release` also meets records that hold nothing. The record
    // goes before the base fixture is torn down.
    void TearDown() override {
        release(m_record);
        PrototypeLoaderTest::TearDown();
    }

    // The braces hold two pointers, which can't turn into 16-bit numbers, so the vector copies the
    // range between them instead of making a list of two elements.
    std::vector<std::int16_t> parents() const { return {m_record.parentIds, m_record.parentIds + m_record.nodesCount}; }

    SkeletonPrototype m_record;
};

TEST_F(SkeletonLoader, OneNodeFile) {
    ASSERT_TRUE(load("<other/>" + node("root", "<transform><row0>1 2 3 4</row0></transform><identifier2/>")))
        << m_log.text();
    // The unknown tags `other` and `identifier2` are passed over without a log line.
    EXPECT_TRUE(m_log.lines().empty());
    ASSERT_EQ(m_record.nodesCount, 1);
    EXPECT_EQ(m_record.parentIds[0], -1);
    EXPECT_EQ(m_record.nameIds[0], nameId("root"));
    EXPECT_EQ(m_record.matrices[0].row(0), Vector4(1, 2, 3, 4));
    // Only row0 was given; a row that is absent keeps its identity value.
    EXPECT_EQ(m_record.matrices[0].row(1), Matrix::identity().row(1));
    // Box 0 is the default box, from -360 to 360 on each axis. It is there even when no node sets
    // limits, and such nodes point at it.
    EXPECT_EQ(m_record.rotationLimitsIds[0], 0);
    ASSERT_EQ(m_record.rotationLimitsCount, 1);
    EXPECT_EQ(m_record.rotationLimits[0].min, Vector3(-360, -360, -360));
    EXPECT_EQ(m_record.rotationLimits[0].max, Vector3(360, 360, 360));
    EXPECT_EQ(m_record.nameMapNameIds[0], nameId("root"));
    EXPECT_EQ(m_record.nameMapNodeIds[0], 0);
}

TEST_F(SkeletonLoader, PreOrderParentsAndNameMapSortedByNameId) {
    // Children with another tag are not descended into; a node without a name gets the empty
    // text's id.
    ASSERT_TRUE(load(
        node("r", node("a", node("b") + "<group>" + node("hidden") + "</group>") + "<node>" + node("d") + "</node>")))
        << m_log.text();
    ASSERT_EQ(m_record.nodesCount, 5);
    // Numbers follow pre-order: r 0, a 1, b 2, the unnamed node 3, d 4. So b has parent 1, the
    // unnamed node has parent 0 and d has parent 3.
    EXPECT_EQ(parents(), (std::vector<std::int16_t>{-1, 0, 1, 0, 3}));
    const std::vector<StringID> names{nameId("r"), nameId("a"), nameId("b"), nameId(""), nameId("d")};
    EXPECT_EQ(std::vector<StringID>(m_record.nameIds, m_record.nameIds + 5), names);

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(m_record.nameMapNameIds[i], names[m_record.nameMapNodeIds[i]]);
        if (i > 0) {
            EXPECT_LE(m_record.nameMapNameIds[i - 1].value, m_record.nameMapNameIds[i].value);
        }
    }
    // Sorted, the map's node numbers must be 0 to 4, which shows that each node is in the map
    // exactly once.
    std::vector<std::int16_t> nodes(m_record.nameMapNodeIds, m_record.nameMapNodeIds + 5);
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::int16_t>{0, 1, 2, 3, 4}));
}

// A corner is compared as a whole vector, with the first differing component deciding, and is
// either kept or replaced whole. The min -10 -500 0 stays, since -10 is above -360 and y is never
// looked at; the max 360 500 0 ties on x, loses on y and becomes 360 360 360.
TEST_F(SkeletonLoader, RotationLimitsClampLexicographically) {
    struct Case {
        std::string rotate;
        Vector3 min, max;
    };
    const Case cases[] = {
        {limits("-10 -500 0", "360 360 360"), {-10, -500, 0}, {360, 360, 360}},
        {limits("-400 10 10", "360 500 0"), {-360, -360, -360}, {360, 360, 360}},
        // Equal x: y decides.
        {limits("-360 -400 0", "10 500 0"), {-360, -360, -360}, {10, 500, 0}},
        {"<rotate><max>300 0 0</max></rotate>", {-360, -360, -360}, {300, 0, 0}},
    };
    std::string body;
    // Each node is opened inside the one before it and closed later, so node number i carries case
    // i.
    for (const Case& c : cases) {
        body += "<node>" + c.rotate;
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        body += "</node>";
    }
    ASSERT_TRUE(load(body)) << m_log.text();
    // The second case clamps to the default box on both corners and adds none.
    EXPECT_EQ(std::vector<std::int16_t>(m_record.rotationLimitsIds, m_record.rotationLimitsIds + 4),
              (std::vector<std::int16_t>{1, 0, 2, 3}));
    ASSERT_EQ(m_record.rotationLimitsCount, 4);
    for (int i : {0, 2, 3}) {
        const LimitBoxPrototype& box = m_record.rotationLimits[m_record.rotationLimitsIds[i]];
        EXPECT_EQ(box.min, cases[i].min) << i;
        EXPECT_EQ(box.max, cases[i].max) << i;
    }
}

// Box numbers are handed out in node order: r and x use the default 0, y gets 1 and z gets 2
// although their limits are equal.
TEST_F(SkeletonLoader, DefaultLimitsWrittenOutAddNoBoxAndEqualLimitsAreNotShared) {
    const std::string same = limits("-10 0 0", "10 0 0");
    ASSERT_TRUE(load(node("r", node("x", limits("-360 -360 -360", "360 360 360")) + node("y", same) + node("z", same))))
        << m_log.text();
    EXPECT_EQ(std::vector<std::int16_t>(m_record.rotationLimitsIds, m_record.rotationLimitsIds + 4),
              (std::vector<std::int16_t>{0, 0, 1, 2}));
    ASSERT_EQ(m_record.rotationLimitsCount, 3);
    EXPECT_EQ(m_record.rotationLimits[1].min, m_record.rotationLimits[2].min);
}

TEST_F(SkeletonLoader, DeepNestingIsWalkedWithoutRecursion) {
    constexpr int depth = 1000; // as deep as the XML parser allows
    std::string body;
    for (int i = 0; i < depth; ++i) {
        body += "<node>";
    }
    for (int i = 0; i < depth; ++i) {
        body += "</node>";
    }
    ASSERT_TRUE(load(body)) << m_log.text();
    ASSERT_EQ(m_record.nodesCount, depth);
    // The nodes form a single chain, so each one's parent is the number before it: node 999 has
    // parent 998.
    EXPECT_EQ(m_record.parentIds[depth - 1], depth - 2);
}

// A tree is refused as a whole when a node number or the box count leaves 16 bits.
TEST_F(SkeletonLoader, TreesBeyondTheRecordsLimitsAreAnError) {
    const auto flat = [](int children, const std::string& inner) {
        std::string body = "<node>";
        for (int i = 0; i < children; ++i) {
            body += "<node>" + inner + "</node>";
        }
        return body + "</node>";
    };
    // With the root this makes 32768 nodes, numbered 0 to 32767, the highest number a signed
    // 16-bit parent id can hold. One more child is refused below.
    ASSERT_TRUE(load(flat(32767, std::string()))) << m_log.text();
    EXPECT_EQ(m_record.nodesCount, 32768);
    EXPECT_EQ(m_record.parentIds[32767], 0);
    // Starts again from an empty record, so that the zero count and null pointer checked below
    // can't be mixed up with the arrays of this successful load.
    release(m_record);
    m_record = SkeletonPrototype();

    // Differs from the default box, so every child adds one: 32767 children plus the default make
    // 32768 boxes, one too many, while the node count is still allowed.
    const std::string box = limits("0 0 0", "1 1 1");
    struct Case {
        std::string body;
        std::string message;
    };
    const Case cases[] = {
        {flat(32768, std::string()),
         "ERROR: [Other] " + kVisual + ": can't load skeleton prototype: more than 32768 nodes\n"},
        {flat(32767, box),
         "ERROR: [Other] " + kVisual + ": can't load skeleton prototype: more than 32767 rotation limits\n"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(load(c.body));
        EXPECT_EQ(m_log.lines(), std::vector<std::string>{c.message});
        EXPECT_EQ(m_record.nodesCount, 0);
        EXPECT_EQ(m_record.nameIds, nullptr);
    }
}

TEST_F(SkeletonLoader, MissingPathFileOrNodesFailWithTheirMessage) {
    // The file exists but has no node, which the last case needs to get past the missing-file
    // check. The loop calls Tavi::load directly, as the fixture's `load` would overwrite this
    // file.
    writeXml(kVisual, "<notANode/>");
    const std::string prefix = "ASSET: [Other] ";
    struct Case {
        std::string skeletonPath;
        std::string message;
    };
    const Case cases[] = {
        {"#", "Can't load skeleton prototype: visual file path is empty\n"},
        {"#models/none.visual",
         "models/none.visual: can't load skeleton prototype: visual file not found when reading it's skeleton\n"},
        {kSkeleton, kVisual + ": can't load skeleton prototype: visual have no nodes\n"},
    };
    for (const Case& c : cases) {
        m_log.clear();
        EXPECT_FALSE(Tavi::load(m_record, idOf(c.skeletonPath))) << c.skeletonPath;
        EXPECT_EQ(m_log.lines(), std::vector<std::string>{prefix + c.message});
    }

    m_log.clear();
    // With no data section to read, the message still names the visual file, whose path comes from
    // the id.
    EXPECT_FALSE(Tavi::loadFromDataSection(m_record, idOf(kSkeleton), nullptr));
    EXPECT_EQ(m_log.lines(),
              std::vector<std::string>{prefix + kVisual + ": can't load skeleton prototype: data section is empty\n"});
    EXPECT_EQ(m_record.nodesCount, 0);
}

} // namespace
