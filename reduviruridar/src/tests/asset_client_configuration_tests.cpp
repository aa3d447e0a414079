/*
 * Checks how the asset client gets its configuration: how an XML file is read, where the file is
 * searched for, whose files are accepted, and how a pipe id follows from the result. The tests
 * work on real files in a temporary directory, with owners and modes changed on disk. The Discover
 * fixture redirects the executable path and the current directory, which belong to the whole
 * process, and puts both back afterwards. Log captures and the AssertionRecorder make refusals and
 * failed assertions visible.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "assertion_recorder.hpp"
#include "platform/local_pipe.hpp"
#include "platform/executable.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "platform/file_system.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "xj/file_operations.hpp"

namespace {
using Configuration = XJ::AssetClient::Configuration;

// The least that load accepts, a path and params. The root element's name does not matter: other
// tests use different ones.
const char* const kMinimal = "<jit><path>server.exe</path><params>-p</params></jit>";

// One file with every element, with blanks, line breaks and empty elements placed so that each
// expectation below shows whether a value is trimmed, resolved or kept as written.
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
    // Relative paths start at the directory of the configuration file, not at the current one:
    // from game, the text ..\tools\jit.exe leads to tools/jit.exe beside it, with the line break
    // trimmed and the backslashes turned.
    EXPECT_EQ(configuration.path, dir.path() + "/tools/jit.exe");
    // The XML entity is decoded and the outer blanks are removed.
    EXPECT_EQ(configuration.params, "-realm & -x");
    // Resolved like the path, with the "." step dropped.
    EXPECT_EQ(configuration.setupCmd, dir.path() + "/game/setup/run.cmd");
    // An empty file element is kept as an empty entry, not skipped.
    EXPECT_THAT(configuration.prefetchFiles, testing::ElementsAre("shaders/a.fx", ""));
    ASSERT_EQ(configuration.prefetchRules.size(), 2u);
    const Configuration::Rule& rule = configuration.prefetchRules[0];
    EXPECT_EQ(rule.context, " editor"); // the attribute, untrimmed, wins over the child
    ASSERT_EQ(rule.directories.size(), 2u);
    // Unlike the rule's own context attribute, that of a directory is trimmed.
    EXPECT_EQ(rule.directories[0].context, "tools");
    EXPECT_EQ(rule.directories[0].directory, "shaders");
    EXPECT_EQ(rule.directories[1].context, "game");
    // Text that follows a child element is not taken as the directory.
    EXPECT_EQ(rule.directories[1].directory, "");
    // Patterns keep their blanks, here the one at the end, since a blank can be part of an
    // expression.
    EXPECT_EQ(rule.searchPattern, "(.*)\\.fx ");
    EXPECT_EQ(rule.requestPattern, "\\1.fxo");
    // A rule without content still counts as a rule.
    EXPECT_TRUE(configuration.prefetchRules[1].directories.empty());
    // The file does not mention launchServer, so this is its default.
    EXPECT_TRUE(configuration.launchServer);
}

// A file is refused when its path is empty after trimming, when it has no params, or when it is
// not complete XML. A missing file and a relative file name are tried as well.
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
        // A fresh object for each case, so that nothing read earlier can hide a failure.
        Configuration configuration;
        EXPECT_FALSE(Configuration::load(dir.writeFile("jit_compiler_config.xml", c.text), configuration)) << c.what;
    }
    Configuration configuration;
    EXPECT_FALSE(Configuration::load(dir.join("missing.xml"), configuration));
    EXPECT_TRUE(Configuration::load(dir.writeFile("jit_compiler_config.xml", kMinimal), configuration));
    // The setup command is optional and stays empty when the file has none.
    EXPECT_EQ(configuration.setupCmd, "");

    // Without the recorder the failed assertion would end the test process. The result of load is
    // ignored here: just the one assertion counts.
    AssertionRecorder recorder;
    Configuration relative;
    Configuration::load("jit_compiler_config.xml", relative);
    EXPECT_THAT(recorder.seen(), testing::ElementsAre("FileSystem::isAbsolute(configName)"));
}

// Gives each test a directory tree of its own and a chosen starting point for the search.
class Discover : public testing::Test {
protected:
    // The directory's mode is set explicitly because discover also judges who may write the
    // directory of a file; the mode it was created with must not decide the outcome.
    void SetUp() override {
        previous_ = XJ::FileSystem::getCurrentDirectory();
        ::chmod(dir_.path().c_str(), 0755);
    }
    // Runs before dir_ is destroyed, so the process has left the temporary directory by the time
    // it is removed.
    void TearDown() override {
        XJ::FileSystem::setCurrentDirectory(previous_);
        platform::setExecutablePathForTesting(std::nullopt);
    }
    // The name "tool" is arbitrary; the search starts at its directory. A failed ASSERT_TRUE in
    // here leaves this helper, not the test that called it.
    void runFrom(const std::string& executableDirectory, const std::string& currentDirectory) {
        platform::setExecutablePathForTesting(platform::ExecutablePathOverride{executableDirectory + "/tool", 0});
        ASSERT_TRUE(XJ::FileSystem::setCurrentDirectory(currentDirectory));
    }
    // The params serve as a mark: they tell a test which of several files was found. Empty params
    // make the file unusable.
    std::string writeConfig(const std::string& directory, const std::string& params) {
        return dir_.writeFile(directory + "/jit_compiler_config.xml",
                              "<c><path>server.exe</path><params>" + params + "</params></c>");
    }

    meshfold::testing::TempDir dir_;
    std::string previous_;
};

// Files are added from the weakest place to the strongest, and each new one must win over those
// before it: first work/a, one level above the current directory, then game, one level above the
// executable, then game/bin itself.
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
    // The relative server path is resolved against the directory of the file that was found.
    EXPECT_EQ(found.path, bin + "/server.exe");
}

TEST_F(Discover, NothingFoundGivesTheDefaultConfiguration) {
    runFrom(dir_.makeDir("game/bin"), dir_.makeDir("work"));
    writeConfig("game", ""); // present but unusable: the search goes on
    meshfold::testing::LogCapture log;
    const Configuration configuration = Configuration::discover();
    // An empty path is how a caller can tell that no file was used; launchServer is true even
    // then.
    EXPECT_TRUE(configuration.path.empty());
    EXPECT_TRUE(configuration.params.empty());
    EXPECT_TRUE(configuration.launchServer);
    EXPECT_TRUE(
        log.contains("INFO: [Other] AssetClient::Configuration::discover: 'jit_compiler_config.xml' not found.\n"));
}

// Goes through file mode, directory mode and owner in turn, with one of them wrong at a time, and
// expects the file back once the modes are right.
TEST_F(Discover, AFileThatOthersCanChangeIsIgnored) {
    runFrom(dir_.makeDir("game/bin"), dir_.makeDir("shared/work"));
    writeConfig("game", "trusted");
    const std::string planted = writeConfig("shared/work", "planted");
    ::chmod(planted.c_str(), 0666);
    meshfold::testing::LogCapture log;
    EXPECT_EQ(Configuration::discover().params, "trusted"); // the executable's tree comes first anyway

    // No file lies above other/bin, so the search now reaches the planted one in the current
    // directory.
    runFrom(dir_.makeDir("other/bin"), dir_.path() + "/shared/work");
    EXPECT_TRUE(Configuration::discover().path.empty());
    EXPECT_TRUE(log.contains("'" + planted + "' ignored"));

    ::chmod(planted.c_str(), 0644);
    ::chmod((dir_.path() + "/shared/work").c_str(), 0777); // a directory anyone may write
    // The file's own mode is fine again, but whoever may write its directory could replace the
    // file, so the directory counts too.
    EXPECT_TRUE(Configuration::discover().path.empty());
    ::chmod((dir_.path() + "/shared/work").c_str(), 0755);
    // The counter-check: with 0644 and 0755 the same file is taken, so the refusals above came
    // from the modes alone.
    EXPECT_EQ(Configuration::discover().params, "planted");

    // Giving a file to another user needs root, so this part is skipped for ordinary accounts.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
        EXPECT_TRUE(Configuration::discover().path.empty()); // another user's file
    }
}

// Each refusal says why; a group-writable file is taken under a group private to the user (umask
// 002 with user-private groups), and a file of the administrator's that nobody else may write
// (a system-wide install) is taken as well.
TEST_F(Discover, TheWarningSaysWhyAFileIsIgnoredAndAPrivateGroupMayWrite) {
    // The executable's tree holds no file, so each discover call below has to judge the one in
    // shared/work.
    runFrom(dir_.makeDir("other/bin"), dir_.makeDir("shared/work"));
    const std::string planted = writeConfig("shared/work", "planted");
    const std::string work = dir_.path() + "/shared/work";
    ::chmod(planted.c_str(), 0666);
    {
        meshfold::testing::LogCapture log;
        EXPECT_TRUE(Configuration::discover().path.empty());
        // The whole line is compared, level and category included, because the reason is what
        // tells the user which permission to change.
        EXPECT_TRUE(log.contains("WARNING: [Other] AssetClient::Configuration::discover: '" + planted +
                                 "' ignored: other users may change it.\n"));
    }
    ::chmod(planted.c_str(), 0644);
    ::chmod(work.c_str(), 0777);
    {
        meshfold::testing::LogCapture log;
        EXPECT_TRUE(Configuration::discover().path.empty());
        // The same reason as for the file, with a prefix that says it is the directory's mode that
        // matters.
        EXPECT_TRUE(log.contains("'" + planted + "' ignored: its directory: other users may change it.\n"));
    }
    ::chmod(work.c_str(), 0755);

    // Group-writable under the user's own group, of which nobody else is a member: taken.
    ::chmod(planted.c_str(), 0664);
    platform::fs::Ownership groupWritable;
    ASSERT_EQ(platform::fs::queryOwnership(planted, groupWritable), 0);
    // Whether the user's group is private depends on the machine's accounts, so the expectation
    // holds just where the platform reports it.
    if (groupWritable.groupPrivateToUser) {
        EXPECT_EQ(Configuration::discover().params, "planted");
    }
    if (::geteuid() == 0) {
        // A group with another account in it ("daemon", gid 1, whose account has it as its
        // primary group on Debian) may not write it.
        ASSERT_EQ(::chown(planted.c_str(), 0, 1), 0);
        ::chmod(planted.c_str(), 0664);
        meshfold::testing::LogCapture log;
        EXPECT_TRUE(Configuration::discover().path.empty());
        EXPECT_TRUE(log.contains("'" + planted +
                                 "' ignored: members of its group 1 other than this user may change "
                                 "it.\n"));
    }
}

// The rule behind the search's refusals, for owners and groups a test cannot make.
TEST(AssetClientConfigurationTrust, TheOwnerAndWhoElseMayWriteDecide) {
    // One row for each kind of owner and writer; an empty reason means that the file is taken.
    // Strings are compared in full, with the user or group number in them.
    struct Case {
        const char* what;
        bool user;
        bool root;
        bool group;
        bool world;
        bool privateGroup;
        const char* reason;
    };
    // The rows also fix the order of the checks: in the one for root's file writable by all, the
    // group is private and would pass, yet the world's write access decides.
    const Case cases[] = {
        {"the user's, private", true, false, false, false, false, ""},
        {"root's, read-only to others (a system-wide install)", false, true, false, false, false, ""},
        {"the user's, under the user's private group", true, false, true, false, true, ""},
        {"root's, under a group private to the user", false, true, true, false, true, ""},
        {"another user's", false, false, false, false, false, "it belongs to user 1001"},
        {"the user's, writable by all", true, false, false, true, false, "other users may change it"},
        {"root's, writable by all", false, true, true, true, true, "other users may change it"},
        {"the user's, under a shared group", true, false, true, false, false,
         "members of its group 100 other than this user may change it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::fs::Ownership ownership;
        ownership.ownedByUser = c.user;
        ownership.ownedByAdministrator = c.root;
        ownership.writableByGroup = c.group;
        ownership.writableByWorld = c.world;
        // Derived from the two flags above, so that a row cannot describe a contradictory state.
        ownership.writableByOthers = c.group || c.world;
        ownership.groupPrivateToUser = c.privateGroup;
        // Of these ids only 1001 shows up in a reason, in the row where neither the user nor root
        // owns the file.
        ownership.owner = c.user ? 1000 : c.root ? 0 : 1001;
        ownership.group = 100;
        EXPECT_EQ(platform::fs::untrustedReason(ownership), c.reason);
    }
}

// Client and server can meet only if both compute the same id, so exact values are expected: a
// changed hash would fail here even if it were consistent in itself.
TEST(AssetClientPipeId, DependsOnTheServerPathWithoutCaseOrExtensionAndOnTheRealm) {
    auto pipeId = [](const std::string& path, std::string_view realm) {
        Configuration configuration;
        configuration.path = path;
        return XJ::AssetClient::generatePipeId(configuration, realm);
    };
    // The first three paths differ in case or extension and must share one id; the same path with
    // the realm "ru" must get another.
    EXPECT_EQ(pipeId("/game/tools/jit.exe", ""), u"ReduvIruridar78487E5E0E15365E");
    EXPECT_EQ(pipeId("/GAME/Tools/JIT.EXE", ""), u"ReduvIruridar78487E5E0E15365E");
    EXPECT_EQ(pipeId("/game/tools/jit", ""), u"ReduvIruridar78487E5E0E15365E");
    EXPECT_EQ(pipeId("/game/tools/jit.exe", "ru"), u"ReduvIruridar9E7F34B77CC690C3");
    // Bytes of 0x80 and above are hashed sign-extended.
    EXPECT_EQ(pipeId("/SRV/\xC3\xA9/JIT.exe", ""), u"ReduvIruridar5C85B7ED03713582");
    // Every pipe directory has room for the server's socket.
    EXPECT_LE(pipeId("/game/tools/jit.exe", "ru").size(), platform::kMaxPipeNameBytes);

    // A relative path could mean a different server in each working directory. The assertion is
    // what is checked here; the id returned is ignored.
    AssertionRecorder recorder;
    pipeId("tools/jit.exe", "");
    EXPECT_THAT(recorder.seen(), testing::ElementsAre("FileSystem::isAbsolute(path)"));
}
} // namespace
