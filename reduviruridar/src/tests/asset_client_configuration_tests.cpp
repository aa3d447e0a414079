#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "assertion_recorder.hpp"
#include "platform/executable.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "xj/file_operations.hpp"

namespace {
using Configuration = XJ::AssetClient::Configuration;

const char* const kMinimal = "<jit><path>server.exe</path><params>-p</params></jit>";

TEST(AssetClientConfiguration, LoadReadsEveryPartOfTheFile) {
    meshfold::testing::TempDir dir;
    const std::string file = dir.writeFile("game/jit_compiler_config.xml", R"(<?xml version="1.0"?>
<anything>
  <path> ..\tools\jit.exe
  </path>
  <params>  -realm &amp; -x </params>
  <setupCmd>setup/./run.cmd</setupCmd>
  <prefetch>
    <file> shaders/a.fx </file>
    <file/>
    <rule context=" editor">
      <context>ignored</context>
      <directory context=" tools ">shaders</directory>
      <directory><context> game </context> effects </directory>
      <searchPattern>(.*)\.fx </searchPattern>
      <requestPattern>\1.fxo</requestPattern>
    </rule>
    <rule/>
  </prefetch>
</anything>)");
    Configuration configuration;
    ASSERT_TRUE(Configuration::load(file, configuration));
    EXPECT_EQ(configuration.path, dir.path() + "/tools/jit.exe");
    EXPECT_EQ(configuration.params, "-realm & -x");
    EXPECT_EQ(configuration.setupCmd, dir.path() + "/game/setup/run.cmd");
    EXPECT_THAT(configuration.prefetchFiles, testing::ElementsAre("shaders/a.fx", ""));
    ASSERT_EQ(configuration.prefetchRules.size(), 2u);
    const Configuration::Rule& rule = configuration.prefetchRules[0];
    EXPECT_EQ(rule.context, " editor"); // the attribute, untrimmed, wins over the child
    ASSERT_EQ(rule.directories.size(), 2u);
    EXPECT_EQ(rule.directories[0].context, "tools");
    EXPECT_EQ(rule.directories[0].directory, "shaders");
    EXPECT_EQ(rule.directories[1].context, "game");
    EXPECT_EQ(rule.directories[1].directory, "");
    EXPECT_EQ(rule.searchPattern, "(.*)\\.fx ");
    EXPECT_EQ(rule.requestPattern, "\\1.fxo");
    EXPECT_TRUE(configuration.prefetchRules[1].directories.empty());
    EXPECT_TRUE(configuration.launchServer);
}

TEST(AssetClientConfiguration, UnusableFilesAreRefused) {
    meshfold::testing::TempDir dir;
    struct Case {
        const char* what;
        const char* text;
    };
    const Case cases[] = {
        {"empty path", "<c><path/><params>-p</params></c>"},
        {"blank path", "<c><path> \n </path><params>-p</params></c>"},
        {"no params", "<c><path>server.exe</path></c>"},
        {"not XML", "<c><path>server.exe</path><params>-p</params>"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        Configuration configuration;
        EXPECT_FALSE(Configuration::load(dir.writeFile("jit_compiler_config.xml", c.text), configuration)) << c.what;
    }
    Configuration configuration;
    EXPECT_FALSE(Configuration::load(dir.join("missing.xml"), configuration));
    EXPECT_TRUE(Configuration::load(dir.writeFile("jit_compiler_config.xml", kMinimal), configuration));
    EXPECT_EQ(configuration.setupCmd, "");

    AssertionRecorder recorder;
    Configuration relative;
    Configuration::load("jit_compiler_config.xml", relative);
    EXPECT_THAT(recorder.seen(), testing::ElementsAre("FileSystem::isAbsolute(configName)"));
}

class Discover : public testing::Test {
protected:
    void SetUp() override {
        previous_ = XJ::FileSystem::getCurrentDirectory();
        ::chmod(dir_.path().c_str(), 0755);
    }
    void TearDown() override {
        XJ::FileSystem::setCurrentDirectory(previous_);
        platform::setExecutablePathForTesting(std::nullopt);
    }
    void runFrom(const std::string& executableDirectory, const std::string& currentDirectory) {
        platform::setExecutablePathForTesting(platform::ExecutablePathOverride{executableDirectory + "/tool", 0});
        ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(currentDirectory));
    }
    std::string writeConfig(const std::string& directory, const std::string& params) {
        return dir_.writeFile(directory + "/jit_compiler_config.xml",
                              "<c><path>server.exe</path><params>" + params + "</params></c>");
    }

    meshfold::testing::TempDir dir_;
    std::string previous_;
};

TEST_F(Discover, SearchesUpwardsFromTheExecutableThenFromTheCurrentDirectory) {
    const std::string bin = dir_.makeDir("game/bin");
    const std::string work = dir_.makeDir("work/a/b");
    writeConfig("work/a", "work");
    runFrom(bin, work);
    {
        meshfold::testing::LogCapture log;
        EXPECT_EQ(Configuration::discover().params, "work");
        EXPECT_TRUE(log.contains("AssetClient::Configuration::discover: using '" + dir_.path() +
                                 "/work/a/jit_compiler_config.xml'."));
    }
    writeConfig("game", "game");
    EXPECT_EQ(Configuration::discover().params, "game");
    writeConfig("game/bin", "bin");
    const Configuration found = Configuration::discover();
    EXPECT_EQ(found.params, "bin");
    EXPECT_EQ(found.path, bin + "/server.exe");
}

TEST_F(Discover, NothingFoundGivesTheDefaultConfiguration) {
    runFrom(dir_.makeDir("game/bin"), dir_.makeDir("work"));
    writeConfig("game", ""); // present but unusable: the search goes on
    meshfold::testing::LogCapture log;
    const Configuration configuration = Configuration::discover();
    EXPECT_TRUE(configuration.path.empty());
    EXPECT_TRUE(configuration.params.empty());
    EXPECT_TRUE(configuration.launchServer);
    EXPECT_TRUE(
        log.contains("INFO: [Other] AssetClient::Configuration::discover: 'jit_compiler_config.xml' not found.\n"));
}

TEST_F(Discover, AFileThatOthersCanChangeIsIgnored) {
    runFrom(dir_.makeDir("game/bin"), dir_.makeDir("shared/work"));
    writeConfig("game", "trusted");
    const std::string planted = writeConfig("shared/work", "planted");
    ::chmod(planted.c_str(), 0666);
    meshfold::testing::LogCapture log;
    EXPECT_EQ(Configuration::discover().params, "trusted"); // the executable's tree comes first anyway

    runFrom(dir_.makeDir("other/bin"), dir_.path() + "/shared/work");
    EXPECT_TRUE(Configuration::discover().path.empty());
    EXPECT_TRUE(log.contains("'" + planted + "' ignored"));

    ::chmod(planted.c_str(), 0644);
    ::chmod((dir_.path() + "/shared/work").c_str(), 0777); // a directory anyone may write
    EXPECT_TRUE(Configuration::discover().path.empty());
    ::chmod((dir_.path() + "/shared/work").c_str(), 0755);
    EXPECT_EQ(Configuration::discover().params, "planted");

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(Configuration::discover().path.empty()); // another user's file
    }
}

TEST(AssetClientPipeId, DependsOnTheServerPathWithoutCaseOrExtensionAndOnTheRealm) {
    auto pipeId = [](const std::string& path, std::string_view realm) {
        Configuration configuration;
        configuration.path = path;
        return XJ::AssetClient::generatePipeId(configuration, realm);
    };
    EXPECT_EQ(pipeId("/game/tools/jit.exe", ""), u"ReduvIruridar78487E5E0E15365E");
    EXPECT_EQ(pipeId("/GAME/Tools/JIT.EXE", ""), u"ReduvIruridar78487E5E0E15365E");
    EXPECT_EQ(pipeId("/game/tools/jit", ""), u"ReduvIruridar78487E5E0E15365E");
    EXPECT_EQ(pipeId("/game/tools/jit.exe", "ru"), u"ReduvIruridar9E7F34B77CC690C3");
    // Bytes of 0x80 and above are hashed sign-extended.
    EXPECT_EQ(pipeId("/SRV/\xC3\xA9/JIT.exe", ""), u"ReduvIruridar5C85B7ED03713582");

    AssertionRecorder recorder;
    pipeId("tools/jit.exe", "");
    EXPECT_THAT(recorder.seen(), testing::ElementsAre("FileSystem::isAbsolute(path)"));
}
} // namespace
