// The resource root's path helpers, standard directories and version texts.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "resmgr/auto_config.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/resmgr_prototype_database.hpp"
#include "resource_root_fixture.hpp"
#include "testing/fatal_text.hpp"
#include "testing/exit_beside_a_reader.hpp"

using resmgr_test::ResourceRoot;

namespace {
std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Sets environment variables for one scope and puts the old values back.
class EnvironmentScope {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        saved_.push_back({name, platform::getEnvironmentVariable(name)});
        apply(name, value);
    }
    ~EnvironmentScope() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            apply(it->first, it->second);
        }
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            platform::setEnvironmentVariable(name, *value);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};
} // namespace

TEST(ResourceRootPathTexts, RelativePathsAndCommonRoots) {
    const struct {
        const char* path;
        bool relative;
    } relatives[] = {
        {"", false},     {"textures/a.dds", true}, {"C:x", false}, {"C:/x", false},
        {"/abs", false}, {"\\abs", false},         {"a", true},    {"a:", false},
    };
    for (const auto& c : relatives) {
        EXPECT_EQ(ZQResource::isPathRelative(c.path), c.relative) << c.path;
    }
    const struct {
        const char* path;
        const char* root;
    } roots[] = {
        {"C:", "C:/"}, {"a/b/c", "a/b"}, {"/abc", ""}, {"abc", "abc"}, {"C:/x", "C:/"}, {"C:/x/y", "C:/x"}, {"", ""},
    };
    for (const auto& c : roots) {
        EXPECT_EQ(ZQResource::fixCommonRootPath(c.path), c.root) << c.path;
    }
}

// A native name below a mounted path loses that path; the mounted path must end at a separator
// of the name, compared without regard to case.
TEST_F(ResourceRoot, DissolvedNamesLoseTheirMountedPath) {
    const std::string res = temp.makeDir("res");
    start({res});
    const struct {
        std::string name;
        std::string dissolved;
    } cases[] = {
        {res, ""},
        {res + "/", ""},
        {res + "/a.dds", "a.dds"},
        {upper(res) + "/textures/A.dds", "textures/A.dds"},
        {res + "\\maps\\b.dds//", "maps/b.dds"},
        {res + "ources/a.dds", res + "ources/a.dds"},
        {"textures\\a.dds/", "textures/a.dds"},
        {"/elsewhere/a.dds", "/elsewhere/a.dds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZQResource::dissolveFilename(c.name), c.dissolved) << c.name;
    }
}

TEST_F(ResourceRoot, PathsResolveToNativePaths) {
    temp.writeFile("res/f.txt", "x");
    temp.makeDir("res/d");
    const std::string res = temp.join("res");
    const std::string linked = temp.makeDir("linked");
    ZQResource& root = start({res});
    bool tolerated = false;
    ASSERT_TRUE(root.fileSystemsManager()->addFilesystemInternal(linked, "WIN", tolerated, nullptr, "", "dds;", "",
                                                                 false, false, false));

    const struct {
        std::string path;
        FileType type;
        std::string resolved;
    } absolutes[] = {
        {"d", FileType::DIRECTORY, res + "\\d\\"}, // the mounted file system's native form
        {"f.txt", FileType::FILE, res + "\\f.txt"},
        {res + "/d", FileType::DIRECTORY, res + "/d\\"},
        {res + "/f.txt", FileType::FILE, res + "/f.txt"},
        {"none.txt", FileType::NOT_FOUND, "none.txt"},
        {"", FileType::NOT_FOUND, ""},
    };
    for (const auto& c : absolutes) {
        std::string path = c.path;
        EXPECT_EQ(ZQResource::resolveToAbsolutePath(path), c.type) << c.path;
        EXPECT_EQ(path, c.resolved) << c.path;
    }

    EXPECT_EQ(ZQResource::resolveFilename("f.txt"), res + "/f.txt");
    EXPECT_EQ(ZQResource::resolveFilename("sub\\g.txt"), res + "/sub/g.txt"); // nowhere: the default's
    EXPECT_EQ(ZQResource::resolveFilename("maps/x.dds"), linked + "/maps/x.dds");
}

TEST_F(ResourceRoot, FileQuestionsGoThroughTheMountedFileSystems) {
    temp.writeFile("f.txt", "x");
    temp.makeDir("d");
    startOverTemp();
    EXPECT_EQ(ZQResource::getFileType("d"), FileType::DIRECTORY);
    FileInfo info;
    EXPECT_EQ(ZQResource::getFileType("f.txt", &info), FileType::FILE);
    EXPECT_EQ(info.size, 1u);
    EXPECT_EQ(ZQResource::getFileType("none"), FileType::NOT_FOUND);
    // Erasing goes to the multi file system as it is; its first erase in a process logs a notice
    // that the multi file system's own tests look for, so it is not done here.
}

// A directory that cannot be made is a failure, not a success.
TEST_F(ResourceRoot, PathToAFileFailsWhereADirectoryCannotBeMade) {
    temp.writeFile("blocker", "a file");
    ZQResource& root = startOverTemp();
    EXPECT_FALSE(root.ensurePathToFileExists(temp.join("blocker/x/y.txt"), true));
    EXPECT_FALSE(root.ensurePathToFileExists("blocker/x/y.txt", false));
    EXPECT_TRUE(root.ensurePathToFileExists(temp.join("made/y.txt"), true));
    EXPECT_TRUE(root.ensurePathToFileExists(temp.join("made/y.txt"), true)); // already there
}

TEST_F(ResourceRoot, CurrentDirectoryIsSetAndRead) {
    start();
    const std::string before = ZQResource::getCurrentDirectory();
    ASSERT_TRUE(ZQResource::setCurrentDirectory(temp.path()));
    EXPECT_EQ(ZQResource::getCurrentDirectory(), temp.path() + "/");
    EXPECT_FALSE(ZQResource::setCurrentDirectory(temp.join("missing")));
    EXPECT_TRUE(ZQResource::setCurrentDirectory(before));
}

TEST(ResourceRootPathTexts, TextsAreCopiedIntoCallerBuffers) {
    const struct {
        const char* text;
        size_t size;
        const char* stored;
    } cases[] = {
        {"abc", 10, "abc"}, {"abcdef", 4, "abc"}, {"abc", 1, ""}, {"", 3, ""}, {"abc", 4, "abc"},
    };
    for (const auto& c : cases) {
        char buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), 'x');
        ZQResource::storeincstring(c.text, buffer, c.size);
        EXPECT_STREQ(buffer, c.stored) << c.text << " " << c.size;
    }

    char16_t wide[ZQResource::kWideBufferUnits];
    ZQResource::storeincstring("h\xC3\xA9llo", wide);
    EXPECT_EQ(std::u16string(wide), u"h\u00E9llo");
    ZQResource::storeincstring(std::string(ZQResource::kWideBufferUnits, 'a'), wide); // no room for the zero
    EXPECT_EQ(std::u16string(wide), u"");
    ZQResource::storeincstring(std::string(ZQResource::kWideBufferUnits - 1, 'a'), wide);
    EXPECT_EQ(std::u16string(wide).size(), ZQResource::kWideBufferUnits - 1);
}

TEST(ResourceRootDeathTest, AnEmptyCallerBufferIsFatal) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            char buffer[1];
            ZQResource::storeincstring("a", buffer, 0);
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: dst && dstSize"));
}

// Each standard directory is made when missing; one that cannot be had is an INFO line and an
// empty text.
TEST_F(ResourceRoot, StandardDirectoriesFollowTheUsersHome) {
    start();
    const std::string home = temp.makeDir("home");
    EnvironmentScope environment;
    environment.set("HOME", home);
    environment.set("XDG_DATA_HOME", std::nullopt);
    const struct {
        const char* description;
        int folder;
        std::string path;
    } cases[] = {
        {"roaming application data", platform::kFolderRoamingAppData, home + "/.local/share/"},
        {"local application data", platform::kFolderLocalAppData, home + "/.local/share/"},
        {"My Documents", platform::kFolderDocuments, home + "/Documents/"},
        {"My Pictures", platform::kFolderPictures, home + "/Pictures/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZQResource::getStandardDirectoryPath(c.description, c.folder), c.path) << c.description;
        EXPECT_TRUE(temp.exists(c.path.substr(temp.path().size() + 1))) << c.path;
    }
    environment.set("XDG_DATA_HOME", temp.join("data"));
    EXPECT_EQ(ZQResource::getStandardDirectoryPath("local application data", platform::kFolderLocalAppData),
              temp.join("data/"));
    environment.set("XDG_DATA_HOME", "relative/data"); // not absolute: ignored
    EXPECT_EQ(ZQResource::getStandardDirectoryPath("local application data", platform::kFolderLocalAppData),
              home + "/.local/share/");

    environment.set("HOME", std::nullopt);
    EXPECT_EQ(ZQResource::getStandardDirectoryPath("My Documents", platform::kFolderDocuments), "");
    EXPECT_TRUE(log.contains("INFO: [ResMgr] ZQResource: Couldn't locate My Documents directory: 0x80070003\n"));
    environment.set("HOME", temp.writeFile("file", "not a directory"));
    EXPECT_EQ(ZQResource::getStandardDirectoryPath("My Pictures", platform::kFolderPictures), "");
    EXPECT_TRUE(log.contains("Couldn't locate My Pictures directory: 0x80070003\n"));

    // Asked once per process: the same text every time.
    EXPECT_EQ(&ZQResource::userDocumentsDirectory(), &ZQResource::userDocumentsDirectory());
    EXPECT_EQ(&ZQResource::appDataDirectory(true), &ZQResource::appDataDirectory(true));
    EXPECT_NE(&ZQResource::appDataDirectory(true), &ZQResource::appDataDirectory(false));
}

TEST_F(ResourceRoot, VersionTextsAreEmpty) {
    start();
    for (const std::string* text : {&ZQResource::appCompanyName(), &ZQResource::appFileVersion(),
                                    &ZQResource::appProductName(), &ZQResource::appProductVersion()}) {
        EXPECT_EQ(*text, "");
    }
    EXPECT_EQ(ZQResource::getAppVersionString("CompanyName"), "");
    EXPECT_EQ(ZQResource::getAppVersionLanguage(), "");
}

// The texts the resource manager hands out by reference or reads for a caller are read on any
// thread, also by one the exit does not join (a screenshot writer building a path under the
// pictures directory, a saver under the application data, a texture load reading the configured
// stand-in): they outlive the exit's static destructors. The child exits while a detached reader
// goes on; a text destroyed under it is a use after free, which ends the child otherwise. The
// texts set here are long enough to live apart from their string.
TEST(ResourceRootTextsDeathTest, OutliveTheExitForAThreadItDoesNotJoin) {
    using Text = const std::string& (*)();
    static constexpr Text texts[] = {
        []() -> const std::string& { return s_notFoundBmp.value(); },
        []() -> const std::string& { return s_textureDetailLevels.value(); },
        []() -> const std::string& {
            thread_local std::string overridden;
            overridden = ZQResource::appDirectory();
            return overridden;
        },
        []() -> const std::string& { return ZQResource::appDataDirectory(true); },
        []() -> const std::string& { return ZQResource::appDataDirectory(false); },
        &ZQResource::userDocumentsDirectory,
        &ZQResource::userPicturesDirectory,
        &ZQResource::appCompanyName,
        &ZQResource::appFileVersion,
        &ZQResource::appProductName,
        &ZQResource::appProductVersion,
        &ZQResource::pathsFileName,
        &resmgr::PrototypeDatabase::databaseFileName,
    };
    meshfold::testing::expectExitBesideAReader(
        {"the resource manager's texts", meshfold::testing::TheExitRunsOn::THE_MAIN_THREAD,
         [] {
             s_notFoundBmp.value() = "system/a stand-in for every unreadable texture.dds";
             s_textureDetailLevels.value() = "system/the texture detail level rules.xml";
             ZQResource::overrideAppDirectory("/an application directory set by its caller/");
         },
         [] {
             std::string path;
             for (const Text text : texts)
                 path += text() + "shot.png";
             return !path.empty();
         }});
}
