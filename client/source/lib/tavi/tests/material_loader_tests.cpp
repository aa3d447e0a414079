// The material loader: ".rqm" files and material instance sections into MaterialPrototype
// records (effect, sort order, properties in file order with ids by type and position), their
// refusals with messages; and material records on demand in the prototype database, through the
// request and reload states, a type mismatch and a damaged binary database.
#include "tavi/prototypes/material_loader.hpp"

#include "prototype_loader_fixture.hpp"
#include "resmgr/prototype_requests.hpp"
#include "testing/prototype_database_file.hpp"
#include "tavi/prototypes/skeleton_prototype.hpp"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Tavi::MaterialPrototype;

const std::string kMaterial = "materials/a.rqm";

// The property's name is the element's own text and its type is the child's tag, so property("a",
// "Float", "1.5") gives <property>a<Float>1.5</Float></property>. Nothing is escaped, so names and
// values must be free of markup characters.
std::string property(const std::string& name, const std::string& tag, const std::string& value) {
    return "<property>" + name + "<" + tag + ">" + value + "</" + tag + "></property>";
}

// The raw 16-bit ids in property order. The low four bits hold the type and the bits above them
// the position among the values of that type.
std::vector<uint16_t> idsOf(const MaterialPrototype& record) {
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < record.propertiesCount; ++i)
        ids.push_back(record.propertyIds[i].value);
    return ids;
}

std::vector<std::string> namesOf(const MaterialPrototype& record) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < record.propertiesCount; ++i)
        names.push_back(resmgr::getString(record.propertyNameIds[i]).value());
    return names;
}

// Loads one material straight through the loader, without the prototype database, into a record
// the test owns and must release.
class MaterialLoader : public PrototypeLoaderTest {
protected:
    // Fills m_record without releasing it first, so a test that loads again releases and resets
    // the record beforehand.
    bool load(const std::string& body) {
        writeXml(kMaterial, body);
        // The same path is rewritten by one load after another; dropping the cached sections makes
        // the loader read the text just written.
        ZQResource::purgeAll();
        // Cleared after the file is written, so that the log holds what the load itself reports.
        m_log.clear();
        return Tavi::load(m_record, idOf(kMaterial));
    }
    void TearDown() override {
        // Runs after refused loads too, so release has to cope with a record that was left empty
        // or partly filled.
        release(m_record);
        PrototypeLoaderTest::TearDown();
    }

    MaterialPrototype m_record;
};

// The effect is the one required tag. An unknown tag such as <other> is passed over without a
// message, and a type without values keeps a count of zero and a null array.
TEST_F(MaterialLoader, AMaterialOfItsEffectAlone) {
    ASSERT_TRUE(load("<fx>shaders/a.fx</fx><other>1</other>")) << m_log.text();
    EXPECT_TRUE(m_log.lines().empty());
    EXPECT_EQ(m_record.fxPathId, idOf("shaders/a.fx"));
    EXPECT_EQ(m_record.sortOrder, 0);
    EXPECT_EQ(m_record.propertiesCount, 0);
    EXPECT_EQ(m_record.propertyNameIds, nullptr);
    EXPECT_EQ(m_record.propertyIds, nullptr);
    for (const uint8_t count : {m_record.boolValuesCount, m_record.intValuesCount, m_record.uintValuesCount,
                                m_record.floatValuesCount, m_record.textureValuesCount, m_record.vector2ValuesCount,
                                m_record.vector3ValuesCount, m_record.vector4ValuesCount, m_record.matrixValuesCount})
        EXPECT_EQ(count, 0);
    EXPECT_EQ(m_record.floatValues, nullptr);
    EXPECT_EQ(m_record.matrixValues, nullptr);
}

// Properties of all nine types are mixed in one file. Names and ids follow the file's order, while
// the values go to one array per type, in which a property's position is counted separately.
TEST_F(MaterialLoader, PropertiesKeepFileOrderAndCountPerType) {
    ASSERT_TRUE(load("<fx>shaders/a.fx</fx><sortOrder>5</sortOrder><sortOrder>7</sortOrder>" +
                     property("a", "Float", "1.5") + property("b", "Bool", "true") + property("c", "Float", "2") +
                     property("t", "Texture", "maps/t.dds") + property("v", "Vector3", "1 2 3") +
                     property("d", "Float", "3") + property("a", "Int", "-5") + property("u", "UInt", "7") +
                     property("w", "Vector2", "4 5") + property("x", "Vector4", "6 7 8 9") +
                     "<property>m<Matrix>rows<row0>1 2 3 4</row0><row3>5 6 7 8</row3></Matrix><Float>9</Float>"
                     "</property>"))
        << m_log.text();
    EXPECT_EQ(m_record.sortOrder, 5) << "the first sortOrder counts";
    EXPECT_EQ(namesOf(m_record), (std::vector<std::string>{"a", "b", "c", "t", "v", "d", "a", "u", "w", "x", "m"}))
        << "a name given twice gives two properties";
    // An id is (position << 4) | type, with Bool 0, Int 1, UInt 2, Float 3, Texture 4, Vector2 5,
    // Vector3 6, Vector4 7 and Matrix 8. The floats a, c and d are at positions 0, 1 and 2, which
    // gives 0x03, 0x13 and (2 << 4) | 3 = 35.
    EXPECT_EQ(idsOf(m_record), (std::vector<uint16_t>{0x03, 0x00, 0x13, 0x04, 0x06, 35, 0x01, 0x02, 0x05, 0x07, 0x08}));
    // Three and not four: the <Float>9</Float> that follows the matrix inside property "m" is a
    // second child and adds no value.
    ASSERT_EQ(m_record.floatValuesCount, 3);
    EXPECT_EQ(std::vector<float>(m_record.floatValues, m_record.floatValues + 3), (std::vector<float>{1.5f, 2, 3}));
    ASSERT_EQ(m_record.boolValuesCount, 1);
    EXPECT_EQ(m_record.boolValues[0], 1);
    ASSERT_EQ(m_record.textureValuesCount, 1);
    EXPECT_EQ(m_record.textureValues[0], idOf("maps/t.dds"));
    EXPECT_EQ(m_record.vector3Values[0], Vector3(1, 2, 3));
    EXPECT_EQ(m_record.intValues[0], -5);
    EXPECT_EQ(m_record.uintValues[0], 7u);
    EXPECT_EQ(m_record.vector2Values[0], Vector2(4, 5));
    EXPECT_EQ(m_record.vector4Values[0], Vector4(6, 7, 8, 9));
    ASSERT_EQ(m_record.matrixValuesCount, 1);
    // The matrix is read by its row tags; the loose text "rows" before them does no harm, and rows
    // 1 and 2 may be left out.
    EXPECT_EQ(m_record.matrixValues[0].row(0), Vector4(1, 2, 3, 4));
    EXPECT_EQ(m_record.matrixValues[0].row(3), Vector4(5, 6, 7, 8));
}

// Each refusal logs exactly one line, which names the file. Type names are case-sensitive ("Bool"
// is known, "bool" is not), and an empty texture path counts as an empty property.
TEST_F(MaterialLoader, RefusedFilesSayWhy) {
    const struct {
        const char* what;
        std::string body;
        std::string line;
    } cases[] = {
        {"two effects, even the same", "<fx>shaders/a.fx</fx><fx>shaders/a.fx</fx>",
         "ASSET: [Tavi] materials/a.rqm: found multiple .fx files\n"},
        {"no effect", property("a", "Float", "1"), "ASSET: [Tavi] materials/a.rqm: material has no fx tag\n"},
        {"a type name in lower case", "<fx>a.fx</fx>" + property("a", "bool", "true"),
         "DEBUG: [Tavi] materials/a.rqm: Could not find property processor for rqm-specified property a ( with type "
         "bool )\n"},
        {"a property without a value", "<fx>a.fx</fx><property>a</property>",
         "ASSET: [Tavi] materials/a.rqm: empty property in material\n"},
        {"a texture without a path", "<fx>a.fx</fx>" + property("t", "Texture", ""),
         "ASSET: [Tavi] materials/a.rqm: empty property in material\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(load(c.body));
        EXPECT_EQ(m_log.lines(), std::vector<std::string>{c.line});
        // A refused load may leave values behind. They are released, and the record is then reset
        // so that the next case starts from defaults.
        release(m_record);
        m_record = MaterialPrototype{};
    }

    m_log.clear();
    // No file was written under this path, so the load stops before there is any section to read.
    EXPECT_FALSE(Tavi::load(m_record, idOf("materials/none.rqm")));
    EXPECT_EQ(m_log.lines(),
              std::vector<std::string>{
                  "ASSET: [Tavi] materials/none.rqm: can't load material prototype: rqm file not found\n"});
    m_log.clear();
    // A null section passed in directly is reported in other words than a missing file, although
    // both fail.
    EXPECT_FALSE(Tavi::loadFromDataSection(m_record, idOf(kMaterial), nullptr));
    EXPECT_EQ(m_log.lines(),
              std::vector<std::string>{
                  "ASSET: [Tavi] materials/a.rqm: can't load material prototype: data section is empty\n"});
}

// The limit applies to one type and not to the whole record: with one Int beside 254 Floats the
// record holds 255 properties and still loads.
TEST_F(MaterialLoader, AtMost254ValuesOfOneTypeFitARecord) {
    std::string body = "<fx>a.fx</fx>" + property("i", "Int", "1");
    for (int i = 0; i < 254; ++i)
        body += property("f", "Float", std::to_string(i));
    ASSERT_TRUE(load(body)) << m_log.text();
    EXPECT_EQ(m_record.floatValuesCount, 254);
    EXPECT_EQ(m_record.propertiesCount, 255);
    // The Int takes property 0, so property 254 is the last Float, at position 253 of its type:
    // (253 << 4) | 3 = 4051.
    EXPECT_EQ(m_record.propertyIds[254].value, (253 << 4) | 3);
    release(m_record);
    m_record = MaterialPrototype{};

    // The 255th Float makes the whole load fail; the record is not cut down to the first 254.
    EXPECT_FALSE(load(body + property("f", "Float", "254")));
    EXPECT_EQ(m_log.lines(),
              std::vector<std::string>{"ERROR: [Tavi] materials/a.rqm: more than 254 Float values in material\n"});
}

// An instance has no effect of its own. The reader puts the id of the parent's name into the low
// 32 bits of fxPathId and leaves the high 32 bits as the caller set them.
TEST_F(MaterialLoader, AnInstanceNamesItsParentInTheLowHalfOfTheEffectField) {
    writeXml("materials/i.xml", "<parent>base</parent>" + property("tint", "Vector4", "1 2 3 4") +
                                    "<property>x<Float>2</Float><Int>3</Int></property>");
    // A recognisable pattern in the high half and a sort order of 3 show that the reader keeps
    // what was in the record before the call.
    m_record.fxPathId.value = 0xABCD000000000000ull;
    m_record.sortOrder = 3;
    m_log.clear();
    ASSERT_TRUE(Tavi::readFromDataSection(m_record, ZQResource::openSection("materials/i.xml"))) << m_log.text();
    EXPECT_EQ(m_record.fxPathId.value, 0xABCD000000000000ull | nameId("base").value);
    // The section has no sortOrder, so the value set beforehand stays.
    EXPECT_EQ(m_record.sortOrder, 3);
    EXPECT_EQ(namesOf(m_record), (std::vector<std::string>{"tint", "x"}));
    // "tint" is the first Vector4, (0 << 4) | 7, and "x" the first Float, (0 << 4) | 3.
    EXPECT_EQ(idsOf(m_record), (std::vector<uint16_t>{0x07, 0x03}));
    EXPECT_EQ(m_record.intValuesCount, 0) << "a second child is ignored";

    // These messages carry no file path, because the reader is given a section and not the id of a
    // file.
    const struct {
        std::string body;
        std::string line;
    } cases[] = {
        {"<parent>a</parent><parent>b</parent>", "ASSET: [Tavi] Multiple MaterialInstance parents is not supported\n"},
        {property("x", "Float", "1"), "ASSET: [Tavi] Missing MaterialInstance parent\n"},
        {"<parent>a</parent><property>x</property>", "ASSET: [Tavi] MaterialInstance: empty property in material\n"},
    };
    for (const auto& c : cases) {
        MaterialPrototype record;
        writeXml("materials/j.xml", c.body);
        m_log.clear();
        EXPECT_FALSE(Tavi::readFromDataSection(record, ZQResource::openSection("materials/j.xml"))) << c.body;
        EXPECT_EQ(m_log.lines(), std::vector<std::string>{c.line});
        release(record);
        // The next case writes to the same path; a section still cached from this one would hide
        // the new text.
        ZQResource::purgeAll();
    }
    m_log.clear();
    // Unlike loadFromDataSection, this reader refuses a null section without logging anything.
    EXPECT_FALSE(Tavi::readFromDataSection(m_record, nullptr));
    EXPECT_TRUE(m_log.lines().empty());
}

// ---- Material records on demand ----------------------------------------------------------------

class MaterialPrototypes : public PrototypeLoaderTest {
protected:
    void SetUp() override {
        // The directory has to exist before the base fixture starts the root; the prototype
        // database is saved there as content/assets.bin.
        m_dir.makeDir("content");
        PrototypeLoaderTest::SetUp();
    }

    // `use` run on the database under the prototype mutex.
    template <typename Use>
    static auto db(Use use) {
        // Returning plain auto hands the result back by value, so a reference into the database
        // does not leave the lock this way.
        return ZQResource::borrow()->withPrototypes(use);
    }
    // What a request answers, read under the prototype mutex: whether there was a record, where it
    // lay (to tell records apart; never followed) and its first float value.
    struct Answer {
        bool found = false;
        std::uintptr_t address = 0;
        // Empty both when there was no record and when the record has no floats; `found` tells the
        // two apart.
        std::optional<float> firstFloat;
    };
    // Goes through the on-demand path: withPrototype finds or loads the record and passes it, or
    // null, to the lambda. With `reload` set, a record or failure already remembered is loaded
    // anew from the file.
    static Answer request(const std::string& path, bool reload = false) {
        // Read as owned values under the mutex: (found, address, first float).
        const auto [found, address, firstFloat] =
            resmgr::withPrototype<MaterialPrototype>(idOf(path), reload, [](const MaterialPrototype* proto) {
                std::tuple<bool, std::uintptr_t, std::optional<float>> read{false, 0, std::nullopt};
                if (proto == nullptr) {
                    return read;
                }
                std::get<0>(read) = true;
                std::get<1>(read) = reinterpret_cast<std::uintptr_t>(proto);
                MaterialPrototype copy; // a static record may lie unaligned in the file's image
                // The copy still points to the record's own arrays, so the float must be read
                // before the lambda returns, and the copy must not be released.
                std::memcpy(static_cast<void*>(&copy), proto, sizeof(copy));
                if (copy.floatValuesCount > 0 && copy.floatValues != nullptr) {
                    // Read through a byte pointer, since the floats of a static record may be as
                    // unaligned as the record itself.
                    std::get<2>(read) = red::ppa::load<float>(reinterpret_cast<const uint8_t*>(copy.floatValues));
                }
                return read;
            });
        return Answer{found, address, firstFloat};
    }
    // The entry of the path, read under the one lock the caller holds.
    PrototypeInfo infoIn(resmgr::PrototypeDatabase& locked, const std::string& path) {
        // Looks in the dynamic map alone; an id known just to the static database counts as absent
        // here.
        const int32_t index = locked.dynamicResourceMap().find(idOf(path));
        // The value for an absent entry has all bits set, which unpacks to state NONE, type index
        // 63 and index 0xFFFFFF.
        return index < 0 ? PrototypeInfo{0xFFFFFFFFu} : *locked.dynamicResourceMap().getValuePtr(index);
    }
    PrototypeInfo infoOf(const std::string& path) {
        return db([&](resmgr::PrototypeDatabase& locked) { return infoIn(locked, path); });
    }
    void writeMaterial(float value) {
        writeXml(kMaterial, "<fx>shaders/a.fx</fx>" + property("v", "Float", std::to_string(value)));
        // Drops the cached file text but not the loaded prototype record, so a plain request still
        // answers with the old value.
        ZQResource::purgeAll();
    }
    // Restarts the root over the same directory, with the database saved by the last one.
    void restartWithSavedDatabase() {
        // Saving comes before fini, while the root still exists. The base SetUp is then called by
        // name, since the content directory is already there.
        ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
        PrototypeLoaderTest::SetUp();
    }
};

// The state takes bits 0 and 1, the type index bits 2 to 7 and the index the upper 24 bits. For
// LOADED, type 2 and index 7 that is (7 << 8) | (2 << 2) | 0 = 0x708.
TEST(MaterialPrototypeInfo, PacksStateTypeAndIndex) {
    EXPECT_EQ(PrototypeInfo::make(PrototypeInfo::LOADED, 0, 5).value, 0x500u);
    EXPECT_EQ(PrototypeInfo::make(PrototypeInfo::LOADED, 2, 7).value, 0x708u);
    EXPECT_EQ(PrototypeInfo::make(PrototypeInfo::FAILED, 0, PrototypeInfo::NO_INDEX).value, 0xFFFFFF02u);
    EXPECT_EQ(PrototypeInfo::make(PrototypeInfo::UNLOADED, 0, PrototypeInfo::NO_INDEX).value, 0xFFFFFF01u);
    // The widest type index, 63, next to a mixed index shows that the fields do not run into one
    // another: the packed value is 0x123456FF.
    const PrototypeInfo info = PrototypeInfo::make(PrototypeInfo::NONE, 63, 0x123456);
    EXPECT_EQ(info.state(), 3u);
    EXPECT_EQ(info.typeIndex(), 63u);
    EXPECT_EQ(info.index(), 0x123456u);
}

TEST_F(MaterialPrototypes, LoadedOnceThenKeptUntilReloaded) {
    // The packed values expected in these tests, such as 0xFFFFFF01, have zero type bits and so
    // hold just as long as MaterialPrototype has type index 0.
    ASSERT_EQ(resmgr::PrototypeDatabase::getTypeIndex<MaterialPrototype>(), 0);
    writeMaterial(1);
    const Answer first = request(kMaterial);
    ASSERT_TRUE(first.found);
    EXPECT_EQ(first.firstFloat, 1.0f);
    const PrototypeInfo info = infoOf(kMaterial);
    EXPECT_EQ(info.state(), PrototypeInfo::LOADED);
    EXPECT_EQ(info.typeIndex(), 0u);

    writeMaterial(2);
    const Answer kept = request(kMaterial);
    EXPECT_EQ(kept.address, first.address) << "kept without a reload";
    EXPECT_EQ(kept.firstFloat, 1.0f);

    const Answer reloaded = request(kMaterial, true);
    ASSERT_TRUE(reloaded.found);
    EXPECT_EQ(reloaded.firstFloat, 2.0f);
    EXPECT_EQ(infoOf(kMaterial).state(), PrototypeInfo::LOADED);
    EXPECT_EQ(db([](resmgr::PrototypeDatabase& locked) { return locked.getDynamicArray<MaterialPrototype>().count(); }),
              1u)
        << "the old record's slot was given back";

    // Unloaded: the next request loads again.
    db([&](resmgr::PrototypeDatabase& locked) {
        // The index is looked up under the same lock as the unloading, so no other request can
        // move the record in between.
        locked.unloadDynamicPrototype<MaterialPrototype>(idOf(kMaterial), infoIn(locked, kMaterial).index());
    });
    // The entry stays in the map as UNLOADED without an index, which lets a plain request load the
    // file again.
    EXPECT_EQ(infoOf(kMaterial).value, 0xFFFFFF01u);
    writeMaterial(3);
    ASSERT_TRUE(request(kMaterial).found);
    EXPECT_EQ(request(kMaterial).firstFloat, 3.0f);
}

// The first request finds no file and leaves a FAILED entry. Later plain requests answer from that
// entry, even once the file exists.
TEST_F(MaterialPrototypes, AFailedLoadIsRememberedUntilAReload) {
    EXPECT_FALSE(request(kMaterial).found);
    EXPECT_EQ(infoOf(kMaterial).value, 0xFFFFFF02u);
    // The array of the type is created even though no record was loaded into it.
    EXPECT_TRUE(db([](resmgr::PrototypeDatabase& locked) { return locked.dynamicArray(0) != nullptr; }));

    writeMaterial(4);
    m_log.clear();
    EXPECT_FALSE(request(kMaterial).found) << "not retried";
    EXPECT_TRUE(m_log.lines().empty()) << "the file is not looked at";
    const Answer loaded = request(kMaterial, true);
    ASSERT_TRUE(loaded.found);
    EXPECT_EQ(loaded.firstFloat, 4.0f);
}

TEST_F(MaterialPrototypes, EntriesOfAnotherTypeOrWithoutStateAreLeftAlone) {
    writeMaterial(1);
    db([&](resmgr::PrototypeDatabase& locked) {
        // Plants an entry that claims the material's id for type index 1. The type is compared
        // before the entry is used, so the request is refused although a valid material file lies
        // at the path.
        locked.insertDynamicPrototypeInfo<Tavi::SkeletonPrototype>(idOf(kMaterial), 0, PrototypeInfo::LOADED);
    });
    m_log.clear();
    EXPECT_FALSE(request(kMaterial, true).found);
    EXPECT_EQ(m_log.lines(), std::vector<std::string>{"ERROR: [Other] Invalid type for prototype materials/a.rqm: "
                                                      "MaterialPrototype expected, SkeletonPrototype found. No "
                                                      "operation is done.\n"});
    // The refused reload did not overwrite the other type's entry.
    EXPECT_EQ(infoOf(kMaterial).typeIndex(), 1u);

    db([&](resmgr::PrototypeDatabase& locked) {
        // Replaces the planted entry with one in state NONE. Neither a request nor a reload loads
        // over that state.
        locked.insertDynamicPrototypeInfo<MaterialPrototype>(idOf(kMaterial), -1, PrototypeInfo::NONE);
    });
    EXPECT_FALSE(request(kMaterial).found);
    EXPECT_FALSE(request(kMaterial, true).found);
}

// A record saved by one root comes back as a static record in the next. It answers until a dynamic
// entry for the same id exists, whether that entry is loaded or failed.
TEST_F(MaterialPrototypes, AStaticRecordIsHiddenOnceReloaded) {
    writeMaterial(1);
    ASSERT_TRUE(request(kMaterial).found);
    restartWithSavedDatabase();
    ASSERT_TRUE(ZQResource::borrow()->existInStaticDatabase(idOf(kMaterial)));
    // An absent array gives an empty optional, which keeps it apart from an array of zero records.
    const std::optional<uint32_t> staticCount = db([](resmgr::PrototypeDatabase& locked) -> std::optional<uint32_t> {
        const auto* array = locked.getStaticArray<MaterialPrototype>();
        return array != nullptr ? std::optional<uint32_t>(array->count()) : std::nullopt;
    });
    ASSERT_TRUE(staticCount.has_value());
    EXPECT_EQ(*staticCount, 1u);

    writeMaterial(2);
    // The file now says 2, but a static record answers without the file being read and without a
    // dynamic entry being made.
    const Answer stored = request(kMaterial);
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(stored.firstFloat, 1.0f) << "the static record";
    EXPECT_FALSE(ZQResource::borrow()->existInDynamicDatabase(idOf(kMaterial)));

    const Answer reloaded = request(kMaterial, true);
    ASSERT_TRUE(reloaded.found);
    EXPECT_NE(reloaded.address, stored.address);
    EXPECT_EQ(reloaded.firstFloat, 2.0f);
    EXPECT_EQ(request(kMaterial).address, reloaded.address) << "the dynamic entry hides the static one";

    // A reload whose file fails leaves the id failed although the static record exists.
    restartWithSavedDatabase();
    // With the file gone and its cached text dropped, the reload has nothing to read.
    std::filesystem::remove(m_dir.join(kMaterial));
    ZQResource::purgeAll();
    EXPECT_FALSE(request(kMaterial, true).found);
    // The FAILED dynamic entry also hides the static record from plain requests.
    EXPECT_FALSE(request(kMaterial).found);
    EXPECT_EQ(infoOf(kMaterial).state(), PrototypeInfo::FAILED);
}

TEST_F(MaterialPrototypes, AStaticEntryBeyondItsArrayIsRefused) {
    writeXml("materials/ghost.rqm", "<fx>shaders/a.fx</fx>");
    ZQResource::purgeAll();
    ASSERT_TRUE(request("materials/ghost.rqm").found);
    ASSERT_TRUE(ZQResource::borrow()->savePrototypeDatabase(""));
    // Rewrites the entries in the saved file to index 9 while it holds one material record, as a
    // damaged database might.
    m_dir.writeFile("content/assets.bin",
                    meshfold::testing::withEveryPrototypeEntryAt(m_dir.readFile("content/assets.bin"), 0, 9));
    // Ends and starts the root by hand: restartWithSavedDatabase would save again and overwrite
    // the altered file.
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    PrototypeLoaderTest::SetUp();
    m_log.clear();
    // The index is checked against the array's count before it is used. The request then fails
    // outright; it does not fall back to the .rqm file, which still exists.
    EXPECT_FALSE(request("materials/ghost.rqm").found);
    EXPECT_EQ(m_log.lines(), std::vector<std::string>{"ERROR: [Other] Prototype materials/ghost.rqm: index 9 beyond "
                                                      "the 1 static MaterialPrototype prototypes. No operation is "
                                                      "done.\n"});
}

} // namespace
