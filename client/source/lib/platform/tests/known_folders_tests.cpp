/*
 * Checks how platform::getFolderPath turns a folder number and an optional create flag into a
 * path, using a real temporary directory tree. The fixture points HOME into a fresh directory and
 * unsets XDG_DATA_HOME, so each test starts from the same environment and changes it as its cases
 * require. Results are judged by the returned code, the output string and what exists on disk. The
 * environment belongs to the whole process, so these tests can't share it with threads that read
 * or change it.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/environment.hpp"

namespace {
// A private home directory for one test, with HOME and XDG_DATA_HOME put back afterwards.
class KnownFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the assertion below can end SetUp: googletest still runs TearDown then, and
        // it needs the old values.
        savedHome_ = platform::getEnvironmentVariable("HOME");
        savedData_ = platform::getEnvironmentVariable("XDG_DATA_HOME");
        std::string pattern = std::filesystem::temp_directory_path().string() + "/meshfold-folders-XXXXXX";
        // mkdtemp replaces the six X characters in place, so the directory's real name is in
        // pattern only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The trailing slash is deliberate: the expected paths hold a single one, as in
        // "/home/Documents". Nothing has made this directory yet, so the create flag must make the
        // parents too.
        platform::setEnvironmentVariable("HOME", root_ + "/home/");
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        restore("HOME", savedHome_);
        restore("XDG_DATA_HOME", savedData_);
        std::filesystem::remove_all(root_);
    }
    // An absent value unsets the variable, which is different from leaving it set but empty.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            platform::setEnvironmentVariable(name, *value);
        } else {
            ::unsetenv(name);
        }
    }

    std::string root_;

private:
    std::optional<std::string> savedHome_;
    std::optional<std::string> savedData_;
};

TEST_F(KnownFolders, FoldersLieInTheHomeAndAreMadeWhenAskedTo) {
    const struct {
        int folder;
        std::string path;
    } cases[] = {
        {platform::kFolderRoamingAppData, root_ + "/home/.local/share"},
        {platform::kFolderLocalAppData, root_ + "/home/.local/share"},
        {platform::kFolderDocuments, root_ + "/home/Documents"},
        {platform::kFolderPictures, root_ + "/home/Pictures"},
    };
    for (const auto& c : cases) {
        std::string path;
        EXPECT_EQ(platform::getFolderPath(c.folder | platform::kFolderFlagCreate, path), platform::kFolderOk);
        EXPECT_EQ(path, c.path);
        EXPECT_TRUE(std::filesystem::is_directory(c.path));
        // Succeeds without the flag because the call above has made the directory.
        EXPECT_EQ(platform::getFolderPath(c.folder, path), platform::kFolderOk);
    }
    // A failed call must clear what the string held before.
    std::string path = "stale";
    EXPECT_EQ(platform::getFolderPath(12345, path), platform::kFolderInvalidArgument);
    EXPECT_EQ(path, "");
    platform::setEnvironmentVariable("HOME", root_ + "/other");
    EXPECT_EQ(platform::getFolderPath(platform::kFolderDocuments, path), platform::kFolderPathNotFound);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/other"));
}

TEST_F(KnownFolders, DataHomeComesFromTheBaseDirectoryVariableWhenItIsAbsolute) {
    std::string path;
    platform::setEnvironmentVariable("XDG_DATA_HOME", root_ + "/data");
    EXPECT_EQ(platform::getFolderPath(platform::kFolderLocalAppData | platform::kFolderFlagCreate, path),
              platform::kFolderOk);
    EXPECT_EQ(path, root_ + "/data");
    // A relative value is passed over, and the path falls back to the one below HOME.
    platform::setEnvironmentVariable("XDG_DATA_HOME", "data");
    EXPECT_EQ(platform::getFolderPath(platform::kFolderRoamingAppData | platform::kFolderFlagCreate, path),
              platform::kFolderOk);
    EXPECT_EQ(path, root_ + "/home/.local/share");
}

TEST_F(KnownFolders, NoHomeOrAFileInTheWayFails) {
    std::string path;
    ::unsetenv("HOME");
    EXPECT_EQ(platform::getFolderPath(platform::kFolderDocuments | platform::kFolderFlagCreate, path),
              platform::kFolderPathNotFound);
    platform::setEnvironmentVariable("HOME", "relative");
    EXPECT_EQ(platform::getFolderPath(platform::kFolderPictures | platform::kFolderFlagCreate, path),
              platform::kFolderPathNotFound);
    // The temporary stream closes at the end of this statement, leaving a regular file where the
    // home directory would be, so Documents can't be made below it.
    std::ofstream(root_ + "/file") << "x";
    platform::setEnvironmentVariable("HOME", root_ + "/file");
    EXPECT_EQ(platform::getFolderPath(platform::kFolderDocuments | platform::kFolderFlagCreate, path),
              platform::kFolderPathNotFound);
    EXPECT_EQ(path, "");
}
} // namespace
