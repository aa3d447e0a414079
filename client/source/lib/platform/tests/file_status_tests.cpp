// Status of paths: the device and inode tell what a path leads to, through links or not; a path
// that holds a zero byte names nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/pending_output.hpp"
#include "platform/random_access_file.hpp"
#include "platform/replacing_file_writer.hpp"
#include "platform/stdio_files.hpp"
#include "testing/temp_dir.hpp"

namespace {
namespace fs = platform::fs;

// The link d/self points at "." and so leads back to d: followed, it must report d's device and
// inode; unfollowed, its own inode.
TEST(FileStatus, DeviceAndInodeNameWhatAPathLeadsTo) {
    meshfold::testing::TempDir temp;
    const std::string directory = temp.makeDir("d");
    const std::string other = temp.makeDir("e");
    const std::string link = temp.makeSymlink(".", "d/self");
    fs::Status target, throughLink, unfollowed, elsewhere;
    ASSERT_EQ(fs::queryStatus(directory, true, target), 0);
    ASSERT_EQ(fs::queryStatus(link, true, throughLink), 0);
    ASSERT_EQ(fs::queryStatus(link, false, unfollowed), 0);
    ASSERT_EQ(fs::queryStatus(other, true, elsewhere), 0);
    // A filled-in inode is asked for first, because two statuses left at zero would also compare
    // equal below.
    EXPECT_NE(target.inode, 0u);
    EXPECT_EQ(throughLink.device, target.device);
    EXPECT_EQ(throughLink.inode, target.inode);
    EXPECT_NE(unfollowed.inode, target.inode); // the link itself
    EXPECT_NE(elsewhere.inode, target.inode);
}
} // namespace

// A counted path that holds a zero byte has no form the system takes (a C string ends at the zero,
// naming another file there): every entry of the file layer refuses it, and the file or directory
// the part before the zero names is left as it was.
namespace {
namespace fs = platform::fs;

// Each row makes one call with the victim's path, a zero byte and a suffix. A call that passed the
// text on as a C string would act on the victim itself, so the row must report a refusal and both
// files must still hold their text.
TEST(CountedPaths, APathHoldingAZeroByteIsRefusedAndNoOtherNameIsTouched) {
    struct Case {
        const char* name;
        // Called with the victim's path followed by a zero byte and a suffix; true when refused.
        bool (*refused)(const std::string& cut, const std::string& other);
    };
    // Asks for EINVAL itself, so that a failure for another reason does not count, such as EEXIST
    // from renameNoReplace onto the existing other file. Static, because the rows' lambdas must
    // capture nothing to convert to function pointers, and a static is usable without capture.
    static const auto einval = [](int error) { return error == EINVAL; };
    const Case cases[] = {
        {"unlinkFile", [](const std::string& cut, const std::string&) { return platform::unlinkFile(cut) != 0; }},
        {"openFileShared for writing",
         [](const std::string& cut, const std::string&) {
             // Mode wb would empty the victim if the path were cut at the zero, which the content
             // check after the call would show. A file that does open is closed, so a failing row
             // leaks no handle.
             std::FILE* const file = platform::openFileShared(cut, "wb");
             if (file != nullptr)
                 std::fclose(file);
             return file == nullptr;
         }},
        {"renameFile",
         [](const std::string& cut, const std::string& other) { return platform::renameFile(cut, other) != 0; }},
        {"renameFile onto it",
         [](const std::string& cut, const std::string& other) { return platform::renameFile(other, cut) != 0; }},
        {"fs::removeFile", [](const std::string& cut, const std::string&) { return einval(fs::removeFile(cut)); }},
        {"fs::openFile for writing",
         [](const std::string& cut, const std::string&) {
             std::FILE* file = nullptr;
             const int error = fs::openFile(cut, "wb", file);
             if (file != nullptr)
                 std::fclose(file);
             return einval(error);
         }},
        {"fs::moveFile onto it",
         [](const std::string& cut, const std::string& other) { return einval(fs::moveFile(other, cut)); }},
        {"fs::renameNoReplace",
         [](const std::string& cut, const std::string& other) { return einval(fs::renameNoReplace(cut, other)); }},
        {"fs::copyFile onto it",
         [](const std::string& cut, const std::string& other) { return einval(fs::copyFile(other, cut)); }},
        {"fs::copyFileToNewName from it",
         [](const std::string& cut, const std::string& other) {
             // The target is a name not yet taken, so only the source path can cause the refusal.
             return einval(fs::copyFileToNewName(cut, other + ".copy"));
         }},
        {"fs::setReadOnly",
         [](const std::string& cut, const std::string&) { return einval(fs::setReadOnly(cut, true)); }},
        {"fs::removeTree", [](const std::string& cut, const std::string&) { return einval(fs::removeTree(cut)); }},
        {"fs::queryStatus",
         [](const std::string& cut, const std::string&) {
             fs::Status status;
             return einval(fs::queryStatus(cut, true, status));
         }},
        {"ReplacingFileWriter::open",
         [](const std::string& cut, const std::string&) {
             fs::ReplacingFileWriter writer;
             return einval(writer.open(cut));
         }},
        {"RandomAccessFile::openForReading",
         [](const std::string& cut, const std::string&) {
             fs::RandomAccessFile file;
             return einval(file.openForReading(cut));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each row: damage done by one call cannot fail the rows after it.
        meshfold::testing::TempDir temp;
        const std::string victim = temp.writeFile("victim", "keep me");
        const std::string other = temp.writeFile("other", "other");
        // The length 5 counts the zero and the four characters of .tmp; built without it, the
        // suffix would be empty and the call would get the victim's plain path.
        EXPECT_TRUE(c.refused(victim + std::string("\0.tmp", 5), other));
        EXPECT_EQ(temp.readFile("victim"), "keep me");
        EXPECT_EQ(temp.readFile("other"), "other");
        // The word struct is needed because a function is named stat too. The owner's write bit is
        // what the setReadOnly row would clear, and a failing stat means the victim was removed or
        // renamed.
        struct stat status {};
        EXPECT_TRUE(::stat(victim.c_str(), &status) == 0 && (status.st_mode & 0200) != 0)
            << "it is gone or its permissions were changed";
    }
}

// The same cut for directories: the part before the zero is a free name, so a call that lost the
// rest would make the folder "made".
TEST(CountedPaths, ADirectoryNameHoldingAZeroByteMakesNothing) {
    struct Case {
        const char* name;
        // Takes the base as well, because makeDirectoriesBelow wants the directory and the chain
        // below it apart, while the other rows use the whole path.
        bool (*refused)(const std::string& base, const std::string& cut);
    };
    const Case cases[] = {
        {"createDirectory",
         [](const std::string&, const std::string& cut) { return platform::createDirectory(cut) == EINVAL; }},
        {"fs::makeDirectory",
         [](const std::string&, const std::string& cut) { return fs::makeDirectory(cut) == EINVAL; }},
        {"fs::makeDirectoriesBelow",
         [](const std::string& base, const std::string&) {
             // Eleven characters: made, the zero and /below, so the zero stands inside the chain
             // and not at its end.
             return fs::makeDirectoriesBelow(base, std::string("made\0/below", 11)) == EINVAL;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meshfold::testing::TempDir temp;
        EXPECT_TRUE(c.refused(temp.path(), temp.join("made") + std::string("\0.x", 3)));
        EXPECT_FALSE(temp.exists("made"));
    }
}

// A name joined to a checked directory's handle is a PathComponent, made only by its check: a text
// cannot reach such a join, so a zero byte (or a separator, or "..") in it is refused where the
// component is made, never cut by the system to the name before it.
template <class Name>
concept JoinsAsAnOutput = requires(fs::PendingOutput& output, const fs::CheckedDirectory& directory, Name name) {
    // Only asks whether the call compiles with this type of name; nothing is run.
    output.create(directory, name, fs::PendingOutput::Kind::File);
};
template <class Name>
concept JoinsAsAnEntry = requires(fs::PendingOutput& output, Name name) {
    output.publishEntry(name);
};
template <class Name>
concept JoinsAsAPlace = requires(const fs::CheckedDirectory& directory, Name name) {
    fs::OutputPlace{directory, name};
};
template <class Name>
concept JoinsAsADirectory = requires(const fs::CheckedDirectory& directory, fs::CheckedDirectory& out, Name name) {
    directory.openBelow(name, out);
    directory.holdsLink(name);
};
// Shows that the expressions compile with the right type. Without it the refusals below would also
// hold if a concept were broken by, say, a renamed method.
static_assert(JoinsAsAnOutput<fs::PathComponent> && JoinsAsAnEntry<fs::PathComponent> &&
              JoinsAsAPlace<fs::PathComponent> && JoinsAsADirectory<fs::PathComponent>);
// These are the usual types of text, so an implicit conversion from one of them to PathComponent
// would stop the build here.
static_assert(!JoinsAsAnOutput<std::string_view> && !JoinsAsAnOutput<std::string> && !JoinsAsAnOutput<const char*>);
static_assert(!JoinsAsAnEntry<std::string_view> && !JoinsAsAnEntry<std::string> && !JoinsAsAnEntry<const char*>);
static_assert(!JoinsAsAPlace<std::string_view> && !JoinsAsAPlace<std::string> && !JoinsAsAPlace<const char*>);
static_assert(!JoinsAsADirectory<std::string_view> && !JoinsAsADirectory<std::string> &&
              !JoinsAsADirectory<const char*>);

TEST(CountedPaths, ANameMadeBelowACheckedDirectoryIsOneEntryOrNothing) {
    struct Case {
        const char* name;
        // Called with the test's directory; true when refused.
        bool (*refused)(const std::string& directory);
    };
    const Case cases[] = {
        {"createUniqueTempFile with a zero in its prefix",
         [](const std::string& directory) {
             // The length 6 keeps the zero after fresh as part of the prefix.
             return platform::createUniqueTempFile(directory, std::string("fresh\0", 6)).empty();
         }},
        {"createUniqueTempFile with a separator in its prefix",
         [](const std::string& directory) { return platform::createUniqueTempFile(directory, "made/fresh").empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        meshfold::testing::TempDir temp;
        temp.writeFile("victim", "keep me");
        // The folder exists so that the prefix made/fresh could lead to a real place: a missing
        // folder cannot be the cause of the refusal.
        temp.makeDir("made");
        EXPECT_TRUE(c.refused(temp.path()));
        std::vector<std::string> names;
        // Walks into made as well, where a file from the second row would land. The order of a
        // directory walk is unspecified, hence the sort below.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.path()))
            names.push_back(entry.path().lexically_relative(temp.path()).string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"made", "victim"}));
        EXPECT_EQ(temp.readFile("victim"), "keep me");
    }
}
} // namespace
