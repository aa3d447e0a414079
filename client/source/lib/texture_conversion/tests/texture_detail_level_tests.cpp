// Texture detail levels: rule sections read into levels (defaults for what a section lacks, format
// names), rule sets named relative to the resource root or absolutely, the cache by exact path
// text, and a configuration that names no rule set.
#include "texture_conversion/texture_detail_level_manager.hpp"

#include "resmgr/auto_config.hpp"
#include "resmgr/zqresource.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using meshfold::testing::LogCapture;
using Tavi::TextureDetailLevel;
using Tavi::TextureDetailLevelManager;

// Each rule sets just some of the elements, so a test can tell a value read from the section from
// a default. The odd, unknown, lodneg and lod4 rules carry values that must not reach the level.
const char* const kRules = "<root>"
                           "<rule><pattern>maps/mips/.*</pattern><mipCount>5</mipCount></rule>"
                           "<rule><pattern>maps/bc7/.*</pattern><format>BC7_UNORM</format><lodMode>1</lodMode>"
                           "<streamingStrategy>2</streamingStrategy><alphaCoverage>0.5</alphaCoverage>"
                           "<noResize>true</noResize></rule>"
                           "<rule><pattern>maps/odd/.*</pattern><format>NOT_A_FORMAT</format></rule>"
                           "<rule><pattern>maps/unknown/.*</pattern><format>UNKNOWN</format></rule>"
                           "<rule><pattern>maps/lod3/.*</pattern><lodMode>3</lodMode></rule>"
                           "<rule><pattern>maps/lodneg/.*</pattern><lodMode>-1</lodMode><mipCount>2</mipCount></rule>"
                           "<rule><pattern>maps/lod4/.*</pattern><lodMode>4</lodMode></rule>"
                           "</root>";

// Gives each test its own resource root holding system/levels.xml, and undoes the two pieces of
// global state involved: the resource system and the configured rule set name.
class TextureDetailLevelTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_.makeDir("system");
        dir_.writeFile("system/levels.xml", kRules);
        // The temporary directory becomes the resource root, which is why the tests can name the
        // rule set as "system/levels.xml". The file is written first so that it is there when the
        // root is opened.
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir_.path()}));
    }
    void TearDown() override {
        // The configured name is global. Left set by TheConfiguredNameIsLoaded, it would make the
        // test for an empty configuration load a rule set instead of warning.
        s_textureDetailLevels.value().clear();
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }

    meshfold::testing::TempDir dir_;
};

// Compares all six properties, so a rule that disturbs a property it does not mention fails too.
// Callers write the defaults out: A8R8G8B8, 0, 0, 0, -1.0f and false.
void expectDefaultsBut(const TextureDetailLevel& level, ari::ResourceFormat format, int32_t lodMode, int32_t strategy,
                       int32_t mipCount, float alphaCoverage, bool noResize) {
    EXPECT_EQ(level.format(), format);
    EXPECT_EQ(level.lodMode(), lodMode);
    EXPECT_EQ(level.streamingStrategy(), strategy);
    EXPECT_EQ(level.mipCount(), mipCount);
    EXPECT_EQ(level.alphaCoverage(), alphaCoverage);
    EXPECT_EQ(level.noResize(), noResize);
}

TEST_F(TextureDetailLevelTest, RuleSectionsGiveTheLevelOfEachPath) {
    TextureDetailLevelManager manager;
    manager.init("system/levels.xml");
    const auto A8R8G8B8 = ari::ResourceFormat::A8R8G8B8;
    expectDefaultsBut(*manager.detailLevel("maps/mips/rock.dds"), A8R8G8B8, 0, 0, 5, -1.0f, false);
    expectDefaultsBut(*manager.detailLevel("maps/bc7/rock.dds"), ari::ResourceFormat::BC7_UNORM, 1, 2, 0, 0.5f, true);
    // A format name that is not known and the name UNKNOWN both leave the level at A8R8G8B8, the
    // same result as for a path that matches no rule.
    expectDefaultsBut(*manager.detailLevel("maps/odd/rock.dds"), A8R8G8B8, 0, 0, 0, -1.0f, false);
    expectDefaultsBut(*manager.detailLevel("maps/unknown/rock.dds"), A8R8G8B8, 0, 0, 0, -1.0f, false);
    expectDefaultsBut(*manager.detailLevel("other/rock.dds"), A8R8G8B8, 0, 0, 0, -1.0f, false);
}

TEST_F(TextureDetailLevelTest, ALodModeThatNamesNoModeIsRefusedWithAnError) {
    TextureDetailLevelManager manager;
    manager.init("system/levels.xml");
    struct Case {
        const char* path;
        int32_t lodMode;
        const char* log;
    };
    // The modes run from 0 to 3, so 3 is the last accepted value, while -1 and 4 lie just outside
    // on either side and fall back to 0.
    const Case cases[] = {
        {"maps/lod3/rock.dds", 3, ""},
        {"maps/lodneg/rock.dds", 0,
         "ERROR: [Tavi] Texture detail levels: lodMode -1 is not one of the modes 0 to 3; the level keeps mode 0\n"},
        {"maps/lod4/rock.dds", 0,
         "ERROR: [Tavi] Texture detail levels: lodMode 4 is not one of the modes 0 to 3; the level keeps mode 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh capture per case, started before the lookup, because the message is logged while
        // the level is being built and is compared as the whole text.
        LogCapture log;
        const auto level = manager.detailLevel(c.path);
        EXPECT_EQ(level->lodMode(), c.lodMode);
        EXPECT_EQ(log.text(), c.log);
    }
    // The rest of the rule still applies.
    EXPECT_EQ(manager.detailLevel("maps/lodneg/rock.dds")->mipCount(), 2);
}

TEST_F(TextureDetailLevelTest, LevelsAreCachedByTheExactPathText) {
    TextureDetailLevelManager manager;
    manager.init("system/levels.xml");
    const auto first = manager.detailLevel("maps/mips/rock.dds");
    // Comparing addresses tells a cached level from an equal one built again.
    EXPECT_EQ(manager.detailLevel("maps/mips/rock.dds").get(), first.get());
    EXPECT_NE(manager.detailLevel("maps/mips/ROCK.dds").get(), first.get());
    // Other letter case or other slashes make another key, so these paths get level objects of
    // their own.
    EXPECT_NE(manager.detailLevel("maps\\mips\\rock.dds").get(), first.get());
    // A new rule set empties the cache; levels handed out stay as they were.
    manager.loadDetailLevels("system/levels.xml");
    // Holding `first` keeps the old level alive, so a new level cannot reuse its address and the
    // comparison stays meaningful.
    EXPECT_NE(manager.detailLevel("maps/mips/rock.dds").get(), first.get());
    EXPECT_EQ(first->mipCount(), 5);
}

TEST_F(TextureDetailLevelTest, AbsoluteNamesAreReadFromTheLocalDisk) {
    // This directory is outside the resource root set up by the fixture, so the rules can only be
    // found by reading the absolute path itself.
    meshfold::testing::TempDir outside;
    const std::string absolute = outside.writeFile("levels.xml", kRules);
    ASSERT_EQ(absolute.front(), '/');
    TextureDetailLevelManager manager;
    manager.init(absolute);
    EXPECT_EQ(manager.detailLevel("maps/mips/rock.dds")->mipCount(), 5);

    // Relative names ('\' does not make one absolute) go through the resource root, where this
    // one opens nothing: every level keeps its defaults, without a message.
    LogCapture log;
    TextureDetailLevelManager other;
    other.init("\\levels.xml");
    EXPECT_EQ(other.detailLevel("maps/mips/rock.dds")->mipCount(), 0);
    EXPECT_EQ(log.text(), "");
}

TEST_F(TextureDetailLevelTest, TheConfiguredNameIsLoaded) {
    // The name has to be set before init() without arguments, which takes it from the
    // configuration.
    s_textureDetailLevels.value() = "system/levels.xml";
    TextureDetailLevelManager manager;
    manager.init();
    EXPECT_EQ(TextureDetailLevelManager::getTextureDetailLevelsName(), "system/levels.xml");
    EXPECT_EQ(manager.detailLevel("maps/mips/rock.dds")->mipCount(), 5);
}

TEST_F(TextureDetailLevelTest, AConfigurationNamingNoRuleSetRunsWithDefaultLevels) {
    // The capture must exist before init(), because that is where the warning is logged.
    LogCapture log;
    TextureDetailLevelManager manager;
    manager.init();
    EXPECT_EQ(log.text(), "WARNING: [Tavi] No texture detail levels configured (\"system/textureDetailLevels\" is "
                          "empty): every texture uses the default detail level\n");
    const auto level = manager.detailLevel("maps/mips/rock.dds");
    ASSERT_TRUE(level);
    EXPECT_EQ(level->mipCount(), 0);
    EXPECT_EQ(level->format(), ari::ResourceFormat::A8R8G8B8);
}

TEST_F(TextureDetailLevelTest, LevelsBeforeAnyConfigurationKeepTheirDefaults) {
    TextureDetailLevelManager manager;
    // Without init there are no rules to match, yet the lookup still returns a usable level.
    EXPECT_EQ(manager.detailLevel("maps/mips/rock.dds")->mipCount(), 0);
}

using TextureDetailLevelDeathTest = TextureDetailLevelTest;

// EXPECT_DEATH runs its block in a child process, so the aborted manager does not affect this one.
// The expected text is a regular expression, hence the escaped parentheses in the second pattern.
TEST_F(TextureDetailLevelDeathTest, InitRunsOnceAndNeedsAName) {
    EXPECT_DEATH(
        {
            TextureDetailLevelManager manager;
            manager.init("system/levels.xml");
            manager.init("system/levels.xml");
        },
        "!m_textureDetailLevelsConfig");
    EXPECT_DEATH(
        {
            TextureDetailLevelManager manager;
            manager.init(std::string());
        },
        "!textureDetailsName.empty\\(\\)");
}

} // namespace
