// The option record and the path checks of the tool's entry, run in-process through a
// recording compiler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meshfold/args.hpp"
#include "meshfold/tool.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

using meshfold::testing::LogCapture;
using meshfold::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Widens char by char without decoding UTF-8, so it is right for ASCII text only;
// PathsArriveAsUtf16 uses u"" literals instead.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Builds the argument vector as a program's entry gets it: the program name first and a null
// pointer last. The list is taken by value, so the insertion leaves the caller's case untouched.
bool parse(meshfold::Args& args, std::vector<std::u16string> arguments) {
    arguments.insert(arguments.begin(), u"meshfold");
    std::vector<const char16_t*> argv;
    for (const std::u16string& argument : arguments) {
        // These pointers lead into the strings of `arguments`, so the list must not change from
        // here on; the name is inserted before the loop for that reason.
        argv.push_back(argument.c_str());
    }
    argv.push_back(nullptr);
    // The count includes the program name but not the closing null: {"src", "dst"} gives 3 with
    // four pointers.
    return args.parse(static_cast<int>(arguments.size()), argv.data());
}

} // namespace

TEST(Args, TableFillsTheRecord) {
    struct Case {
        std::vector<std::u16string> arguments;
        bool tree;
        int32_t verbosity;
        bool updateContent;
    };
    // With no option the verbosity is 1; -q makes it 0 and --verbose 2. The fourth row also puts
    // an option between the two paths, which must still land in srcPath and dstPath.
    const Case cases[] = {
        {{u"src", u"dst"}, false, 1, false},
        {{u"-q", u"src", u"dst"}, false, 0, false},
        {{u"--quiet", u"--verbose", u"src", u"dst"}, false, 2, false}, // the later one wins
        {{u"--verbose", u"src", u"-q", u"dst"}, false, 0, false},
        {{u"--tree", u"--update-content", u"src", u"dst"}, true, 1, true},
    };
    for (const Case& c : cases) {
        meshfold::Args args;
        ASSERT_TRUE(parse(args, c.arguments));
        EXPECT_EQ(args.srcPath, u"src");
        EXPECT_EQ(args.dstPath, u"dst");
        EXPECT_EQ(args.tree, c.tree);
        EXPECT_EQ(args.verbosity, c.verbosity);
        EXPECT_EQ(args.updateContent, c.updateContent);
    }
}

TEST(Args, PathsArriveAsUtf16) {
    meshfold::Args args;
    // The box sign lies above U+FFFF, so it takes two UTF-16 units (D83D DCE6) and shows that
    // surrogate pairs come through whole.
    ASSERT_TRUE(parse(args, {u"m\u00f6bel/\u8239.primitives", u"\U0001F4E6"}));
    EXPECT_EQ(args.srcPath, u"m\u00f6bel/\u8239.primitives");
    EXPECT_EQ(args.dstPath, u"\U0001F4E6");
}

TEST(Run, PathChecksGiveBadArgument) {
    TempDir dir;
    dir.writeFile("ship.primitives", "x");
    dir.writeFile("model.PRIMITIVES", "x");
    dir.makeDir("dir.primitives");
    dir.writeFile("file", "x");
    dir.makeDir("out");
    struct Case {
        std::string source;
        std::string destination;
        bool tree;
        std::string message;
    };
    // The rows also pin the order of the checks. In the second, the source is a file although
    // `tree` is set, yet the missing destination is what gets reported. In the fifth, a directory
    // with the right extension gets as far as the file check.
    const Case cases[] = {
        {"missing.primitives", "out", false, "ERROR: [Other] bad argument: No such file or directory\n"},
        {"ship.primitives", "missing", true, "ERROR: [Other] bad argument: No such file or directory\n"},
        {"ship.primitives/x", "out", false, "ERROR: [Other] bad argument: Not a directory\n"},
        {"model.PRIMITIVES", "out", false,
         "ERROR: [Other] wrong " + dir.join("model.PRIMITIVES") + " extension ( must be .primitives )\n"},
        {"dir.primitives", "out", false, "ERROR: [Other] path " + dir.join("dir.primitives") + " is not a file\n"},
        {"ship.primitives", "out", true,
         "ERROR: [Other] path " + dir.join("ship.primitives") + " is not a directory\n"},
        {"out", "file", true,
         "ERROR: [Other] path " + dir.join("file") + " is existed file (must be directory to place result)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.destination);
        meshfold::Args args;
        args.srcPath = wide(dir.join(c.source));
        args.dstPath = wide(dir.join(c.destination));
        args.tree = c.tree;
        LogCapture log(ZQ::LogLevel::TRACE);
        int compiles = 0;
        // The stub would report success, so the exit code 2 can only come from the checks, and the
        // count shows that they end the run before any compile.
        EXPECT_EQ(meshfold::run(args, [&](const GeometryCompiler::Request&,
                                          const platform::fs::OutputPlace&) { return ++compiles, true; }),
                  2);
        EXPECT_THAT(log.lines(), ElementsAre(c.message));
        EXPECT_EQ(compiles, 0);
    }
}

TEST(Run, SingleModelLandsInTheDestinationDirectory) {
    TempDir dir;
    dir.writeFile("models/ship.primitives", "x");
    dir.makeDir("out");
    meshfold::Args args;
    // The backslash must work as a separator: the result is out/ship.geometry, with models dropped
    // and the extension replaced.
    args.srcPath = wide(dir.join("models\\ship.primitives"));
    args.dstPath = wide(dir.join("out"));
    std::vector<std::string> destinations;
    bool result = true;
    // `result` is captured by reference, so setting it to false below makes the second run's
    // compile fail, which gives 3 rather than the 2 of a bad argument.
    const auto compile = [&](const GeometryCompiler::Request&, const platform::fs::OutputPlace& place) {
        const std::string& destination = place.shown;
        destinations.push_back(destination);
        return result;
    };
    EXPECT_EQ(meshfold::run(args, compile), 0);
    result = false;
    EXPECT_EQ(meshfold::run(args, compile), 3);
    EXPECT_THAT(destinations, ElementsAre(dir.join("out/ship.geometry"), dir.join("out/ship.geometry")));
}
