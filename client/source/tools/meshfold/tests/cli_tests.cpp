// The meshfold executable run as a child process: exit codes and what reaches standard output
// and standard error, for the command-line table and for whole conversions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "files_below.hpp"
#include "resmgr/identifiers.hpp"
#include "testing/container_writer.hpp"
#include "testing/model_writer.hpp"
#include "testing/subprocess.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using meshfold::testing::ContainerWriter;
using meshfold::testing::ProcessResult;
using meshfold::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

// Tests that name files relatively pass the temporary directory as the working directory, so the
// expected messages hold short fixed paths such as "out/ship.geometry" and not a path that changes
// with each run. Calls that leave it out give absolute paths or arguments the tool is expected to
// refuse.
ProcessResult runTool(const std::vector<std::string>& arguments, const std::string& workingDirectory = {}) {
    return meshfold::testing::runProcess(MESHFOLD_EXECUTABLE, arguments, workingDirectory);
}

// A quad: four vertices, two triangles, in sections "<part>.vertices" and "<part>.indices".
ContainerWriter& addQuad(ContainerWriter& writer, const std::string& part) {
    using meshfold::testing::XyznuvVertex;
    // A unit square in the plane z = 0: the second triple is the same (0, 0, 1) for all four
    // corners, and the last pair repeats the corner's x and y.
    const std::vector<XyznuvVertex> vertices = {
        {{0, 0, 0}, {0, 0, 1}, {0, 0}},
        {{1, 0, 0}, {0, 0, 1}, {1, 0}},
        {{1, 1, 0}, {0, 0, 1}, {1, 1}},
        {{0, 1, 0}, {0, 0, 1}, {0, 1}},
    };
    writer.add(part + ".vertices", meshfold::testing::xyznuvSection(vertices));
    // Both triangles share the diagonal from corner 0 to corner 2 and wind the same way,
    // counter-clockwise seen from positive z. The highest index is 3, within the four vertices, so
    // a failure in a test that uses a quad does not come from its indices.
    writer.add(part + ".indices", meshfold::testing::listSection({0, 1, 2, 0, 2, 3}));
    return writer;
}

// Models may reuse the default part name: in the tree test the ship and the crate both hold "hull"
// and convert in one run. Equal names are no clash; two different names with one identifier are,
// as the last test shows.
std::string quadModel(const std::string& part = "hull") {
    ContainerWriter writer;
    return addQuad(writer, part).bytes();
}

// A companion file: a section named after the model holding the given entries.
std::string companion(const std::string& model, const std::vector<std::string>& entries) {
    // The entries go into a container of their own, which then becomes the single section of the
    // outer one. Their bytes are no real model, yet conversions with such companions are expected
    // to succeed, so a test must not count on the tool refusing this content.
    ContainerWriter parts;
    for (const std::string& entry : entries) {
        parts.add(entry, std::string("opaque model bytes"));
    }
    ContainerWriter file;
    file.add(model, parts);
    return file.bytes();
}

} // namespace

// The exit codes tell the stages apart: 1 when the command line itself is refused, 2 when it is
// well formed but an argument cannot be used, 3 when a run starts and a model fails.
TEST(CommandLine, RefusedCommandLinesExitWithOne) {
    TempDir dir;
    {
        // This message is expected on standard output, unlike the one for an empty argument below,
        // which goes to standard error. Scripts that read either stream depend on the difference.
        const ProcessResult r = runTool({});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "ERROR: missing required positional arguments.\n");
        EXPECT_EQ(r.err, "");
    }
    // Both paths are given too, so the usage text can only come from the help option and not from
    // a missing argument. Asking for help still ends with 1, not 0.
    for (const char* help : {"-h", "--help"}) {
        const ProcessResult r = runTool({help, "src", "dst"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.out, StartsWith("usage: meshfold src-path (required) dst-path (required) [OPTIONS...]\n\n"
                                      "Convert primitives file(s) to single geometry file"));
        EXPECT_THAT(r.out, HasSubstr("--tree\n                         process all files found recursive"));
        EXPECT_EQ(r.err, "");
    }
    {
        // The source is an existing absolute directory, which leaves the empty destination as the
        // one fault to report.
        const ProcessResult r = runTool({dir.path(), ""});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: empty arguments not allowed ( use . as current directory )\n");
    }
    {
        const ProcessResult r = runTool({"--frobnicate", "a", "b"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_THAT(r.out, HasSubstr("ERROR: unexpected argument --frobnicate."));
    }
}

// All the cases share one directory tree. That works because a refused run must change nothing,
// which the checks after the loop confirm for the whole series at once.
TEST(CommandLine, BadArgumentsExitWithTwo) {
    TempDir dir;
    // The content is a valid model and the file exists, so the refusal rests on the extension
    // alone: the comparison is case-sensitive.
    dir.writeFile("model.PRIMITIVES", quadModel());
    dir.writeFile("ship.primitives", quadModel());
    dir.writeFile("file", "x");
    dir.makeDir("out");
    // A source tree that supplies its own destination root, a link to a victim folder.
    dir.writeFile("S/m/crate.primitives", quadModel());
    dir.makeDir("victim");
    // A tree run writes below the destination joined with the source's name, so source S with
    // destination S gives the root S/S. Through this link the output would land in the victim
    // folder if the run were not refused first.
    dir.makeSymlink(dir.join("victim"), "S/S");
    // A folder whose name is not UTF-8 beside its look-alike, the name the U+FFFD replacement
    // would make of it.
    dir.writeFile("caf\xE9/ship.primitives", quadModel());
    // The three bytes EF BF BD are U+FFFD in UTF-8. A tool that replaced the bad byte E9 by it
    // would open this existing folder and convert the wrong model without an error.
    dir.writeFile("caf\xEF\xBF\xBD/ship.primitives", quadModel());
    // A destination root (R/A) that holds the source (R/A/A), whose own files would be replaced.
    dir.writeFile("R/A/A/A/crate.primitives", quadModel());
    // This is the very file a run would overwrite: source R/A/A with destination R has the root
    // R/A, and the source's A/crate.primitives would become R/A/A/crate.geometry.
    dir.writeFile("R/A/A/crate.geometry", "user's file");
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    };
    // The messages are compared whole, so their wording is part of what is tested. The case with
    // "-q" shows that the option does not silence a complaint about an argument's encoding; its
    // bytes C0 AF are an overlong form of '/', which UTF-8 forbids.
    const Case cases[] = {
        {{"--tree", "S", "S"}, "ERROR: the destination S lies inside the source directory S\n"},
        {{"--tree", "R/A/A", "R"}, "ERROR: the source R/A/A lies inside the destination directory R/A\n"},
        {{"--tree", "R/A/A", "R/A/A/A"}, "ERROR: the destination R/A/A/A lies inside the source directory R/A/A\n"},
        {{"--tree", "caf\xE9", "out"},
         "ERROR: the argument \"caf\\xE9\" is not valid UTF-8 text; paths are taken as UTF-8 only\n"},
        {{"caf\xE9/ship.primitives", "out"},
         "ERROR: the argument \"caf\\xE9/ship.primitives\" is not valid UTF-8 text; paths are taken as UTF-8 only\n"},
        {{"-q", "ship.primitives", "o\xC0\xAFut"},
         "ERROR: the argument \"o\\xC0\\xAFut\" is not valid UTF-8 text; paths are taken as UTF-8 only\n"},
        {{"ship.primitives", "missing"}, "ERROR: bad argument: No such file or directory\n"},
        {{"--tree", ".", "missing"}, "ERROR: bad argument: No such file or directory\n"},
        {{"model.PRIMITIVES", "out"}, "ERROR: wrong model.PRIMITIVES extension ( must be .primitives )\n"},
        {{"--tree", ".", "file"}, "ERROR: path file is existed file (must be directory to place result)"},
    };
    for (const Case& c : cases) {
        // The checks in the loop do not stop the test, so the trace is what tells which case a
        // failure belongs to.
        SCOPED_TRACE(c.err);
        const ProcessResult r = runTool(c.arguments, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_THAT(filesBelow(dir.join("out")), IsEmpty());
    EXPECT_THAT(filesBelow(dir.join("victim")), IsEmpty());
    // The list is exact, so a stray output anywhere below R fails the test, as does a lost source
    // file. The content check after it catches a file replaced under the same name.
    EXPECT_THAT(filesBelow(dir.join("R")), ::testing::ElementsAre("A/A/A/crate.primitives", "A/A/crate.geometry"));
    EXPECT_EQ(dir.readFile("R/A/A/crate.geometry"), "user's file");
}

TEST(CommandLine, VerbosityDecidesWhatReachesTheConsole) {
    TempDir dir;
    // The file passes the checks of the arguments and fails when it is read, so one run has both
    // an INFO and an ERROR to give and each option's effect can be seen.
    dir.writeFile("bad.primitives", "not a container");
    dir.makeDir("out");
    {
        // With "-q" even the ERROR is dropped, and the exit code is the one sign of the failure.
        const ProcessResult r = runTool({"-q", "bad.primitives", "out"}, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    {
        const ProcessResult r = runTool({"bad.primitives", "out"}, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, ""); // INFO stays off the console by default
        EXPECT_THAT(r.err, StartsWith("ERROR: "));
    }
    {
        // The later option wins: "-q" followed by "--verbose" prints everything, while the reverse
        // order in the next block prints nothing.
        const ProcessResult r = runTool({"-q", "--verbose", "bad.primitives", "out"}, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        // The target is announced although the model then fails, so a "==>" line does not prove
        // that the file was written; the check at the end of the test finds the output directory
        // empty.
        EXPECT_EQ(r.out, "bad.primitives\n==> out/bad.geometry\n"); // INFO only, nothing else
        EXPECT_THAT(r.err, StartsWith("ERROR: "));
    }
    {
        const ProcessResult r = runTool({"--verbose", "-q", "bad.primitives", "out"}, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out + r.err, "");
    }
    EXPECT_THAT(filesBelow(dir.join("out")), IsEmpty());
}

TEST(Conversion, VerboseSingleModelListsTheUsedFiles) {
    TempDir dir;
    dir.writeFile("ship/ship.primitives", quadModel());
    dir.writeFile("ship/lods/ship_lod1.primitives", quadModel("hull_lod1"));
    // This file lies in the lods folder, but its name does not begin with "ship_", so it is no
    // level of detail of the ship and must be missing from the listing below.
    dir.writeFile("ship/lods/other_lod1.primitives", quadModel());
    // The two companions belong to the model too, but the expected listing names just the
    // primitives files and the target.
    dir.writeFile("ship/ship.collision", companion("ship", {"hull.cmodl"}));
    dir.writeFile("ship/ship.armorvisual", companion("ship", {"ship.armor"}));
    dir.makeDir("out");

    const ProcessResult r = runTool({"--verbose", "ship/ship.primitives", "out"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "ship/ship.primitives\nship/lods/ship_lod1.primitives\n==> out/ship.geometry\n");
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(filesBelow(dir.join("out")), ::testing::ElementsAre("ship.geometry"));

    // The same run without "verbose" is silent and writes the same bytes.
    const std::string first = dir.readFile("out/ship.geometry");
    // The target exists by now, left by the first run, and is replaced without complaint. The
    // update mode differs here: it refuses a name that is already taken in the destination.
    const ProcessResult quiet = runTool({"ship/ship.primitives", "out"}, dir.path());
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(dir.readFile("out/ship.geometry"), first);
}

// The output keeps the source's own name as its top folder, so assets/crate.primitives becomes
// out/assets/crate.geometry. Files in a lods folder are folded into their model and get no output
// of their own, and the text file is passed over.
TEST(Conversion, TreeModeConvertsEveryMainFile) {
    TempDir dir;
    dir.writeFile("assets/ships/ship.primitives", quadModel());
    dir.writeFile("assets/ships/ship.collision", companion("ship", {"hull.cmodl", "hit_locations.cmodl"}));
    dir.writeFile("assets/ships/ship.armor", companion("ship", {"ship.armor"}));
    dir.writeFile("assets/ships/lods/ship_lod1.primitives", quadModel("hull_lod1"));
    // The capital F sorts before the l of "lod1" in byte order, and the expected listing has the
    // two files in that order.
    dir.writeFile("assets/ships/lods/ship_Full.primitives", quadModel("hull_full"));
    dir.writeFile("assets/crate.primitives", quadModel());
    dir.writeFile("assets/readme.txt", "x");
    dir.makeDir("out");

    const ProcessResult r = runTool({"--tree", "--verbose", "assets", "out"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The order of the lines is fixed: each model's main file, then its levels of detail, then its
    // target. The final count is of geometry files written, 2, not of the four primitives files
    // read.
    EXPECT_EQ(r.out, "assets/crate.primitives\n"
                     "==> out/assets/crate.geometry\n"
                     "assets/ships/ship.primitives\n"
                     "assets/ships/lods/ship_Full.primitives\n"
                     "assets/ships/lods/ship_lod1.primitives\n"
                     "==> out/assets/ships/ship.geometry\n"
                     "Success: 2 files generated\n");
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(filesBelow(dir.join("out")),
                ::testing::ElementsAre("assets/crate.geometry", "assets/ships/ship.geometry"));
}

// A model name of 255 bytes, the longest the system takes, converts whether the paths are given
// relative or absolute: the paths' limit is the operating system's, not a shorter one of our own.
TEST(Conversion, LongestModelNameConvertsWithRelativeAndAbsolutePaths) {
    // The extension takes 11 bytes, which leaves 244 for the stem. The output's extension is
    // shorter, 9 bytes, so the target's name has 253 bytes and fits as well.
    const std::string stem(255 - std::string(".primitives").size(), 'm');
    for (const bool absolute : {false, true}) {
        SCOPED_TRACE(absolute);
        TempDir dir;
        dir.writeFile("assets/" + stem + ".primitives", quadModel());
        dir.writeFile("assets/crate.primitives", quadModel());
        dir.makeDir("out");
        const ProcessResult r = absolute ? runTool({"--tree", dir.join("assets"), dir.join("out")})
                                         : runTool({"--tree", "assets", "out"}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_THAT(filesBelow(dir.join("out")),
                    ::testing::ElementsAre("assets/crate.geometry", "assets/" + stem + ".geometry"));
    }
}

// A tree's entries are joined to their folder's path only when their names are one component:
// a name holding '\\' or starting with a drive is skipped with a WARNING that names it, so the
// walk never converts (or writes) a file outside the source by a path read back from such a name.
TEST(Conversion, TreeSkipsEntriesNamedByNoComponent) {
    // On a POSIX file system a backslash and a colon are ordinary characters in a name, so these
    // entries can really be created and listed.
    const struct {
        const char* entry; // below w/S
        const char* problem;
    } cases[] = {
        {"..\\..\\outside.primitives", "holds a separator"},
        {"a:", "starts with a drive"},
        {"m:x.primitives", "starts with a drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        TempDir dir;
        // The models outside S are decoys, placed where a misread name would lead: read with its
        // backslashes as separators, the first entry goes up two levels from w/S and arrives at
        // this file.
        dir.writeFile("outside.primitives", quadModel());
        dir.writeFile("w/a:/outside.primitives", quadModel());
        dir.writeFile("w/m:x.primitives", quadModel());
        // The entry "a:" has to be a folder with a model in it, to show that the walk does not go
        // into it; the other two entries are files themselves.
        if (std::string(c.entry) == "a:") {
            dir.writeFile("w/S/a:/inside.primitives", quadModel());
        } else {
            dir.writeFile(std::string("w/S/") + c.entry, quadModel());
        }
        dir.makeDir("w/out");
        const ProcessResult r = runTool({"--tree", "S", "out"}, dir.join("w"));
        // A skipped entry is no failure: the run ends with 0 although it converted nothing, and
        // the WARNING, shown without any option, is the sign of it.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err,
                  std::string("WARNING: skipped the entry '") + c.entry + "' of S: its name " + c.problem + "\n");
        EXPECT_THAT(filesBelow(dir.join("w/out")), IsEmpty());
        EXPECT_FALSE(dir.exists("outside.geometry"));
        EXPECT_FALSE(dir.exists("w/out/outside.geometry"));
    }
}

TEST(Conversion, TreeStopsAtTheFirstFailingModel) {
    TempDir dir;
    dir.writeFile("src/a.primitives", quadModel());
    dir.writeFile("src/b.primitives", "broken");
    dir.writeFile("src/c.primitives", quadModel());
    dir.makeDir("out");
    const ProcessResult r = runTool({"--tree", "src", "out"}, dir.path());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("ERROR: "));
    // The model finished before the failure stays in place. Nothing of b is left, and the valid c,
    // which comes after it, is not converted.
    EXPECT_THAT(filesBelow(dir.join("out")), ::testing::ElementsAre("src/a.geometry"));
}

TEST(Conversion, MalformedModelsFailAndLeaveNothingBehind) {
    using namespace meshfold::testing;
    std::string truncated = quadModel();
    truncated.resize(truncated.size() / 2);
    // The section claims 100 vertices but holds 32 bytes, less than one byte for each, so the
    // count must be checked against the size before it is used. The indices stay within the
    // claimed count, so they give no other reason to fail.
    std::string lyingCount = ContainerWriter()
                                 .add("hull.vertices", vertexSection("xyznuv", 100, std::string(32, '\0')))
                                 .add("hull.indices", listSection({0, 0, 0}))
                                 .bytes();
    struct Case {
        const char* what;
        std::string main;
        std::string lod; // written as lods/ship_lod1.primitives when not empty
        // Written as ship.armorvisual beside the model when not empty.
        std::string armorvisual;
    };
    // Each case aims at one fault, and the last three fields say where it sits. For example {0, 1,
    // 7} with three vertices breaks the range 0 to 2 by its last index alone, and "garbage" stands
    // beside a valid main file to show that a broken level of detail fails the whole model.
    const Case cases[] = {
        {"empty file", "", "", ""},
        {"not a container", "just some text", "", ""},
        {"truncated container", truncated, "", ""},
        {"container without entries", ContainerWriter().bytes(), "", ""},
        {"unknown vertex format",
         ContainerWriter()
             .add("a.vertices", vertexSection("nosuchformat", 0, ""))
             .add("a.indices", listSection({}))
             .bytes(),
         "", ""},
        {"vertex count beyond the section", lyingCount, "", ""},
        {"unknown index format",
         ContainerWriter()
             .add("a.vertices", xyznuvSection(std::vector<XyznuvVertex>(3)))
             .add("a.indices", indexSection("strip", 0, ""))
             .bytes(),
         "", ""},
        {"index beyond the vertices",
         ContainerWriter()
             .add("a.vertices", xyznuvSection(std::vector<XyznuvVertex>(3)))
             .add("a.indices", listSection({0, 1, 7}))
             .bytes(),
         "", ""},
        {"vertices without indices",
         ContainerWriter().add("a.vertices", xyznuvSection(std::vector<XyznuvVertex>(3))).bytes(), "", ""},
        {"broken level-of-detail file", quadModel(), "garbage", ""},
        {"two armor models", quadModel(), "", companion("ship", {"a.armor", "b.armor"})},
        {"section name longer than the reader takes", quadModel(std::string(5000, 'h')), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps a level-of-detail or armor file of one case from
        // being picked up by the next.
        TempDir dir;
        // Written even when the text is empty, so the first case tests a file of zero bytes and
        // not a missing one, which would be a bad argument.
        dir.writeFile("ship.primitives", c.main);
        if (!c.lod.empty()) {
            dir.writeFile("lods/ship_lod1.primitives", c.lod);
        }
        if (!c.armorvisual.empty()) {
            dir.writeFile("ship.armorvisual", c.armorvisual);
        }
        dir.makeDir("out");
        const ProcessResult r = runTool({"ship.primitives", "out"}, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_THAT(r.err, StartsWith("ERROR: "));
        EXPECT_THAT(filesBelow(dir.join("out")), IsEmpty());
    }
}

// A section is found in the file by the 32-bit hash of its name alone, and its name is kept by
// that id for the messages of every model of the run: two sections whose names hash to one
// mapping id in a vertex or an index table, in one file, across a level-of-detail file or in two
// models of one tree, fail the model that came second with an ERROR naming both (the first name
// keeps the id), and no file of it is written.
TEST(Conversion, SectionsWhoseNamesShareAMappingIdFailTheModel) {
    enum class Where { SameFile, LevelOfDetail, OtherModel };
    struct Case {
        const char* what;
        std::string first, second;         // the stems of two quads
        Where where;                       // where the second quad is
        std::vector<std::string> clashing; // the suffixes whose names share an id
    };
    // The stems were chosen for their hashes and cannot be swapped for others freely. With "s1250"
    // and "s99261" the ".vertices" names share an id and the ".indices" names do not.
    const Case cases[] = {
        {"vertex and index tables", "c123919", "c176790", Where::SameFile, {".vertices", ".indices"}},
        {"vertex table", "s1250", "s99261", Where::SameFile, {".vertices"}},
        {"index table", "s16", "s41831", Where::SameFile, {".indices"}},
        {"across a level-of-detail file", "c123919", "c176790", Where::LevelOfDetail, {".vertices", ".indices"}},
        {"in two models of one tree", "s1250", "s99261", Where::OtherModel, {".vertices"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string suffix : {".vertices", ".indices"}) {
            const bool clashes = std::find(c.clashing.begin(), c.clashing.end(), suffix) != c.clashing.end();
            // Checks the table before the tool runs, in both directions: a listed suffix must
            // clash and an unlisted one must not. If the hash ever changes, the test stops here
            // instead of failing later for a reason that is hard to see.
            ASSERT_EQ(resmgr::computeStringId(c.first + suffix) == resmgr::computeStringId(c.second + suffix), clashes)
                << suffix;
        }
        TempDir dir;
        ContainerWriter main;
        addQuad(main, c.first);
        switch (c.where) {
        case Where::SameFile:
            addQuad(main, c.second);
            break;
        case Where::LevelOfDetail:
            dir.writeFile("lods/ship_lod1.primitives", quadModel(c.second));
            break;
        case Where::OtherModel:
            // The name places this model after "ship" in the walk, so the ship's section is the
            // one that keeps the id and zeta is the model that fails.
            dir.writeFile("assets/zeta.primitives", quadModel(c.second));
            break;
        }
        const bool tree = c.where == Where::OtherModel;
        dir.writeFile(tree ? "assets/ship.primitives" : "ship.primitives", main.bytes());
        dir.makeDir("out");
        const ProcessResult r =
            tree ? runTool({"--tree", "assets", "out"}, dir.path()) : runTool({"ship.primitives", "out"}, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        // When both tables clash, the vertex table's name is the one looked for, as it stands
        // first in the list: "c123919.vertices" against "c176790.vertices".
        const std::string firstName = c.first + c.clashing[0];
        const std::string secondName = c.second + c.clashing[0];
        // The message is matched in two pieces, so the text between them is left open. The later
        // ERROR from the save shows that the refused name stops the model and is not just
        // reported.
        EXPECT_THAT(r.err, HasSubstr("ERROR: StringStorage: '" + secondName + "' has the same identifier"));
        EXPECT_THAT(r.err, HasSubstr("as '" + firstName + "'; it is not kept\n"));
        EXPECT_THAT(r.err, HasSubstr("ERROR: GeometryCompiler::save section name '" + secondName +
                                     "' is not kept, so its mapping could not be named\n"));
        // In the tree the first model was complete before the clash and its file stays; a single
        // model that fails leaves the output directory empty.
        if (tree) {
            EXPECT_THAT(filesBelow(dir.join("out")), ::testing::ElementsAre("assets/ship.geometry"));
        } else {
            EXPECT_THAT(filesBelow(dir.join("out")), IsEmpty());
        }
    }
}
