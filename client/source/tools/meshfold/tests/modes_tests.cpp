// The single-model and tree modes through a recording compiler: which files make up a model's
// request, where outputs land, and how a failure stops a tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "files_below.hpp"
#include "meshfold/modes.hpp"
#include "meshfold/tool.hpp"
#include "platform/file_system.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of the heap's live bytes (its runtime defines it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace fs = std::filesystem;
using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// One recorded compile. The request is held by value, so a test can read it after `run` or
// `processModel` has returned and the reference handed to the compile function is gone.
struct Call {
    GeometryCompiler::Request request;
    std::string destination;
};

// Records every compile; writes the destination unless its file name is in `failing`.
struct RecordingCompiler {
    std::vector<Call> calls;
    // Bare file names such as "b.geometry", compared with the last component of the destination,
    // so the folder plays no part in the match.
    std::vector<std::string> failing;

    // The lambda holds `this`, so the recorder has to stay alive and in place while the returned
    // function is in use. Copies of the function append to the same `calls`.
    meshfold::CompileFunction function() {
        return [this](const GeometryCompiler::Request& request, const platform::fs::OutputPlace& place) {
            const std::string& destination = place.shown;
            // Recorded before the failure check, so a model that is made to fail still counts as a
            // call.
            calls.push_back({request, destination});
            for (const std::string& name : failing) {
                if (fs::path(destination).filename() == name) {
                    return false;
                }
            }
            // The temporary stream closes at the end of this statement, so the file is complete
            // before success is reported. A stream creates no folders: the file appears only if
            // the caller made the destination's directory first.
            std::ofstream(destination) << "geometry";
            return true;
        };
    }
};

// Each byte of the two strings becomes one UTF-16 unit without decoding, which is right for ASCII
// paths only. Tests that need other characters have to write the u"" literal themselves.
meshfold::Args treeArgs(const std::string& source, const std::string& destination) {
    meshfold::Args args;
    args.tree = true;
    args.srcPath = std::u16string(source.begin(), source.end());
    args.dstPath = std::u16string(destination.begin(), destination.end());
    return args;
}

} // namespace

// The model name is the stem cut at a suffix, whatever the extension. A main file needs both the
// exact extension ".primitives" and a stem from which nothing was cut: "ship.geometry" passes the
// second condition but not the first, "ship_Full.primitives" the first but not the second.
TEST(ModelNaming, SuffixRules) {
    struct Case {
        const char* path;
        const char* modelName;
        bool isMain;
    };
    // "_lod" needs no digit after it, so "x_lodge" is cut to "x". "_Full" is looked for first:
    // "ship_lod1_Full" loses just that ending and keeps "_lod1", while "ship_Full_lod1" is cut at
    // "_Full" and loses both.
    const Case cases[] = {
        {"ship.primitives", "ship", true},
        {"dir/ship_lod2.primitives", "ship", false},
        {"ship_Full.primitives", "ship", false},
        {"ship_Full_lod1.primitives", "ship", false}, // "_Full" wins over a later "_lod"
        {"ship_lod1_Full.primitives", "ship_lod1", false},
        {"x_lodge.primitives", "x", false},
        {"ship_full.primitives", "ship_full", true}, // case counts
        {"ship.PRIMITIVES", "ship", false},
        {"ship.geometry", "ship", false},
        {"a.b.primitives", "a.b", true},
        {".primitives", ".primitives", false}, // a leading dot starts no extension
    };
    // Both functions run on the same path, so a change to the suffix rules that reaches one and
    // not the other shows up here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(meshfold::getModelName(c.path), c.modelName);
        EXPECT_EQ(meshfold::isMainPrimitives(c.path), c.isMain);
    }
}

TEST(ModelNaming, CommandLinePathsTakeBothSeparators) {
    EXPECT_EQ(meshfold::toPath(u"models\\ship.primitives"), fs::path("models/ship.primitives"));
    // U+00F6 becomes the two UTF-8 bytes C3 B6. The expected literal is split after \xb6 because
    // the letters "be" that follow are hex digits and would be read as part of the escape. The
    // input below is split for the same reason; its lone surrogate D800 has no UTF-8 form, hence
    // the empty path.
    EXPECT_EQ(meshfold::toPath(u"m\u00f6bel/ship.primitives").native(), "m\xc3\xb6"
                                                                        "bel/ship.primitives");
    // No look-alike: a path with no exact UTF-8 form names no file.
    EXPECT_EQ(meshfold::toPath(u"m\xD800"
                               u"bel/ship.primitives"),
              fs::path());
}

TEST(DirectoryName, TakesTheLastComponentOfTheAbsolutePath) {
    // Taken from the process itself, so the test does not depend on the folder it is started in.
    const std::string current = fs::current_path().filename().native();
    EXPECT_EQ(meshfold::getDirectoryName("."), current);
    EXPECT_EQ(meshfold::getDirectoryName("./"), current);
    EXPECT_EQ(meshfold::getDirectoryName("models/"), "models");
    EXPECT_EQ(meshfold::getDirectoryName("models"), "models");
    // The ".." is resolved before the last component is taken: /data/assets/.. becomes /data,
    // which gives "data" and not "..". The root below has no last component, so its name is empty.
    EXPECT_EQ(meshfold::getDirectoryName("/data/assets/.."), "data");
    EXPECT_EQ(meshfold::getDirectoryName("/"), "");
}

TEST(ProcessModel, GathersMainFileSortedLodsAndExistingCompanions) {
    TempDir dir;
    dir.writeFile("ship.primitives", "x");
    dir.writeFile("lods/ship_lod1.primitives", "x");
    dir.writeFile("lods/ship_Full.primitives", "x");
    dir.writeFile("lods/other_lod1.primitives", "x");
    dir.writeFile("lods/ship_lod1.geometry", "x");
    dir.writeFile("lods/ship_LOD3.primitives", "x");        // "_LOD" is no suffix: model ship_LOD3
    dir.writeFile("lods/deeper/ship_lod4.primitives", "x"); // only the "lods" level counts
    dir.makeDir("lods/ship_lod2.primitives");               // a directory is no level-of-detail file
    dir.makeDir("ship.collision");                          // existence alone decides for companions
    dir.writeFile("ship.armorvisual", "x");

    LogCapture log(ZQ::LogLevel::INFO);
    RecordingCompiler compiler;
    ASSERT_TRUE(
        meshfold::processModel(dir.join("ship.primitives"), dir.join("out/a/ship.geometry"), compiler.function()));

    ASSERT_EQ(compiler.calls.size(), 1u);
    const GeometryCompiler::Request& request = compiler.calls[0].request;
    // The main file comes first and the level-of-detail files follow, sorted by name and not in
    // directory order: "ship_Full" precedes "ship_lod1" since f comes before l. The matcher is
    // exact, so a wrongly accepted decoy from the setup above would fail it.
    EXPECT_THAT(request.primitives, ElementsAre(dir.join("ship.primitives"), dir.join("lods/ship_Full.primitives"),
                                                dir.join("lods/ship_lod1.primitives")));
    EXPECT_EQ(request.collision, dir.join("ship.collision"));
    // An absent companion is an empty string in the request, not an error.
    EXPECT_EQ(request.armor, "");
    EXPECT_EQ(request.armorVisual, dir.join("ship.armorvisual"));
    EXPECT_EQ(request.modelName, "ship");
    EXPECT_EQ(compiler.calls[0].destination, dir.join("out/a/ship.geometry"));
    EXPECT_TRUE(dir.exists("out/a/ship.geometry")); // the directories were created

    // One line for each primitives file in request order, then the destination after "==>". The
    // companions that were found get no line.
    EXPECT_THAT(log.lines(), ElementsAre("INFO: [Other] " + dir.join("ship.primitives") + "\n",
                                         "INFO: [Other] " + dir.join("lods/ship_Full.primitives") + "\n",
                                         "INFO: [Other] " + dir.join("lods/ship_lod1.primitives") + "\n",
                                         "INFO: [Other] ==> " + dir.join("out/a/ship.geometry") + "\n"));
}

TEST(ProcessModel, LoneModelGivesOneFileAndNoCompanions) {
    TempDir dir;
    dir.writeFile("ship.primitives", "x");
    // A plain file called "lods" counts as having no level-of-detail files; the model still
    // compiles.
    dir.writeFile("lods", "not a directory");
    RecordingCompiler compiler;
    ASSERT_TRUE(meshfold::processModel(dir.join("ship.primitives"), dir.join("ship.geometry"), compiler.function()));
    const GeometryCompiler::Request& request = compiler.calls.at(0).request;
    EXPECT_THAT(request.primitives, ElementsAre(dir.join("ship.primitives")));
    // The joined text is empty only if each of the three companion paths is empty.
    EXPECT_EQ(request.collision + request.armor + request.armorVisual, "");
}

// The model name here is the whole stem, "ship_lod1", although `getModelName` would cut the same
// path to "ship". Level-of-detail files and companions are then looked up under the longer name:
// "ship_lod1_lod1" belongs to it, while "ship_lod2" and "ship.armor" belong to "ship".
TEST(ProcessModel, LevelOfDetailFileGivenDirectlyIsItsOwnModel) {
    TempDir dir;
    dir.writeFile("ship_lod1.primitives", "x");
    dir.writeFile("ship_lod1.armor", "x");
    dir.writeFile("ship.armor", "x");
    dir.writeFile("lods/ship_lod1_lod1.primitives", "x");
    dir.writeFile("lods/ship_lod2.primitives", "x");
    RecordingCompiler compiler;
    ASSERT_TRUE(meshfold::processModel(dir.join("ship_lod1.primitives"), dir.join("o.geometry"), compiler.function()));
    const GeometryCompiler::Request& request = compiler.calls.at(0).request;
    EXPECT_EQ(request.modelName, "ship_lod1");
    EXPECT_THAT(request.primitives,
                ElementsAre(dir.join("ship_lod1.primitives"), dir.join("lods/ship_lod1_lod1.primitives")));
    EXPECT_EQ(request.armor, dir.join("ship_lod1.armor"));
}

TEST(ProcessModel, UncreatableDestinationFailsBeforeCompiling) {
    TempDir dir;
    dir.writeFile("ship.primitives", "x");
    // A regular file named "out" makes it impossible to create a directory of that name.
    dir.writeFile("out", "a file where a directory should be");
    LogCapture log(ZQ::LogLevel::ERROR);
    RecordingCompiler compiler;
    EXPECT_FALSE(
        meshfold::processModel(dir.join("ship.primitives"), dir.join("out/ship.geometry"), compiler.function()));
    // The directory is made before the compile function is called, so no work is spent on a model
    // that has nowhere to go.
    EXPECT_THAT(compiler.calls, IsEmpty());
    ASSERT_EQ(log.lines().size(), 1u);
    // The reason that follows the colon is left open; only the path and the wording before it are
    // fixed.
    EXPECT_THAT(log.lines()[0], HasSubstr("ERROR: [Other] failed to create path " + dir.join("out") + ": "));
}

TEST(ProcessTree, MirrorsTheSourceTreeInSortedOrder) {
    TempDir dir;
    dir.writeFile("assets/a/b/ship.primitives", "x");
    dir.writeFile("assets/a/b/lods/ship_lod1.primitives", "x");
    dir.writeFile("assets/a/b/ship.collision", "x");
    dir.writeFile("assets/Zeta.primitives", "x");
    dir.writeFile("assets/boat.primitives", "x");
    dir.writeFile("assets/notes.txt", "x");
    dir.writeFile("assets/a/lods/crate.primitives", "x"); // a main file wherever it lies
    dir.makeDir("assets/dir.primitives");
    dir.makeDir("out");

    LogCapture log(ZQ::LogLevel::INFO);
    RecordingCompiler compiler;
    // The compile function is handed to `run`, so the whole path from arguments to exit code is
    // exercised without the real compiler.
    EXPECT_EQ(meshfold::run(treeArgs(dir.join("assets"), dir.join("out")), compiler.function()), 0);

    std::vector<std::string> destinations;
    for (const Call& call : compiler.calls) {
        destinations.push_back(call.destination);
    }
    // The source folder's own name is added below the destination, hence "out/assets". Files and
    // folders are sorted together without regard to case: "boat" comes before "Zeta", where plain
    // byte order would put the capital Z ahead of both "a" and "boat".
    EXPECT_THAT(destinations,
                ElementsAre(dir.join("out/assets/a/b/ship.geometry"), dir.join("out/assets/a/lods/crate.geometry"),
                            dir.join("out/assets/boat.geometry"), dir.join("out/assets/Zeta.geometry")));
    EXPECT_THAT(compiler.calls[0].request.primitives,
                ElementsAre(dir.join("assets/a/b/ship.primitives"), dir.join("assets/a/b/lods/ship_lod1.primitives")));
    EXPECT_EQ(compiler.calls[0].request.collision, dir.join("assets/a/b/ship.collision"));
    // Four main files, four outputs: the level-of-detail file went into the request for "ship",
    // and the text file and the directory named "dir.primitives" were passed over.
    EXPECT_EQ(log.lines().back(), "INFO: [Other] Success: 4 files generated\n");
}

// Models of one folder share its "lods" directory, which the walk lists once for them: each
// still gets only its own level-of-detail files, and a folder further on gets its own.
TEST(ProcessTree, ModelsOfOneFolderShareTheirLodsDirectory) {
    TempDir dir;
    for (const char* name : {"src/a/hull", "src/a/deck", "src/b/hull"}) {
        dir.writeFile(std::string(name) + ".primitives", "x");
    }
    // Between them these names cover a file for each model, a "_Full" variant and an odd name with
    // two leading dots, which fits neither "hull" nor "deck" and so must turn up in no request.
    for (const char* name : {"src/a/lods/hull_lod1", "src/a/lods/deck_lod1", "src/a/lods/deck_Full",
                             "src/a/lods/..primitives_lod1", "src/b/lods/hull_lod2"}) {
        dir.writeFile(std::string(name) + ".primitives", "x");
    }
    dir.writeFile("src/a/lods/.primitives", "x"); // no stem: no model's file
    dir.makeDir("out");
    RecordingCompiler compiler;
    EXPECT_EQ(meshfold::run(treeArgs(dir.join("src"), dir.join("out")), compiler.function()), 0);
    // Sorted order makes the calls a/deck, a/hull, b/hull.
    ASSERT_EQ(compiler.calls.size(), 3u);
    EXPECT_THAT(compiler.calls[0].request.primitives,
                ElementsAre(dir.join("src/a/deck.primitives"), dir.join("src/a/lods/deck_Full.primitives"),
                            dir.join("src/a/lods/deck_lod1.primitives")));
    EXPECT_THAT(compiler.calls[1].request.primitives,
                ElementsAre(dir.join("src/a/hull.primitives"), dir.join("src/a/lods/hull_lod1.primitives")));
    // Both folders have a model "hull". Finding "hull_lod2" and not "hull_lod1" here shows that
    // the listing of src/a/lods was not carried over to src/b.
    EXPECT_THAT(compiler.calls[2].request.primitives,
                ElementsAre(dir.join("src/b/hull.primitives"), dir.join("src/b/lods/hull_lod2.primitives")));
}

// A folder's "lods" directory is listed once for all its models, also when a subfolder (with a
// "lods" directory of its own) is walked between them: a file that appears there after the
// listing is not taken.
TEST(ProcessTree, LodsDirectoryIsListedOncePerFolder) {
    TempDir dir;
    dir.writeFile("src/first.primitives", "x");
    dir.writeFile("src/m/inner.primitives", "x");
    dir.writeFile("src/m/lods/inner_lod1.primitives", "x");
    dir.writeFile("src/second.primitives", "x");
    dir.writeFile("src/lods/second_lod1.primitives", "x");
    dir.makeDir("out");
    RecordingCompiler compiler;
    const meshfold::CompileFunction record = compiler.function();
    EXPECT_EQ(meshfold::run(treeArgs(dir.join("src"), dir.join("out")),
                            [&](const GeometryCompiler::Request& request, const platform::fs::OutputPlace& place) {
                                // Runs during each compile, the first time for "first", when
                                // src/lods has been listed already but "second" has not had its
                                // turn. Later calls write the same file again.
                                dir.writeFile("src/lods/second_lod2.primitives", "x");
                                return record(request, place);
                            }),
              0);
    // The folder "m" sorts between "first" and "second", so the walk goes down into it and comes
    // back to src. The listing for src has to survive that detour.
    ASSERT_EQ(compiler.calls.size(), 3u);
    EXPECT_THAT(compiler.calls[1].request.primitives,
                ElementsAre(dir.join("src/m/inner.primitives"), dir.join("src/m/lods/inner_lod1.primitives")));
    // "second_lod2" is on disk by now. Its absence from the request shows that the listing made
    // for "first" was used again.
    EXPECT_THAT(compiler.calls[2].request.primitives,
                ElementsAre(dir.join("src/second.primitives"), dir.join("src/lods/second_lod1.primitives")));
}

TEST(ProcessTree, StopsAtTheFirstFailingModel) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
        dir.writeFile(std::string("src/") + name + ".primitives", "x");
    }
    dir.makeDir("out");
    LogCapture log(ZQ::LogLevel::INFO);
    RecordingCompiler compiler;
    // The middle model of three fails, so the test sees what came before the failure and what
    // would have come after it.
    compiler.failing = {"b.geometry"};
    EXPECT_EQ(meshfold::run(treeArgs(dir.join("src"), dir.join("out")), compiler.function()), 3);
    // The calls are "a" and the failing "b"; "c" is not tried.
    EXPECT_EQ(compiler.calls.size(), 2u);
    // A failure does not roll back: the output of a model compiled earlier stays on disk.
    EXPECT_TRUE(dir.exists("out/src/a.geometry"));
    EXPECT_FALSE(dir.exists("out/src/c.geometry"));
    EXPECT_FALSE(log.contains("Success"));
}

// Finding no model is not a failure: the exit code is 0 and the count line is still written.
TEST(ProcessTree, EmptyTreeSucceedsWithCountZero) {
    TempDir dir;
    dir.writeFile("src/readme.txt", "x");
    dir.makeDir("out");
    LogCapture log(ZQ::LogLevel::INFO);
    RecordingCompiler compiler;
    EXPECT_EQ(meshfold::run(treeArgs(dir.join("src/"), dir.join("out")), compiler.function()), 0);
    EXPECT_THAT(compiler.calls, IsEmpty());
    EXPECT_EQ(log.lines().back(), "INFO: [Other] Success: 0 files generated\n");
}

// A main file of the longest legal name has companions whose names cannot exist (".armorvisual"
// is one byte longer than ".primitives"): they are absent, and the tree goes on to the next model.
TEST(ProcessTree, CompanionNameTooLongToExistIsAbsent) {
    TempDir dir;
    // 255 bytes is the usual limit for one file name on Linux. ".primitives" takes 11, so the stem
    // is "a_" plus 242 x's, 244 bytes. With ".armorvisual" the name would need 244 + 12 = 256.
    const std::string stem = "a_" + std::string(255 - 2 - std::string(".primitives").size(), 'x');
    dir.writeFile("src/" + stem + ".primitives", "x");
    dir.writeFile("src/sub/zz.primitives", "x");
    dir.makeDir("out");
    RecordingCompiler compiler;
    EXPECT_EQ(meshfold::run(treeArgs(dir.join("src"), dir.join("out")), compiler.function()), 0);
    ASSERT_EQ(compiler.calls.size(), 2u);
    // Looking up a name over the limit gives an error rather than "not found"; it has to end as an
    // empty path like other absent companions. The stem starts with "a", so this model comes
    // before "sub" and the second call proves that the walk went on.
    EXPECT_EQ(compiler.calls[0].request.armorVisual, "");
    EXPECT_EQ(compiler.calls[1].destination, dir.join("out/src/sub/zz.geometry"));
}

// Outputs never land outside the destination: a destination in the source is refused, and no
// link is followed at the destination root, a folder below it or an output file. The links lead
// to a victim folder that must stay untouched.
TEST(ProcessTree, NeverWritesThroughALinkOrIntoTheSource) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> links; // (link, target in the temp dir)
        std::vector<std::string> folders;                       // made before the run
        const char* source;
        const char* destination;
        // 2 where the destination or its root folder is refused, 3 where the trouble lies further
        // down and the model fails.
        int exitCode;
        // Matched as part of the logged line, so an entry may stop before the end of the message.
        std::string message; // with {} for the temp dir
    } const cases[] = {
        {"destination is the source",
         {{"S/S", "victim"}},
         {},
         "S",
         "S",
         2,
         "ERROR: [Other] the destination {}/S lies inside the source directory {}/S\n"},
        {"destination inside the source",
         {{"S/out/S", "victim"}},
         {"S/out"},
         "S",
         "S/out",
         2,
         "ERROR: [Other] the destination {}/S/out lies inside the source directory {}/S\n"},
        {"destination reached through a link into the source",
         {{"into", "S"}},
         {},
         "S",
         "into",
         2,
         "ERROR: [Other] the destination {}/into lies inside the source directory {}/S\n"},
        {"destination root is the source",
         {},
         {},
         "D/S",
         "D",
         2,
         "ERROR: [Other] the destination {}/D/S lies inside the source directory {}/D/S\n"},
        {"destination root is a link",
         {{"out/S", "victim"}},
         {},
         "S",
         "out",
         2,
         "ERROR: [Other] the destination directory {}/out/S is a symbolic link, and nothing is written through "
         "one\n"},
        {"folder below the root is a link",
         {{"out/S/m", "victim"}},
         {},
         "S",
         "out",
         3,
         "ERROR: [Other] failed to create path {}/out/S/m: a symbolic link, and nothing is created or written "
         "through one"},
        {"dangling link below the root",
         {{"out/S/m", "victim/made"}},
         {},
         "S",
         "out",
         3,
         "ERROR: [Other] failed to create path {}/out/S/m: a symbolic link"},
        {"output file is a link",
         {{"out/S/m/crate.geometry", "victim/kept"}},
         {},
         "S",
         "out",
         3,
         "ERROR: [Other] the destination {}/out/S/m/crate.geometry is a symbolic link, and nothing is written "
         "through one\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case, so links from one case cannot affect the next.
        TempDir dir;
        const std::string source = dir.join(c.source);
        // The single model lies in the subfolder "m", so its output would be
        // <root>/m/crate.geometry. The links in the table are placed along that path.
        dir.writeFile(std::string(c.source) + "/m/crate.primitives", "x");
        dir.writeFile("victim/kept", "kept");
        for (const std::string& folder : c.folders) {
            dir.makeDir(folder);
        }
        dir.makeDir("out");
        dir.makeDir("D");
        for (const auto& [link, target] : c.links) {
            // A link can be created only in a folder that exists, and some cases put theirs
            // several levels down.
            dir.makeDir(fs::path(link).parent_path().native());
            // The target comes first and the link second, the reverse of the pair's order. The
            // target is made absolute, so it does not depend on the folder the link lies in.
            dir.makeSymlink(dir.join(target), link);
        }
        LogCapture log(ZQ::LogLevel::ERROR);
        RecordingCompiler compiler;
        EXPECT_EQ(meshfold::run(treeArgs(source, dir.join(c.destination)), compiler.function()), c.exitCode);
        // Holds for the output file case too: the link is noticed before the compile function gets
        // a chance to open the file.
        EXPECT_THAT(compiler.calls, IsEmpty());
        std::string message = c.message;
        // The search resumes at the start of the text just inserted, so the loop ends only if the
        // temp path itself holds no "{}".
        for (size_t at = message.find("{}"); at != std::string::npos; at = message.find("{}", at)) {
            message.replace(at, 2, dir.path());
        }
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_THAT(log.lines()[0], HasSubstr(message));
        EXPECT_EQ(dir.readFile("victim/kept"), "kept");
        // With the content check above, this shows that the existing file was not overwritten and
        // that no other regular file was added beside it.
        EXPECT_THAT(filesBelow(dir.join("victim")), ElementsAre("kept"));
    }
}

namespace {

// Bytes the process's heap holds right now.
size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer replaces malloc with its own allocator, so the C library's statistics would
    // not describe this heap.
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    // Large blocks are mapped separately and are missing from `uordblks`; `hblkhd` adds them.
    // Without it a big allocation could go unseen.
    return info.uordblks + info.hblkhd;
#endif
}

} // namespace

// A walk keeps one path for all its levels: at the bottom of a deep tree the heap holds little
// more than it did before the walk (a path object per level held about 100 MB here).
TEST(ProcessTree, DeepTreeIsWalkedWithOnePath) {
    // Each level adds the two bytes "/a", so the folder path is 1 + 2 * 1500 = 3001 bytes. With
    // the temp directory and the file name it has to stay below Linux's limit of 4096 for a path
    // passed to one system call, as the stream below opens the file by its full path.
    constexpr int kDepth = 1500;
    TempDir dir;
    std::string folders = "S";
    for (int i = 0; i < kDepth; ++i) {
        folders += "/a";
    }
    // The standard library's directory maker refuses a path of that many components.
    ASSERT_EQ(platform::fs::makeDirectoriesBelow(dir.path(), folders), 0);
    std::ofstream(dir.join(folders + "/m.primitives")) << "x";
    dir.makeDir("out");
    RecordingCompiler compiler;
    size_t atTheBottom = 0;
    const meshfold::CompileFunction record = compiler.function();
    // Read after the tree, the recorder and its function are made, so their memory is not charged
    // to the walk.
    const size_t before = liveHeapBytes();
    EXPECT_EQ(meshfold::run(treeArgs(dir.join("S"), dir.join("out")),
                            [&](const GeometryCompiler::Request& request, const platform::fs::OutputPlace& place) {
                                // The only model lies in the deepest folder, so this runs while
                                // the walk stands at its full depth. It is read before the
                                // recorder copies the request, which keeps that copy out of the
                                // figure.
                                atTheBottom = liveHeapBytes();
                                return record(request, place);
                            }),
              0);
    ASSERT_EQ(compiler.calls.size(), 1u);
    EXPECT_EQ(compiler.calls[0].destination, dir.join("out/" + folders + "/m.geometry"));
    EXPECT_TRUE(dir.exists("out/" + folders + "/m.geometry"));
    // The allowance is 16 * 1048576 = 16777216 bytes, well under what one path for each level
    // would take. It is added to `before` instead of subtracting the two readings, since an
    // unsigned difference would wrap if the heap had shrunk.
    EXPECT_LT(atTheBottom, before + (size_t(16) << 20));
}
