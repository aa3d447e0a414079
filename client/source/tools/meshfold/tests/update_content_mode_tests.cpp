// Update-content mode through the tool's run: the copy of the source file or tree, the rewrite
// of every copied .geometry file, the refusals and their exit codes, and sources never written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "geometry_compiler/update_content.hpp"
#include "meshfold/args.hpp"
#include "meshfold/tool.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "testing/geometry_writer.hpp"
#include "testing/log_capture.hpp"
#include "testing/subprocess.hpp"
#include "testing/temp_dir.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace update_content_mode_tests {

using meshfold::testing::GeometryWriter;
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void putWord(std::string& out, uint32_t word) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(char(word >> (8 * i)));
    }
}

// A .geometry image with one "set3/xyznuvtbpc" buffer of `count` vertices (stride 28), or, with
// `current`, a buffer of the current "set3/xyznuvtpc" layout that needs no rewrite.
std::string geometryFile(int count, bool current = false) {
    std::string vertices;
    for (int i = 0; i < count; ++i) {
        vertices.append(12, char(i));                                    // position
        putWord(vertices, meshfold::testing::oldDirectionWord(0, 0, 1)); // normal
        vertices.append(4, char(0x40 + i));                              // texture coordinate
        putWord(vertices, meshfold::testing::oldDirectionWord(1, 0, 0)); // tangent
        if (!current) {
            putWord(vertices, meshfold::testing::oldDirectionWord(0, 1, 0)); // binormal
        }
    }
    GeometryWriter w;
    w.verticesMapping = {{0x11111111u, 0, 0x3C00, 0, uint32_t(count)}};
    w.vertices = {{current ? "set3/xyznuvtpc" : "set3/xyznuvtbpc", uint16_t(current ? 24 : 28), vertices}};
    return w.bytes();
}

class UpdateContentMode : public ::testing::Test {
protected:
    void SetUp() override { Tavi::PrimitiveVertexFormat::init(false); }
    void TearDown() override { Tavi::PrimitiveVertexFormat::fini(); }

    int runUpdate(const std::string& source, const std::string& destination, bool tree) {
        meshfold::Args args;
        args.srcPath = wide(source);
        args.dstPath = wide(destination);
        args.tree = tree;
        args.updateContent = true;
        return meshfold::run(args);
    }

    // What the library's rewrite makes of `bytes`.
    std::string rewritten(const std::string& bytes) {
        TempDir scratch;
        const std::string path = scratch.writeFile("x.geometry", bytes);
        EXPECT_TRUE(updateGeometryFile(path, path));
        return scratch.readFile("x.geometry");
    }

    // Every entry below `root` (links not followed) with its kind and a file's bytes.
    static std::vector<std::string> snapshot(const std::string& root) {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string line = fs::relative(entry.path(), root).string();
            if (entry.is_symlink()) {
                line += " -> " + fs::read_symlink(entry.path()).string();
            } else if (entry.is_directory()) {
                line += "/";
            } else {
                std::ifstream file(entry.path(), std::ios::binary);
                line += ": " + std::string(std::istreambuf_iterator<char>(file), {});
            }
            entries.push_back(line);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    TempDir dir;
};

TEST_F(UpdateContentMode, SingleFileIsCopiedAndRewritten) {
    const std::string old = geometryFile(10);
    const std::string source = dir.writeFile("src/model.geometry", old);
    dir.makeDir("dst");

    LogCapture log;
    EXPECT_EQ(runUpdate(source, dir.join("dst"), false), 0);
    EXPECT_EQ(dir.readFile("dst/model.geometry"), rewritten(old));
    EXPECT_NE(dir.readFile("dst/model.geometry"), old);
    EXPECT_EQ(dir.readFile("src/model.geometry"), old);
    EXPECT_TRUE(log.contains("INFO: [Other] updated the file model.geometry\n"));
}

TEST_F(UpdateContentMode, TreeIsCopiedWholeAndEveryOldFileRewritten) {
    const std::string old = geometryFile(3);
    const std::string expected = rewritten(old);
    const std::string current = geometryFile(2, true);
    dir.writeFile("assets/a/b/ship.geometry", old);
    dir.writeFile("assets/a/notes.txt", "keep me");
    dir.writeFile("assets/c.geometry", current);
    dir.writeFile("assets/z/boat.geometry", old);
    dir.makeDir("assets/empty");
    dir.makeDir("assets/dir.geometry");
    dir.makeSymlink("../c.geometry", "assets/a/link.geometry");
    // A link that leads back into the source tree: its copy is rewritten, never the source.
    dir.makeSymlink(dir.join("assets/z/boat.geometry"), "assets/y.geometry");
    dir.makeDir("out");
    const auto sources = snapshot(dir.join("assets"));

    LogCapture log;
    EXPECT_EQ(runUpdate(dir.join("assets"), dir.join("out"), true), 0);
    EXPECT_EQ(snapshot(dir.join("assets")), sources);
    EXPECT_EQ(dir.readFile("out/assets/a/b/ship.geometry"), expected);
    EXPECT_EQ(dir.readFile("out/assets/z/boat.geometry"), expected);
    EXPECT_EQ(dir.readFile("out/assets/c.geometry"), current);
    EXPECT_EQ(dir.readFile("out/assets/a/notes.txt"), "keep me");
    EXPECT_TRUE(fs::is_directory(dir.join("out/assets/empty")));
    EXPECT_TRUE(fs::is_directory(dir.join("out/assets/dir.geometry")));
    // A linked file is copied as the file it names, here one with current formats only.
    EXPECT_FALSE(fs::is_symlink(dir.join("out/assets/a/link.geometry")));
    EXPECT_EQ(dir.readFile("out/assets/a/link.geometry"), current);
    EXPECT_FALSE(fs::is_symlink(dir.join("out/assets/y.geometry")));
    EXPECT_EQ(dir.readFile("out/assets/y.geometry"), expected);
    // One line per rewritten file, in walk order.
    std::vector<std::string> updated;
    for (const std::string& line : log.lines()) {
        if (line.find("updated the file") != std::string::npos) {
            updated.push_back(line);
        }
    }
    EXPECT_EQ(updated, (std::vector<std::string>{"INFO: [Other] updated the file ship.geometry\n",
                                                 "INFO: [Other] updated the file y.geometry\n",
                                                 "INFO: [Other] updated the file boat.geometry\n"}));
}

// Links are followed to files only: whatever a file link names, in the source or outside it,
// relative or absolute, is copied as a file of the tree and rewritten there; a link to a
// directory (a loop among them) is skipped with a WARNING, and so is a link that leads to nothing.
TEST_F(UpdateContentMode, TreeCopiesWhatFileLinksNameAndSkipsDirectoryLinks) {
    const std::string old = geometryFile(3);
    const std::string expected = rewritten(old);
    dir.writeFile("outside/far.geometry", old);
    dir.writeFile("assets/a/inner.geometry", old);
    dir.makeSymlink("../../outside/far.geometry", "assets/a/relative.geometry");
    dir.makeSymlink(dir.join("outside/far.geometry"), "assets/absolute.geometry");
    dir.makeSymlink("a", "assets/linked");
    dir.makeSymlink(".", "assets/a/loop");
    dir.makeSymlink(dir.join("outside"), "assets/away");
    dir.makeSymlink("missing.geometry", "assets/dangling.geometry");
    dir.makeDir("out");
    const auto sources = snapshot(dir.join("assets"));
    const auto outside = snapshot(dir.join("outside"));

    LogCapture log;
    EXPECT_EQ(runUpdate(dir.join("assets"), dir.join("out"), true), 0);
    EXPECT_EQ(snapshot(dir.join("assets")), sources);
    EXPECT_EQ(snapshot(dir.join("outside")), outside);
    EXPECT_EQ(
        snapshot(dir.join("out")),
        (std::vector<std::string>{"assets/", "assets/a/", "assets/a/inner.geometry: " + expected,
                                  "assets/a/relative.geometry: " + expected, "assets/absolute.geometry: " + expected}));
    for (const char* skipped :
         {"assets/linked: a link to a directory is not copied", "assets/a/loop: a link to a directory is not copied",
          "assets/away: a link to a directory is not copied", "assets/dangling.geometry: the link leads to nothing"}) {
        EXPECT_TRUE(log.contains("WARNING: [Other] skipped " + dir.join(skipped) + "\n")) << skipped;
    }
    EXPECT_FALSE(log.contains("ERROR"));
}

// An entry of the source tree is copied, opened, rewritten and renamed by its joined path only
// when its name is one component; any other is skipped with a WARNING that names it. A name such
// as "..\\..\\..\\victim.geometry" read back as a path would replace a file outside the
// destination.
TEST_F(UpdateContentMode, EntriesNamedByNoComponentAreSkipped) {
    const std::string old = geometryFile(3);
    const struct {
        const char* name;
        const char* problem;
    } cases[] = {
        {"..\\..\\..\\victim.geometry", "holds a separator"},
        {"c:victim.geometry", "starts with a drive"},
        {"a:", "starts with a drive"},
    };
    dir.writeFile("victim.geometry", old);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = "x/out" + std::to_string(&c - cases);
        dir.writeFile(std::string("assets/") + c.name + (std::string(c.name) == "a:" ? "/m.geometry" : ""), old);
        dir.writeFile("assets/kept.geometry", old);
        dir.makeDir(out);

        LogCapture log;
        EXPECT_EQ(runUpdate(dir.join("assets"), dir.join(out), true), 0);
        EXPECT_TRUE(log.contains(std::string("WARNING: [Other] skipped the entry '") + c.name + "' of " +
                                 dir.join("assets") + ": its name " + c.problem + "\n"));
        EXPECT_EQ(snapshot(dir.join(out)),
                  (std::vector<std::string>{"assets/", "assets/kept.geometry: " + rewritten(old)}));
        EXPECT_EQ(dir.readFile("victim.geometry"), old);
        fs::remove_all(dir.join("assets"));
    }
}

TEST_F(UpdateContentMode, TreeWithoutGeometryFilesIsASuccess) {
    dir.writeFile("assets/readme.txt", "x");
    dir.makeDir("out");
    EXPECT_EQ(runUpdate(dir.join("assets"), dir.join("out"), true), 0);
    EXPECT_EQ(dir.readFile("out/assets/readme.txt"), "x");
}

TEST_F(UpdateContentMode, RefusalsAreBadArgumentsAndCopyNothing) {
    dir.writeFile("src/model.geometry", geometryFile(1));
    dir.writeFile("src/model.geo", geometryFile(1));
    dir.writeFile("src/model.GEOMETRY", geometryFile(1));
    dir.writeFile("src/sub/inner.geometry", geometryFile(1));
    dir.writeFile("taken/model.geometry", "already here");
    dir.writeFile("afile", "x");
    dir.makeDir("dst");
    struct Case {
        const char* what;
        std::string source;
        std::string destination;
        bool tree;
        std::string message;
    } const cases[] = {
        {"target exists", dir.join("src/model.geometry"), dir.join("taken"), false,
         "ERROR: [Other] the output directory already has the file/directory model.geometry inside of it\n"},
        {"tree of a file", dir.join("src/model.geometry"), dir.join("dst"), true,
         "ERROR: [Other] model.geometry must be a directory\n"},
        {"single of a directory", dir.join("src/sub"), dir.join("dst"), false, "ERROR: [Other] sub must be a file\n"},
        {"other extension", dir.join("src/model.geo"), dir.join("dst"), false,
         "ERROR: [Other] expected the src file to have a '.geometry' extension " + dir.join("src/model.geo") + "\n"},
        {"extension case counts", dir.join("src/model.GEOMETRY"), dir.join("dst"), false,
         "ERROR: [Other] expected the src file to have a '.geometry' extension " + dir.join("src/model.GEOMETRY") +
             "\n"},
        {"destination is a file", dir.join("src/model.geometry"), dir.join("afile"), false,
         "ERROR: [Other] path " + dir.join("afile") + " is not a directory\n"},
        {"destination inside the source tree", dir.join("src"), dir.join("src/sub"), true,
         "ERROR: [Other] the destination " + dir.join("src/sub") + " lies inside the source directory " +
             dir.join("src") + "\n"},
        {"destination is the source tree", dir.join("src"), dir.join("src"), true, "lies inside the source directory"},
    };
    const auto before = snapshot(dir.path());
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(runUpdate(c.source, c.destination, c.tree), 2) << c.what;
        EXPECT_TRUE(log.contains(c.message)) << c.what;
        EXPECT_EQ(snapshot(dir.path()), before) << c.what;
    }
}

// A copy stands under its name only when every file of it is rewritten: the first file that
// cannot be rewritten ends the run, and no copy is left.
TEST_F(UpdateContentMode, FailureStopsAtTheFirstBadFileAndLeavesNoCopy) {
    const std::string old = geometryFile(2);
    dir.writeFile("assets/1.geometry", old);
    dir.writeFile("assets/2.geometry", "not an image");
    dir.writeFile("assets/3.geometry", old);
    dir.makeDir("out");
    const auto sources = snapshot(dir.join("assets"));

    LogCapture log;
    EXPECT_EQ(runUpdate(dir.join("assets"), dir.join("out"), true), 3);
    EXPECT_EQ(snapshot(dir.join("assets")), sources);
    EXPECT_TRUE(fs::is_empty(dir.join("out")));
    EXPECT_TRUE(log.contains("ERROR: [Other] failed to unpack the data, traceback: "));
}

TEST(UpdateContentCommandLine, VerboseRunAndRefusal) {
    TempDir dir;
    dir.writeFile("src/model.geometry", geometryFile(4));
    dir.makeDir("dst");
    auto result = meshfold::testing::runProcess(
        MESHFOLD_EXECUTABLE, {"--verbose", "--update-content", dir.join("src/model.geometry"), dir.join("dst")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "updated the file model.geometry\n");

    result = meshfold::testing::runProcess(MESHFOLD_EXECUTABLE,
                                           {"--update-content", dir.join("src/model.geometry"), dir.join("dst")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err, "ERROR: the output directory already has the file/directory model.geometry inside of it\n");
    EXPECT_EQ(result.out, "");
}

} // namespace

} // namespace update_content_mode_tests
