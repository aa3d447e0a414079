// Names and identifiers read from material, skeleton and visual files become StringIDs, which keep
// texts of a bounded length: each loader takes a name of the longest length and refuses a longer one
// with an ERROR and a failed load.
#include "prototype_loader_fixture.hpp"
#include "resmgr/checked_string_id.hpp"
#include "tavi/prototypes/material_loader.hpp"
#include "tavi/prototypes/skeleton_loader.hpp"
#include "tavi/prototypes/visual_loader.hpp"

#include <functional>
#include <string>
#include <vector>

namespace {

// One method for each kind of file: it writes the body to a fixed path, loads it and answers
// whether the load worked. They are public because the test, a class derived from this one, forms
// member pointers as &PrototypeNameLength::loadMaterial, which the language forbids for protected
// members.
class PrototypeNameLength : public PrototypeLoaderTest {
public:
    template <typename Record, typename Load>
    bool loadAndRelease(Load load) {
        // A fresh record for each load, released after a failed load too, since the loader may
        // have filled some arrays before it met the bad name. The release checks that counts and
        // arrays agree, so a refused load must also leave a consistent record.
        Record record;
        const bool loaded = load(record);
        release(record);
        return loaded;
    }
    bool loadMaterial(const std::string& body) {
        writeXml("materials/a.rqm", body);
        return loadAndRelease<Tavi::MaterialPrototype>(
            [](Tavi::MaterialPrototype& record) { return Tavi::load(record, idOf("materials/a.rqm")); });
    }
    bool loadInstance(const std::string& body) {
        writeXml("materials/i.xml", body);
        return loadAndRelease<Tavi::MaterialPrototype>([](Tavi::MaterialPrototype& record) {
            // An instance is read from an opened section rather than by resource id, and its
            // expected error lines carry no file path.
            return Tavi::readFromDataSection(record, ZQResource::openSection("materials/i.xml"));
        });
    }
    bool loadSkeleton(const std::string& body) {
        writeXml("models/a.visual", body);
        // The id is made from the path with a leading '#', while the file is written without it;
        // the expected error names the path without the '#' as well.
        return loadAndRelease<Tavi::SkeletonPrototype>(
            [](Tavi::SkeletonPrototype& record) { return Tavi::load(record, idOf("#models/a.visual")); });
    }
    bool loadVisual(const std::string& body) {
        writeXml("content/v.visual", body);
        return loadAndRelease<Tavi::VisualPrototype>(
            [](Tavi::VisualPrototype& record) { return Tavi::load(record, idOf("content/v.visual")); });
    }
};

// A visual body with a single render set. The test lengthens one of the four names at a time and
// keeps the others short, so a refusal can come from that name alone.
std::string renderSet(const std::string& node, const std::string& vertices, const std::string& primitive,
                      const std::string& material) {
    return "<renderSet><node>" + node + "</node><geometry><vertices>" + vertices + "</vertices><primitive>" +
           primitive + "</primitive><primitiveGroup><material><identifier>" + material +
           "</identifier><rqm>materials/paint.rqm</rqm></material></primitiveGroup></geometry></renderSet>";
}

TEST_F(PrototypeNameLength, NamesLongerThanAStringIdKeepsFailTheLoad) {
    const std::string tooLong = std::to_string(resmgr::MAX_STRING_ID_LENGTH + 1);
    const std::string limit = std::to_string(resmgr::MAX_STRING_ID_LENGTH);
    const std::string renderSetOne = "ERROR: [Other] content/v.visual: render set #1 has ";
    // The common tail of the four render set errors; what goes between it and renderSetOne says
    // which name was too long.
    const std::string lengths = " name of " + tooLong + " bytes, longer than " + limit + " bytes\n";
    using Loader = bool (PrototypeNameLength::*)(const std::string&);
    // The body is a function of the name, so one row serves both the longest accepted name and the
    // one a byte longer.
    const struct {
        const char* what;
        Loader loader;
        std::function<std::string(const std::string&)> body;
        std::string line;
    } cases[] = {
        {"material property name", &PrototypeNameLength::loadMaterial,
         [](const std::string& name) { return "<fx>a.fx</fx><property>" + name + "<Float>1</Float></property>"; },
         "ERROR: [Tavi] materials/a.rqm: property name of " + tooLong + " bytes is longer than " + limit + " bytes\n"},
        {"material instance parent", &PrototypeNameLength::loadInstance,
         [](const std::string& name) { return "<parent>" + name + "</parent>"; },
         "ERROR: [Tavi] MaterialInstance parent of " + tooLong + " bytes is longer than " + limit + " bytes\n"},
        {"material instance property name", &PrototypeNameLength::loadInstance,
         [](const std::string& name) { return "<parent>p</parent><property>" + name + "<Int>1</Int></property>"; },
         "ERROR: [Tavi] MaterialInstance: property name of " + tooLong + " bytes is longer than " + limit + " bytes\n"},
        {"skeleton node identifier", &PrototypeNameLength::loadSkeleton,
         [](const std::string& name) {
             // The long name sits on a child node under a valid root, so the check has to reach
             // nested nodes.
             return "<node><identifier>root</identifier><node><identifier>" + name + "</identifier></node></node>";
         },
         "ERROR: [Other] models/a.visual: can't load skeleton prototype: a node identifier is longer than " + limit +
             " bytes\n"},
        {"render set node", &PrototypeNameLength::loadVisual,
         [](const std::string& name) { return renderSet(name, "v", "i", "paint"); },
         renderSetOne + "an attachment node" + lengths},
        {"render set vertices", &PrototypeNameLength::loadVisual,
         [](const std::string& name) { return renderSet("n", name, "i", "paint"); },
         renderSetOne + "a vertices section" + lengths},
        {"render set primitive", &PrototypeNameLength::loadVisual,
         [](const std::string& name) { return renderSet("n", "v", name, "paint"); },
         renderSetOne + "a primitive section" + lengths},
        {"render set material identifier", &PrototypeNameLength::loadVisual,
         [](const std::string& name) { return renderSet("n", "v", "i", name); }, renderSetOne + "a material" + lengths},
    };
    const std::string longest(resmgr::MAX_STRING_ID_LENGTH, 'n');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases write different bodies to the same few paths, so whatever is kept from an
        // earlier load must be dropped before the file is read again.
        ZQResource::purgeAll();
        m_log.clear();
        EXPECT_TRUE((this->*c.loader)(c.body(longest))) << m_log.text();
        EXPECT_TRUE(m_log.lines().empty()) << m_log.text();
        // The longest name is kept whole: its id gives back the full text, not a shortened one.
        EXPECT_EQ(resmgr::getString(nameId(longest)), longest);

        ZQResource::purgeAll();
        m_log.clear();
        EXPECT_FALSE((this->*c.loader)(c.body(longest + "n")));
        // Comparing the whole list of lines also shows that the refusal is logged once, with no
        // follow-up errors.
        EXPECT_EQ(m_log.lines(), std::vector<std::string>{c.line});
    }
}

} // namespace
