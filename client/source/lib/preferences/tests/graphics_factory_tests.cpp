// Graphics preference factories over a fake settings registry and a fake render device: option
// values from name maps, quality levels and their aliases, texture filtering and quality records,
// and the multisampling options a device keeps, including options that change under an active
// selection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "preferences/graphics/factory_multisample.hpp"
#include "preferences/graphics/factory_texture.hpp"
#include "preferences/scheme/storage_tinyxml2_item.hpp"
#include "testing/log_capture.hpp"
#include "testing/exit_beside_a_reader.hpp"

namespace {

using namespace preferences;
using preferences::graphics::GraphicsOption;
using preferences::graphics::GraphicsOptionList;
using preferences::graphics::GraphicsSetting;
using preferences::graphics::GraphicsSettingPtr;
namespace quality = preferences::graphics::quality;
namespace texture = preferences::factory::texture;
namespace multisample = preferences::factory::render::multisample;
using ari::MultisampleType;
using ari::SamplerFilterType;
using meshfold::testing::LogCapture;

// Exercises the graphics factories against in-memory settings, with no real device. The fixture
// installs a fake registry for the whole process, and add() fills it with settings whose options
// carry items of a scheme text. An apply call then writes values and support flags into those
// options, or replaces the list, and builds the texture records that the get calls read. Those
// records are shared state beyond the fixture, so the tests run apply before they read them. The
// last tests cover threads: rebuilding beside readers, taking the registry out during a lookup,
// and reading while the process exits.
class FakeSetting final : public GraphicsSetting {
public:
    explicit FakeSetting(std::string label) : m_label(std::move(label)) {}

    const std::string& label() const override { return m_label; }
    // The list is handed out for writing, so a factory can set option values in place and the
    // tests see them in m_options.
    GraphicsOptionList& options() override { return m_options; }
    int32_t activeOption() const override { return m_active; }
    // List and index are replaced together and the index is not checked, so -1 can be stored for
    // an empty list.
    void replaceOptions(const GraphicsOptionList& options, int32_t activeOption) override {
        m_options = options;
        m_active = activeOption;
    }

    std::string m_label;
    GraphicsOptionList m_options;
    int32_t m_active = 0;
};

// Looks labels up exactly, letter case included, and answers an empty pointer for an unknown one.
// Tests clear m_settings to act out a setting that is not there.
class FakeRegistry final : public preferences::graphics::GraphicsSettingRegistry {
public:
    GraphicsSettingPtr getFromLabel(std::string_view label) const override {
        const auto found = m_settings.find(std::string(label));
        return found != m_settings.end() ? GraphicsSettingPtr(found->second) : GraphicsSettingPtr();
    }

    std::map<std::string, SmartPointer<FakeSetting>> m_settings;
};

// Answers capability questions from its public fields, which a test sets before apply. A default
// one has DEPTH_INTZ but no multisample type at all.
class FakeDevice final : public preferences::graphics::RenderCapabilities {
public:
    ari::ResourceFormat adapterFormat() const override { return m_adapterFormat; }
    bool supportsTextureFormat(ari::ResourceFormat format, ari::BindType bindFlags) const override {
        return m_depthIntz && format == ari::ResourceFormat::DEPTH_INTZ && bindFlags == ari::BindType::DEPTH_STENCIL;
    }
    bool supportsMultisamplingType(ari::ResourceFormat format, MultisampleType type,
                                   bool exclusiveFullscreen) const override {
        // These expectations test the caller: each multisampling question has to be about the
        // adapter's own format and exclusive fullscreen, or the running test fails.
        EXPECT_EQ(format, m_adapterFormat);
        EXPECT_TRUE(exclusiveFullscreen);
        return m_multisampleTypes.count(static_cast<uint32_t>(type)) != 0;
    }

    ari::ResourceFormat m_adapterFormat = static_cast<ari::ResourceFormat>(21);
    bool m_depthIntz = true;
    std::set<uint32_t> m_multisampleTypes;
};

// Settings registered in a fake registry that the factories use while the fixture lives. Options
// get their scheme items from the top-level items of a scheme text, by option label.
class GraphicsFactories : public ::testing::Test {
protected:
    void SetUp() override { (void)preferences::graphics::setGraphicsSettingRegistry(&m_registry); }
    // The registry is installed as a plain pointer to a member of the fixture, so it has to be
    // taken out before the fixture is destroyed.
    void TearDown() override { (void)preferences::graphics::setGraphicsSettingRegistry(nullptr); }

    // Adding a label again replaces the earlier setting, which lets a loop start each case afresh.
    // The map keeps the setting alive, so the returned reference is good until the label is
    // replaced or the map is cleared.
    FakeSetting& add(const std::string& label, const std::vector<std::string>& optionLabels, int32_t active = 0,
                     std::string_view scheme = "<s/>") {
        const auto items = storage::tinyxml2::loadSchemeFromText({}, scheme);
        EXPECT_TRUE(items.has_value());
        SmartPointer<FakeSetting> setting(new FakeSetting(label));
        for (const std::string& optionLabel : optionLabels) {
            GraphicsOption option;
            option.m_label = optionLabel;
            // An option whose label names no item of the scheme stays without one; several tests
            // rely on that to reach the fallback values.
            option.m_item = items ? findItemByPath(*items, optionLabel) : nullptr;
            setting->m_options.push_back(option);
        }
        setting->m_active = active;
        m_registry.m_settings[label] = setting;
        return *setting;
    }

    static std::vector<std::string> labels(const FakeSetting& setting) {
        std::vector<std::string> result;
        for (const GraphicsOption& option : setting.m_options)
            result.push_back(option.m_label);
        return result;
    }

    static std::vector<int32_t> values(const FakeSetting& setting) {
        std::vector<int32_t> result;
        for (const GraphicsOption& option : setting.m_options)
            result.push_back(option.m_value);
        return result;
    }

    FakeRegistry m_registry;
};

// ---- settings and quality levels ----------------------------------------------------------------

TEST_F(GraphicsFactories, SettingsAreFoundByLabelAndGetTheirOptionValuesFromANameMap) {
    // "other" is not in the name map, so it takes the default given to get, here -5.
    FakeSetting& setting = add("SHADOWS", {"ON", "OFF", "other"});
    const std::unordered_map<std::string, int32_t> names = {{"ON", 1}, {"OFF", 0}};
    EXPECT_EQ(factory::graphics::setting::get("SHADOWS", names, -5).get(), &setting);
    EXPECT_EQ(values(setting), (std::vector<int32_t>{1, 0, -5}));

    // The capture starts after the successful lookup, so the three lines expected below belong to
    // the three failing ones: wrong letter case, an unknown label, and no registry at all.
    const LogCapture log;
    EXPECT_FALSE(factory::graphics::setting::get("shadows"));
    EXPECT_FALSE(factory::graphics::setting::get("MISSING", names, 0));
    (void)preferences::graphics::setGraphicsSettingRegistry(nullptr);
    EXPECT_FALSE(factory::graphics::setting::get("SHADOWS"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WARNING: [Other] The 'shadows' label not found in GraphicsSetting\n",
                               "WARNING: [Other] The 'MISSING' label not found in GraphicsSetting\n",
                               "WARNING: [Other] The 'SHADOWS' label not found in GraphicsSetting\n",
                           }));
}

TEST_F(GraphicsFactories, QualityLevelsTheirNamesAndAliases) {
    FakeSetting& setting = add("LOD", {"MAXIMUM", "VERY HIGH", "VERY_HIGH", "medium", "USER", "MIN"});
    EXPECT_EQ(quality::apply("LOD").get(), &setting);
    // "MAXIMUM" is an alias of level 0, and both spellings of VERY HIGH give 1. "medium" fails on
    // its letter case and becomes OFF, 7, while "USER" is an alias of CUSTOM, 8.
    EXPECT_EQ(values(setting), (std::vector<int32_t>{0, 1, 1, 7, 8, 6})) << "a label that is no preset name is OFF";

    const std::vector<std::pair<quality::Level, const char*>> names = {
        {quality::MAX, "MAX"},       {quality::VERY_HIGH, "VERY_HIGH"},
        {quality::HIGH, "HIGH"},     {quality::MEDIUM, "MEDIUM"},
        {quality::LOW, "LOW"},       {quality::VERY_LOW, "VERY_LOW"},
        {quality::MIN, "MIN"},       {quality::OFF, "OFF"},
        {quality::CUSTOM, "CUSTOM"},
    };
    for (const auto& [level, name] : names) {
        EXPECT_STREQ(quality::toString(level), name);
        EXPECT_EQ(quality::fromString(name), level);
    }
    EXPECT_STREQ(quality::toString(quality::UNKNOWN), "UNKNOWN");
    EXPECT_STREQ(quality::toString(static_cast<quality::Level>(-1)), "UNKNOWN");
    EXPECT_EQ(quality::fromString("very_high"), quality::UNKNOWN);
    // The trailing blank is part of the name and is not trimmed, so the lookup fails.
    EXPECT_EQ(quality::fromString("VERY HIGH "), quality::UNKNOWN);
    EXPECT_EQ(quality::presetNames().size(), 16u);

    // getAliases appends: "kept" stays in front, each call adds its names behind the earlier ones,
    // and UNKNOWN adds nothing.
    std::vector<std::string> aliases = {"kept"};
    quality::getAliases(quality::VERY_HIGH, aliases);
    quality::getAliases(quality::CUSTOM, aliases);
    quality::getAliases(quality::UNKNOWN, aliases);
    EXPECT_EQ(aliases, (std::vector<std::string>{"kept", "VERY_HIGH", "VERY HIGH", "VERYHIGH", "USER", "CUSTOM"}));
}

// ---- texture filtering --------------------------------------------------------------------------

constexpr const char* kFilteringScheme = R"(<s>
  <LOW/>
  <HIGH><filtering><mip>LINEAR</mip><minMag>POINT</minMag><maxAnisotropy>8</maxAnisotropy></filtering></HIGH>
  <ULTRA><filtering><mip>ANISOTROPIC</mip><minMag>ANISOTROPIC</minMag><maxAnisotropy>16</maxAnisotropy></filtering></ULTRA>
  <ODD><filtering><mip>BILINEAR</mip></filtering></ODD>
</s>)";

// The checks are non-fatal, so one wrong field does not hide the other two.
void expectFiltering(const texture::FilteringParams& params, SamplerFilterType mip, SamplerFilterType minMag,
                     int32_t maxAnisotropy) {
    EXPECT_EQ(params.mip, mip);
    EXPECT_EQ(params.minMag, minMag);
    EXPECT_EQ(params.maxAnisotropy, maxAnisotropy);
}

TEST_F(GraphicsFactories, FilteringRecordsAndTheOptionsTheDeviceServes) {
    // The five options cover an empty item, a full record, one that needs 16, an unknown filter
    // name and no item. HIGH, at index 1, is active.
    FakeSetting& setting = add("TEXTURE_FILTERING", {"LOW", "HIGH", "ULTRA", "ODD", "NO_ITEM"}, 1, kFilteringScheme);
    const LogCapture log;
    // The argument is the highest anisotropy the device serves. ULTRA asks for 16 against a limit
    // of 8, so it is the one option marked as unsupported.
    EXPECT_EQ(texture::filtering::apply(8).get(), &setting);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"ERROR: [Other] The 'BILINEAR' enum index of 'mip' setting not found\n"}));
    // An unsupported option is flagged rather than removed, so option indices still match record
    // indices.
    EXPECT_EQ(labels(setting), (std::vector<std::string>{"LOW", "HIGH", "ULTRA", "ODD", "NO_ITEM"})) << "options stay";
    std::vector<bool> supported;
    for (const GraphicsOption& option : setting.m_options)
        supported.push_back(option.m_supported);
    EXPECT_EQ(supported, (std::vector<bool>{true, true, false, true, true}));

    expectFiltering(texture::filtering::get(0), SamplerFilterType::NONE, SamplerFilterType::NONE, 1);
    // The record of an unsupported option keeps its own 16; it is not cut down to the limit of 8.
    expectFiltering(texture::filtering::get(2), SamplerFilterType::ANISOTROPIC, SamplerFilterType::ANISOTROPIC, 16);
    expectFiltering(texture::filtering::get(3), SamplerFilterType::NONE, SamplerFilterType::NONE, 1);
    expectFiltering(texture::filtering::get(4), SamplerFilterType::NONE, SamplerFilterType::NONE, 1);
    expectFiltering(texture::filtering::getSelected(), SamplerFilterType::LINEAR, SamplerFilterType::POINT, 8);
    // The active index is read at the call, so a new selection takes effect without another apply.
    setting.m_active = 2;
    expectFiltering(texture::filtering::getSelected(), SamplerFilterType::ANISOTROPIC, SamplerFilterType::ANISOTROPIC,
                    16);
    // Each apply sets the flag anew, so a higher limit brings ULTRA back.
    EXPECT_TRUE(texture::filtering::apply(16));
    EXPECT_TRUE(setting.m_options[2].m_supported);
}

TEST_F(GraphicsFactories, FilteringIndicesWithoutARecordGiveTheFallback) {
    FakeSetting& setting = add("TEXTURE_FILTERING", {"HIGH", "ULTRA"}, 1, kFilteringScheme);
    ASSERT_TRUE(texture::filtering::apply(16));
    // Two options give records 0 and 1, so 2 is the first index past the end.
    for (const int32_t index : {-1, 2, 1000})
        expectFiltering(texture::filtering::get(index), SamplerFilterType::NONE, SamplerFilterType::NONE, 1);

    // The options change under the selection: the active index now lies past the records.
    setting.m_options.pop_back();
    // One record is left after ULTRA goes, but the active index is still 1. getSelected has to
    // check that index against the records, not trust the setting.
    ASSERT_TRUE(texture::filtering::apply(16));
    expectFiltering(texture::filtering::getSelected(), SamplerFilterType::NONE, SamplerFilterType::NONE, 1);
    setting.m_active = -1;
    expectFiltering(texture::filtering::getSelected(), SamplerFilterType::NONE, SamplerFilterType::NONE, 1);

    m_registry.m_settings.clear();
    const LogCapture log;
    EXPECT_FALSE(texture::filtering::apply(16));
    // A missing setting leaves no records.
    expectFiltering(texture::filtering::get(0), SamplerFilterType::NONE, SamplerFilterType::NONE, 1);
    expectFiltering(texture::filtering::getSelected(), SamplerFilterType::NONE, SamplerFilterType::NONE, 1);
    // Two warnings fit the two calls that need the setting itself, apply and getSelected; get
    // works from an index alone.
    EXPECT_EQ(log.lines().size(), 2u);
}

// ---- texture quality ----------------------------------------------------------------------------

constexpr const char* kQualityScheme = R"(<s>
  <LOW><streaming><fxBudgetMB>512</fxBudgetMB><geometryBudgetMB>256</geometryBudgetMB>
    <disregardQuality>0.25</disregardQuality><mipsSkip type="VectorInteger">2 1 1 0</mipsSkip></streaming></LOW>
  <VERY_HIGH><streaming><fxBudgetMB>4096</fxBudgetMB></streaming></VERY_HIGH>
  <HIGH><streaming><fxBudgetMB>2048</fxBudgetMB></streaming></HIGH>
</s>)";

// The 64-bit type matters: 4096 * kMB is 4294967296, which does not fit in 32 bits.
constexpr int64_t kMB = int64_t(1) << 20;

TEST_F(GraphicsFactories, QualityRecordsComeFromTheStreamingDefaults) {
    const auto items = storage::tinyxml2::loadSchemeFromText({}, kQualityScheme);
    ASSERT_TRUE(items);
    const texture::QualityParams low = texture::quality::generate(findItemByPath(*items, "LOW"));
    // The scheme gives megabytes and the record holds bytes: 512 * 1048576 = 536870912. The
    // literal checks the conversion without using kMB.
    EXPECT_EQ(low.fxBudget, 536870912);
    EXPECT_EQ(low.geometryBudget, 256 * kMB);
    EXPECT_EQ(low.disregardQuality, 0.25f);
    // The type attribute in the scheme makes "2 1 1 0" a list of integers; the untyped case below
    // shows what happens without it.
    EXPECT_EQ(low.mipsSkip, (std::vector<int32_t>{2, 1, 1, 0}));

    // The HIGH item sets only the effects budget and the null item sets nothing, so together they
    // show that fallbacks fill in field by field: 1024 MB, 2048 MB, 1.0 and four zeros.
    for (const SchemeItemPtr& item : {findItemByPath(*items, "HIGH"), SchemeItemPtr()}) {
        const texture::QualityParams params = texture::quality::generate(item);
        EXPECT_EQ(params.fxBudget, item ? 2048 * kMB : 1073741824);
        // This is one more than the largest signed 32-bit number, so the budget has to be held in
        // a wider type.
        EXPECT_EQ(params.geometryBudget, 2147483648);
        EXPECT_EQ(params.disregardQuality, 1.0f);
        EXPECT_EQ(params.mipsSkip, (std::vector<int32_t>{0, 0, 0, 0}));
    }

    // Several untyped numbers are a text, not a list of mips: logged, and the default list is used.
    const auto untyped = storage::tinyxml2::loadSchemeFromText(
        {}, "<s><q><streaming><mipsSkip>1 2</mipsSkip><disregardQuality>half</disregardQuality></streaming></q></s>");
    ASSERT_TRUE(untyped);
    const LogCapture log;
    const texture::QualityParams params = texture::quality::generate(findItemByPath(*untyped, "q"));
    EXPECT_EQ(params.mipsSkip, (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(params.disregardQuality, 1.0f);
    // One line for each of the two values that cannot be read: the untyped list and the word
    // "half".
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(GraphicsFactories, QualityRecordsByIndexAndByLevel) {
    // The first two labels are spellings of the same level, but only the second has an item in the
    // scheme. That makes it visible which of the two a lookup by level picks.
    FakeSetting& setting =
        add("TEXTURE_QUALITY", {"VERY HIGH", "VERY_HIGH", "HIGH", "LOW", "SOMETHING"}, 2, kQualityScheme);
    EXPECT_EQ(texture::quality::apply().get(), &setting);
    EXPECT_EQ(values(setting), (std::vector<int32_t>{1, 1, 2, 4, 7}));

    // "VERY HIGH" has no scheme item: its record holds the fallbacks.
    EXPECT_EQ(texture::quality::get(quality::VERY_HIGH).fxBudget, 1024 * kMB) << "the first option of the level";
    // The second option of the level can be reached by index only, and its 4096 MB proves that it
    // kept a record of its own.
    EXPECT_EQ(texture::quality::getByIndex(1).fxBudget, 4096 * kMB);
    EXPECT_EQ(texture::quality::get(quality::LOW).fxBudget, 512 * kMB);
    EXPECT_EQ(texture::quality::getSelected().fxBudget, 2048 * kMB);
    // The first record happens to hold the fallback budget here, so 1024 MB alone does not tell
    // the two apart. QualityLevelsFollowOptionsThatChange repeats this with a first record of 2048
    // MB.
    EXPECT_EQ(texture::quality::get(quality::MIN).fxBudget, 1024 * kMB) << "a level no option has: the first record";
    setting.m_active = 3;
    EXPECT_EQ(texture::quality::getSelected().fxBudget, 512 * kMB);
    // Five options give records 0 to 4, so 5 is the first index past the end. Unlike an unused
    // level, a bad index gives the fallback and not the first record.
    for (const int32_t index : {-1, 5})
        EXPECT_EQ(texture::quality::getByIndex(index).mipsSkip, (std::vector<int32_t>{0, 0, 0, 0}));
}

// A rebuild of the records (a device made again, on its own thread) goes on beside readers on other
// threads: each reader copies a whole record, never one a rebuild clears under it.
TEST_F(GraphicsFactories, RecordsReadBesideTheirRebuildAreWhole) {
    add("TEXTURE_QUALITY", {"LOW", "HIGH"}, 1, kQualityScheme);
    add("TEXTURE_FILTERING", {"LOW", "HIGH"}, 1, kFilteringScheme);
    // Both sets of records are built once before the thread starts, so even a read that comes
    // before the first rebuild finds the expected values.
    ASSERT_TRUE(texture::quality::apply());
    ASSERT_TRUE(texture::filtering::apply(16));
    std::atomic<bool> rebuilding{true};
    std::thread rebuilder([&rebuilding] {
        for (int i = 0; i < 300; ++i) {
            static_cast<void>(texture::quality::apply());
            static_cast<void>(texture::filtering::apply(16));
        }
        // Cleared after the last rebuild, this flag ends the reading loop, so the reads overlap
        // the rebuilds for as long as these run.
        rebuilding = false;
    });
    int wrong = 0;
    while (rebuilding.load()) {
        // The results are kept as copies, so the comparison below works on records that no later
        // rebuild can touch.
        const texture::QualityParams low = texture::quality::getByIndex(0);
        const texture::QualityParams high = texture::quality::get(quality::HIGH);
        const texture::FilteringParams filtering = texture::filtering::get(1);
        // Every rebuild makes the same records, so any other value means a torn or cleared one.
        // Mismatches are counted and checked once after the join, which gives one failure instead
        // of one for each turn of the loop.
        wrong += low.mipsSkip != std::vector<int32_t>{2, 1, 1, 0} || high.fxBudget != 2048 * kMB ||
                 filtering.maxAnisotropy != 8;
    }
    rebuilder.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(GraphicsFactories, QualityLevelsFollowOptionsThatChange) {
    FakeSetting& setting = add("TEXTURE_QUALITY", {"HIGH", "LOW", "VERY_HIGH"}, 2, kQualityScheme);
    ASSERT_TRUE(texture::quality::apply());
    EXPECT_EQ(texture::quality::get(quality::VERY_HIGH).fxBudget, 4096 * kMB);
    // No option has the level MIN, so the first record answers, here HIGH with 2048 MB, which
    // differs from the fallback of 1024 MB.
    EXPECT_EQ(texture::quality::get(quality::MIN).fxBudget, 2048 * kMB);

    // Fewer options, in another order, under the same active index: no level keeps pointing at an
    // option that moved or left, and the selection past the end gives the fallback record.
    setting.m_options.erase(setting.m_options.begin() + 2);
    // The list is now LOW, HIGH while the active index is still 2. A stale map from level to index
    // would give LOW the record of HIGH, and the reverse.
    std::swap(setting.m_options[0], setting.m_options[1]);
    ASSERT_TRUE(texture::quality::apply());
    EXPECT_EQ(texture::quality::get(quality::HIGH).fxBudget, 2048 * kMB);
    EXPECT_EQ(texture::quality::get(quality::LOW).fxBudget, 512 * kMB);
    EXPECT_EQ(texture::quality::get(quality::VERY_HIGH).fxBudget, 512 * kMB) << "no longer an option: the first";
    // Index 2 is past the two records, so this is the fallback budget and not the 512 MB of the
    // first record.
    EXPECT_EQ(texture::quality::getSelected().fxBudget, 1024 * kMB);

    m_registry.m_settings.clear();
    const LogCapture log;
    EXPECT_FALSE(texture::quality::apply());
    // With the records cleared there is no first record to fall back on either, so a lookup by
    // level ends at the defaults.
    EXPECT_EQ(texture::quality::get(quality::HIGH).fxBudget, 1024 * kMB) << "no records without the setting";
    EXPECT_EQ(texture::quality::getSelected().geometryBudget, 2048 * kMB);
    EXPECT_EQ(log.lines().size(), 2u);
}

// ---- multisampling ------------------------------------------------------------------------------

TEST_F(GraphicsFactories, MultisampleTypeNames) {
    const auto& names = multisample::multisampleTypeNames();
    EXPECT_EQ(names.size(), 21u);
    const std::vector<std::pair<const char*, uint32_t>> expected = {
        {"OFF", 0},         {"SAMPLES_2", 2},    {"SAMPLES_9", 9},    {"SAMPLES_16", 16},   {"SAMPLES_32", 32},
        {"CSAA_8X", 0x408}, {"CSAA_8XQ", 0x808}, {"CSAA_16X", 0x410}, {"CSAA_16XQ", 0x810},
    };
    for (const auto& [name, type] : expected)
        EXPECT_EQ(static_cast<uint32_t>(names.at(name)), type) << name;
    // A single sample has no name of its own; it is what OFF stands for, as the count of 1 for
    // type 0 below shows.
    EXPECT_EQ(names.count("SAMPLES_1"), 0u);

    // Type 0 still means one sample for each pixel. The CSAA type 0x408 also counts as 1, so the
    // count cannot be taken from the number in a type's name.
    const std::vector<std::pair<uint32_t, uint32_t>> counts = {{0, 1}, {2, 2}, {4, 4}, {8, 8}, {16, 16}, {0x408, 1}};
    for (const auto& [type, count] : counts)
        EXPECT_EQ(multisample::getSampleCount(static_cast<MultisampleType>(type)), count) << type;
}

TEST_F(GraphicsFactories, ADeviceWithoutFourSamplesKeepsTheOtherOptionsAndTheActiveOne) {
    FakeSetting& setting = add("MSAA_MODE", {"OFF", "SAMPLES_2", "SAMPLES_4", "SAMPLES_8"}, 3);
    FakeDevice device;
    // Only 2 and 8 are listed, as OFF is kept without the device having to support type 0.
    device.m_multisampleTypes = {2, 8};
    EXPECT_EQ(multisample::apply(device).get(), &setting);
    EXPECT_EQ(labels(setting), (std::vector<std::string>{"OFF", "SAMPLES_2", "SAMPLES_8"}));
    EXPECT_EQ(values(setting), (std::vector<int32_t>{0, 2, 8}));
    // SAMPLES_8 was at index 3 and moves to 2 once SAMPLES_4 before it is removed. The index has
    // to follow the option, or it would point past the end.
    EXPECT_EQ(setting.m_active, 2);
}

TEST_F(GraphicsFactories, TheDeviceKeepsTheMultisampleTypesItSupports) {
    // One row for each outcome of the filtering: what the device supports and which option is
    // active, then the options that stay, the new active index and whether a warning is logged.
    struct Case {
        const char* what;
        bool depthIntz;
        std::set<uint32_t> supported;
        int32_t active;
        std::vector<std::string> keptLabels;
        std::vector<int32_t> keptValues;
        int32_t newActive;
        bool warned;
    };
    // "FANCY" is no multisample name, so it gets value 0 and is kept like OFF whatever the device
    // supports.
    const std::vector<std::string> options = {"OFF", "SAMPLES_2", "SAMPLES_4", "SAMPLES_8", "FANCY", "CSAA_8X"};
    // When the active option goes, the nearest kept one before it is selected: with SAMPLES_4 at
    // index 2 removed, SAMPLES_2 at 1 takes over. If the active option stays, only its index
    // changes: FANCY moves from 4 to 1 when the types between it and OFF go. An index of -1
    // becomes 0.
    const std::vector<Case> cases = {
        {"no 4 samples, the active one kept",
         true,
         {2, 8, 0x408},
         3,
         {"OFF", "SAMPLES_2", "SAMPLES_8", "FANCY", "CSAA_8X"},
         {0, 2, 8, 0, 0x408},
         2,
         false},
        {"everything", true, {2, 4, 8, 0x408}, 5, options, {0, 2, 4, 8, 0, 0x408}, 5, false},
        {"no DEPTH_INTZ: only types 0 stay", false, {2, 4, 8, 0x408}, 4, {"OFF", "FANCY"}, {0, 0}, 1, false},
        {"the active one dropped: the one before it",
         true,
         {2, 8},
         2,
         {"OFF", "SAMPLES_2", "SAMPLES_8", "FANCY"},
         {0, 2, 8, 0},
         1,
         true},
        {"the active one dropped with only OFF before it", true, {}, 3, {"OFF", "FANCY"}, {0, 0}, 0, true},
        {"an active index naming no option", true, {8}, -1, {"OFF", "SAMPLES_8", "FANCY"}, {0, 8, 0}, 0, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // apply shortens the option list in place, so each case adds the setting again with the
        // full list.
        FakeSetting& setting = add("MSAA_MODE", options, test.active);
        FakeDevice device;
        device.m_depthIntz = test.depthIntz;
        device.m_multisampleTypes = test.supported;
        const LogCapture log;
        EXPECT_EQ(multisample::apply(device).get(), &setting);
        EXPECT_EQ(labels(setting), test.keptLabels);
        EXPECT_EQ(values(setting), test.keptValues);
        EXPECT_EQ(setting.m_active, test.newActive);
        // A warning is due only when the selection itself is lost. Removing other options, or
        // correcting an index that named none, is silent.
        EXPECT_EQ(log.lines().size(), test.warned ? 1u : 0u) << log.text();
    }

    // The active option is the first and has nothing before it, so the first option that stays is
    // taken instead. The index is 0 before and after, but it names OFF afterwards, which is why
    // the log text is checked too.
    FakeSetting& setting = add("MSAA_MODE", {"SAMPLES_4", "OFF"}, 0);
    const LogCapture log;
    multisample::apply(FakeDevice());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING: [Other] The 'SAMPLES_4' option of the 'MSAA_MODE' "
                                                     "setting is not supported; 'OFF' is selected instead\n"}));
    EXPECT_EQ(setting.m_active, 0);

    m_registry.m_settings.clear();
    EXPECT_FALSE(multisample::apply(FakeDevice()));
}

TEST_F(GraphicsFactories, ASettingWhoseOptionsAllGoKeepsNone) {
    FakeSetting& setting = add("MSAA_MODE", {"SAMPLES_2", "SAMPLES_4"}, 1);
    FakeDevice device;
    // Without DEPTH_INTZ only options of value 0 stay, and this setting has none. apply still
    // returns the setting, so success does not mean that an option is selected.
    device.m_depthIntz = false;
    EXPECT_TRUE(multisample::apply(device));
    EXPECT_TRUE(setting.m_options.empty());
    EXPECT_EQ(setting.m_active, -1) << "no option is left to select";
}

// Spins (yielding) until `done` answers true or ten seconds have passed; whether it did.
template <typename Done>
bool within10s(Done done) {
    // A steady clock keeps the limit right if the system time is changed during the wait. The
    // limit turns a deadlock into a failed expectation instead of a hanging test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A lookup under way on another thread while the registry is taken out and ended: the end waits
// for that lookup, which reads the registry whole to its last step; a lookup once it is taken out
// finds none, and the registry taken out is handed back for the caller to end.
TEST(GraphicsSettingRegistryEnd, TheEndWaitsForALookupOnAnotherThreadAndLaterLookupsFindNone) {
    // The three flags fix the order of the threads: entered says the lookup is inside the
    // registry, leave lets it go on, and ended says the registry has been destroyed.
    struct Signals {
        std::atomic<bool> entered{false};
        std::atomic<bool> leave{false};
        std::atomic<bool> ended{false};
    } signals;
    class Blocking final : public preferences::graphics::GraphicsSettingRegistry {
    public:
        explicit Blocking(Signals& signals) : signals_(signals), setting_(new FakeSetting("SHADOWS")) {}
        GraphicsSettingPtr getFromLabel(std::string_view label) const override {
            signals_.entered.store(true);
            EXPECT_TRUE(within10s([this] { return signals_.leave.load(); }));
            // Still whole: its end has not run.
            EXPECT_FALSE(signals_.ended.load());
            // The member is read after the wait on purpose: had the registry been destroyed
            // meanwhile, this step would touch freed memory.
            return label == setting_->label() ? GraphicsSettingPtr(setting_) : GraphicsSettingPtr();
        }

    private:
        Signals& signals_;
        SmartPointer<FakeSetting> setting_;
    };
    auto registry = std::make_unique<Blocking>(signals);
    // Kept for the comparison at the end, when the registry is already destroyed; from then on
    // only the address is used.
    const preferences::graphics::GraphicsSettingRegistry* const installed = registry.get();
    (void)preferences::graphics::setGraphicsSettingRegistry(installed);

    GraphicsSettingPtr found;
    std::thread reader([&found] { found = factory::graphics::setting::get("SHADOWS"); });
    // The ending thread may start only once the lookup is inside the registry; otherwise the
    // lookup could come too late and find none.
    ASSERT_TRUE(within10s([&signals] { return signals.entered.load(); }));
    const preferences::graphics::GraphicsSettingRegistry* takenOut = nullptr;
    std::thread ender([&] {
        // This call has to block until the lookup has returned, because the next line destroys the
        // registry that the lookup is reading.
        takenOut = preferences::graphics::setGraphicsSettingRegistry(nullptr);
        registry.reset();
        signals.ended.store(true);
    });
    // Once a lookup finds none the end has taken the registry out; it ends it only after the
    // lookup under way has returned.
    EXPECT_TRUE(within10s([] { return !preferences::graphics::graphicsSettingRegistry(); }));
    // The lookup is still held by leave, so the other thread must be waiting inside
    // setGraphicsSettingRegistry and cannot have reached the reset.
    EXPECT_FALSE(signals.ended.load());
    // The lookup has to be released before the joins, or both threads would stay blocked until its
    // ten-second limit runs out.
    signals.leave.store(true);
    reader.join();
    ender.join();
    // The setting outlives the registry that gave it, since the returned pointer holds its own
    // share. Reading found needs no lock after the join.
    EXPECT_TRUE(found);
    EXPECT_EQ(takenOut, installed);
    EXPECT_TRUE(signals.ended.load());
    const LogCapture log;
    EXPECT_FALSE(factory::graphics::setting::get("SHADOWS"));
}

} // namespace

// The texture records are handed out by reference on any thread, also to one the exit does not
// join (a tool reading the quality in use): they outlive the exit's static destructors. The child
// exits while a detached reader goes on; a record destroyed under it is a use after free, which
// ends the child otherwise.
using GraphicsFactoriesDeathTest = GraphicsFactories;
TEST_F(GraphicsFactoriesDeathTest, TextureRecordsOutliveTheExitForAThreadItDoesNotJoin) {
    add("TEXTURE_FILTERING", {"LOW", "HIGH"}, 1, kFilteringScheme);
    // No scheme is given, so the three quality records consist of the fallback values, including
    // the default mip list.
    add("TEXTURE_QUALITY", {"HIGH", "MEDIUM", "LOW"}, 1);
    meshfold::testing::expectExitBesideAReader(
        {"the texture records", meshfold::testing::TheExitRunsOn::THE_MAIN_THREAD,
         [] {
             (void)texture::filtering::apply(16);
             (void)texture::quality::apply();
         },
         [] {
             long sum = 0;
             // Index 2 has a quality record but no filtering record, and 7 has neither, so the
             // loop reads stored records as well as fallbacks.
             for (const int32_t index : {0, 1, 2, 7}) {
                 const texture::QualityParams& quality = texture::quality::getByIndex(index);
                 for (const int32_t skip : quality.mipsSkip)
                     sum += skip;
                 sum += static_cast<long>(quality.fxBudget) + texture::filtering::get(index).maxAnisotropy;
             }
             sum += static_cast<long>(texture::quality::get(preferences::graphics::quality::LOW).fxBudget);
             sum += static_cast<long>(texture::quality::getSelected().fxBudget);
             sum += texture::filtering::getSelected().maxAnisotropy;
             // Returning the sum makes use of every value read. It is not zero, because each
             // quality record has a budget of 1024 MB.
             return sum != 0;
         }});
}

// A quality record made on a thread the exit does not join (a settings reader, a tool) copies the
// defaults of an item without values: they outlive the exit's static destructors. A default
// destroyed under it is a use after free, which ends the child otherwise.
TEST(GraphicsFactoriesExitDeathTest, QualityDefaultsOutliveTheExitForAThreadItDoesNotJoin) {
    // No preparation is passed, so the reader itself is the first here to ask for the defaults.
    meshfold::testing::expectExitBesideAReader(
        {"the quality defaults", meshfold::testing::TheExitRunsOn::THE_MAIN_THREAD, nullptr, [] {
             const texture::QualityParams quality = texture::quality::generate(preferences::SchemeItemPtr());
             long sum = 0;
             for (const int32_t skip : quality.mipsSkip)
                 sum += skip + 1;
             // Four default mips of 0, each counted as 0 + 1, add up to 4. The added 1 makes an
             // empty list show, as its sum would be 0.
             return sum == 4;
         }});
}
