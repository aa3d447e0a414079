/*
 * Runs the XJ::ArgParser command-line and file parsers over tables of cases and checks the return
 * value, the text written to the string builder and the values that were bound. Most command lines
 * go through parseUtf8, with a table callback that comes from tool_options for the tool's own
 * arguments or from richTable for kinds of entry the tool lacks. A callback binds into an Args or
 * Values object held by the test, so that object must outlive the parse, and a field still at its
 * default shows that nothing was bound to it. matchSwitch and parseValue are also called directly,
 * and parseFile reads files written to a temporary directory.
 */
#include "xj/arg_parser.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/in_a_child_process.hpp"
#include "testing/temp_dir.hpp"
#include "tool_option_table.hpp"
#include "xj/string_builder.hpp"

namespace {

using XJ::ArgParser::Context;
using Type = Context::ArgumentType;
using tool_options::Args;

// The outcome of one parse: the parser's own return value and a copy of all the text it wrote,
// which is empty when there was nothing to report.
struct ParseResult {
    bool ok;
    std::string output;
};

// The storage is static and shared by all calls, but each call builds a new StringBuilder over it
// and copies the text out by length before returning. A result therefore stays valid when the next
// call overwrites the buffer.
ParseResult parseUtf8(const std::vector<const char*>& argv, const XJ::ArgParser::TableCallback& table,
                      std::uint32_t flags, const char* description = "Test tool.") {
    static char storage[16384];
    XJ::StringBuilder out(storage, sizeof storage);
    const bool ok =
        XJ::ArgParser::parseArgs(static_cast<int>(argv.size()), argv.data(), description, table, flags, &out);
    return {ok, std::string(out.c_str(), out.pos_)};
}

// The defaults describe a command line without switches: verbosity 1, no tree, no content update.
// A quiet switch is expected to give verbosity 0 and a verbose one 2.
Args withPaths(const char* src, const char* dst, int verbosity = 1, bool tree = false, bool updateContent = false) {
    Args a;
    a.srcPath = src;
    a.dstPath = dst;
    a.verbosity = verbosity;
    a.tree = tree;
    a.updateContent = updateContent;
    return a;
}

TEST(ArgParser, ToolCommandLines) {
    struct Case {
        std::vector<const char*> argv;
        bool ok;
        std::string output;
        // Checked after failures too, since an error does not undo earlier positional values:
        // "src" alone fails but leaves srcPath set, and a surplus "c" leaves "a" and "b" bound. A
        // faulty switch, in contrast, is expected to leave every field at its default, even with
        // "a" and "b" behind it.
        Args args;
    };
    // One text serves for all the program paths below, so the help must not depend on the
    // directory part of argv[0]. The value after --help= is read as a boolean: "t" and "1" print
    // the help, while "0" turns the argument into an unexpected one.
    const std::string help = tool_options::kHelpText;
    const std::vector<Case> cases = {
        {{"meshfold", "src", "dst"}, true, "", withPaths("src", "dst")},
        {{"meshfold"}, false, "ERROR: missing required positional arguments.\n", Args{}},
        {{"meshfold", "src"}, false, "ERROR: missing required positional arguments.\n", withPaths("src", "")},
        {{"meshfold", "a", "b", "c"}, false, "ERROR: unexpected argument c\n", withPaths("a", "b")},
        {{"meshfold", "-q", "a", "b"}, true, "", withPaths("a", "b", 0)},
        {{"meshfold", "a", "--quiet", "b"}, true, "", withPaths("a", "b", 0)},
        {{"meshfold", "--verbose", "a", "b"}, true, "", withPaths("a", "b", 2)},
        // The later of quiet and verbose wins.
        {{"meshfold", "--quiet", "--verbose", "a", "b"}, true, "", withPaths("a", "b", 2)},
        {{"meshfold", "--verbose", "-q", "a", "b"}, true, "", withPaths("a", "b", 0)},
        {{"meshfold", "--update-content", "a", "b"}, true, "", withPaths("a", "b", 1, false, true)},
        {{"meshfold", "--tree", "a", "b"}, true, "", withPaths("a", "b", 1, true)},
        {{"meshfold", "--tree=1", "a", "b"}, false, "ERROR: unexpected value after argument --tree=1.\n", Args{}},
        {{"meshfold", "--bogus", "a", "b"}, false, "ERROR: unexpected argument --bogus.\n", Args{}},
        {{"meshfold", "--verb", "a", "b"}, false, "ERROR: unexpected argument --verb.\n", Args{}},
        {{"meshfold", "-qv", "a", "b"}, false, "ERROR: unexpected argument -qv.\n", Args{}},
        // Not switches: taken as positional values.
        {{"meshfold", "-5", "-"}, true, "", withPaths("-5", "-")},
        {{"meshfold", "", "b"}, true, "", withPaths("", "b")},
        // The built-in help: printed, the parse fails, nothing of the table is bound.
        {{"meshfold", "--help"}, false, help, Args{}},
        {{"meshfold", "-h", "-q", "a", "b"}, false, help, Args{}},
        {{"C:\\tools\\meshfold", "--help=t"}, false, help, Args{}},
        {{"/usr/bin/meshfold", "--help=1", "a", "b"}, false, help, Args{}},
        {{"meshfold", "--help=0", "a", "b"}, false, "ERROR: unexpected argument --help=0.\n", Args{}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so values bound by one command line cannot satisfy the next
        // comparison.
        Args args;
        const ParseResult r =
            parseUtf8(c.argv, tool_options::table(args), tool_options::kFlags, tool_options::kDescription);
        std::string line;
        // Brackets around each argument keep an empty one visible in a failure message, as in
        // [meshfold][][b].
        for (const char* a : c.argv)
            line += std::string("[") + a + "]";
        EXPECT_EQ(r.ok, c.ok) << line;
        EXPECT_EQ(r.output, c.output) << line;
        EXPECT_EQ(args, c.args) << line;
    }
}

TEST(ArgParser, WithoutABuilderTheTextGoesToStandardOutput) {
    Args args;
    const std::vector<const char*> argv = {"meshfold", "-h"};
    ::testing::internal::CaptureStdout();
    // With a null builder the parser prints instead, so the capture has to start before this call
    // and is ended by GetCapturedStdout after it.
    const bool ok = XJ::ArgParser::parseArgs(2, argv.data(), tool_options::kDescription, tool_options::table(args),
                                             tool_options::kFlags, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), tool_options::kHelpText);
    EXPECT_FALSE(ok);
}

TEST(ArgParser, NoArgumentsAtAllIsASuccess) {
    int calls = 0;
    const XJ::ArgParser::TableCallback table = [&](Context&) { ++calls; };
    // The casts pick the overload: a bare nullptr would fit both the char and the char16_t form. A
    // count of zero also means the null array must not be read.
    EXPECT_TRUE(XJ::ArgParser::parseArgs(0, static_cast<const char* const*>(nullptr), "", table, 0, nullptr));
    EXPECT_TRUE(XJ::ArgParser::parseArgs(0, static_cast<const char16_t* const*>(nullptr), "", table, 0, nullptr));
    // The table callback is not even asked for its entries when there are no arguments.
    EXPECT_EQ(calls, 0);
}

TEST(ArgParser, WideCommandLineIsConvertedToUtf8) {
    Args args;
    // Covers a two-byte character, one outside the basic plane that takes a surrogate pair in
    // UTF-16, and an empty argument, which must still count as the second positional.
    const std::vector<const char16_t*> argv = {u"meshfold", u"mod\u00e8le/\U0001F600.primitives", u"", u"-q"};
    static char storage[1024];
    XJ::StringBuilder out(storage, sizeof storage);
    EXPECT_TRUE(XJ::ArgParser::parseArgs(4, argv.data(), tool_options::kDescription, tool_options::table(args),
                                         tool_options::kFlags, &out));
    // U+00E8 becomes C3 A8 and the pair for U+1F600 becomes the four bytes F0 9F 98 80. The empty
    // dstPath comes from the empty argument, and verbosity 0 shows that the -q behind it was still
    // reached.
    EXPECT_EQ(args, withPaths("mod\xC3\xA8le/\xF0\x9F\x98\x80.primitives", "", 0));
    // A successful parse writes nothing to the builder.
    EXPECT_EQ(out.pos_, 0u);
}

// An argument with an unpaired surrogate has no UTF-8 form: the command line is refused with an
// ERROR naming it, and nothing is bound, instead of a look-alike path being taken.
TEST(ArgParser, AWideArgumentWithNoExactUtf8FormIsRefused) {
    // A high surrogate followed by an ordinary letter, a low surrogate on its own, and a high
    // surrogate at the very end of the text, where no further unit can complete it.
    for (const char16_t* bad : {u"mod\xD800le", u"\xDC00", u"x\xDBFF"}) {
        Args args;
        const std::vector<const char16_t*> argv = {u"meshfold", bad, u"dst"};
        static char storage[256];
        XJ::StringBuilder out(storage, sizeof storage);
        EXPECT_FALSE(
            XJ::ArgParser::parseArgs(3, argv.data(), "", tool_options::table(args), tool_options::kFlags, &out));
        // The index counts from the program name, which is argument 0, so the bad text in second
        // place is argument 1.
        EXPECT_EQ(std::string(out.c_str()), "ERROR: argument 1 is not valid UTF-16 text.\n");
        EXPECT_TRUE(args.srcPath.empty());
    }
}

// More than 32,768 bytes of conversion storage: refused before anything is bound, and said so.
TEST(ArgParser, OverlongWideCommandLineFailsWithAMessage) {
    // 8 + 4 * units + 1 bytes per argument.
    const std::u16string fits((32768 - 2 * 8 - 2 - 4 * 8) / 4, u'a'); // "meshfold" takes 8 units
    // The division rounds 32718 / 4 down to 8179 units. That argument needs 8 + 32716 + 1 = 32725
    // bytes and "meshfold" needs 41, which makes 32766 and fits. One more unit adds 4 bytes, and
    // 32770 is over the limit.
    for (const auto& [arg, ok] : {std::pair{fits, true}, std::pair{fits + u"a", false}}) {
        Args args;
        const std::vector<const char16_t*> argv = {u"meshfold", arg.c_str(), u"dst"};
        static char storage[256];
        XJ::StringBuilder out(storage, sizeof storage);
        // The count of 2 keeps "dst" out of the parse, so both lengths return false and only the
        // message and the bound path tell them apart.
        EXPECT_EQ(XJ::ArgParser::parseArgs(2, argv.data(), "", tool_options::table(args), tool_options::kFlags, &out),
                  false);
        // Two arguments only, so a parsed line fails for the missing positional, not for its size.
        EXPECT_EQ(std::string(out.c_str()),
                  ok ? "ERROR: missing required positional arguments.\n" : "ERROR: command line too long.\n");
        // The accepted argument must arrive whole, all 8179 characters of it, while the refused
        // one must leave srcPath empty.
        EXPECT_EQ(args.srcPath.size(), ok ? arg.size() : 0u);
    }
}

// A table with every kind of entry, for the parse rules the tool's own table does not reach.
struct Values {
    // Optional, so that an option that was not given differs from any number that was.
    std::optional<std::int32_t> level;
    // The marker text tells an untouched name from one that was bound to an empty string, which
    // "--name=" and a bare "-nm" both do.
    std::string name = "unset";
    bool flag = false;
    std::string input;
    std::vector<std::string> rest;
    // Counts runs of the binder in the global registration test; the entries of richTable do not
    // touch it.
    int globalCalls = 0;
};

// The returned callback holds a reference to v, so v must live as long as the callback is used.
// Each entry is filled in inside a block of its own, which ends the life of its Builder before the
// next one is made.
XJ::ArgParser::TableCallback richTable(Values& v, bool levelRequired = false) {
    return [&v, levelRequired](Context& context) {
        {
            Context::Builder b(context, Type::Option);
            b.name = "level";
            b.shortName = "l";
            // Only this entry can be made required. The positional has no such flag, which is why
            // command lines without an input still succeed.
            b.flags = levelRequired ? std::uint32_t{Context::Required} : 0u;
            // Parses into a local first, so refused text leaves v.level as it was. Returning false
            // is what makes the parser report an invalid value, as for "--level x".
            b.binder = [&v](std::string_view text) {
                std::int32_t value = 0;
                if (!XJ::ArgParser::Detail::parseValue(text, value))
                    return false;
                v.level = value;
                return true;
            };
        }
        {
            Context::Builder b(context, Type::Option);
            b.name = "name";
            b.singleDashName = "nm";
            // Lets "-nm" stand without a value and bind an empty string. The flag does not extend
            // to the double-dash form, so "--name" at the end of the line is an error.
            b.flags = Context::ValueOptionalForSingleDash;
            b.bind(&v.name);
        }
        {
            Context::Builder b(context, Type::Switch);
            b.name = "flag";
            b.bind(&v.flag);
        }
        {
            Context::Builder b(context, Type::Positional);
            b.name = "input";
            b.bind(&v.input);
        }
        {
            Context::Builder b(context, Type::Remainder);
            b.name = "rest";
            // Runs once for each argument that goes to the remainder, so the order in v.rest is
            // the order on the command line.
            b.binder = [&v](std::string_view text) {
                v.rest.emplace_back(text);
                return true;
            };
        }
    };
}

TEST(ArgParser, OptionsRemaindersAndFlags) {
    using namespace XJ::ArgParser;
    struct Case {
        // The input positional is not among the expected values here; the tests after this one
        // check it.
        std::vector<const char*> argv;
        std::uint32_t flags;
        bool ok;
        std::string output;
        std::optional<std::int32_t> level;
        std::string name;
        std::vector<std::string> rest;
    };
    // A value may follow in the next argument or after an equals sign, but an argument that looks
    // like a switch is not taken as one, so "--level --flag" lacks its value. With UseRemainder
    // "in" fills the positional and r1 and r2 go to rest; without it, r1 is unexpected. An
    // unmatched switch is dropped under IgnoreUnmatchedSwitches and reaches rest only with the two
    // remainder flags added.
    const std::vector<Case> cases = {
        {{"p", "--level", "5"}, 0, true, "", 5, "unset", {}},
        {{"p", "-l=7"}, 0, true, "", 7, "unset", {}},
        {{"p", "--level", "-5"}, 0, true, "", -5, "unset", {}}, // -5 is a value, not a switch
        {{"p", "--level="}, 0, false, "ERROR: invalid value --level=\n", {}, "unset", {}},
        {{"p", "--level", "x"}, 0, false, "ERROR: invalid value --level x\n", {}, "unset", {}},
        {{"p", "--level"}, 0, false, "ERROR: missing value after argument --level.\n", {}, "unset", {}},
        {{"p", "--level", "--flag"}, 0, false, "ERROR: missing value after argument --level.\n", {}, "unset", {}},
        {{"p", "--name="}, 0, true, "", {}, "", {}},
        {{"p", "-nm"}, 0, true, "", {}, "", {}}, // value optional through the single-dash name only
        {{"p", "--name"}, 0, false, "ERROR: missing value after argument --name.\n", {}, "unset", {}},
        {{"p", "-nm", "x"}, 0, true, "", {}, "x", {}},
        {{"p", "in", "r1", "r2"}, UseRemainder, true, "", {}, "unset", {"r1", "r2"}},
        {{"p", "in", "r1"}, 0, false, "ERROR: unexpected argument r1\n", {}, "unset", {}},
        {{"p", "--zzz"}, IgnoreUnmatchedSwitches, true, "", {}, "unset", {}},
        {{"p", "--zzz"},
         UseRemainder | IgnoreUnmatchedSwitches | UnmatchedSwitchesToRemainder,
         true,
         "",
         {},
         "unset",
         {"--zzz"}},
        // AllowUnknown: no help pass, unmatched and faulty switches are passed over.
        {{"p", "--zzz", "--help", "--level", "--flag=0", "in", "extra"}, AllowUnknown, true, "", {}, "unset", {}},
        {{"p", "--input=direct"}, 0, true, "", {}, "unset", {}}, // a positional matched by name
    };
    for (const Case& c : cases) {
        // The table binds into v by reference, so each case needs its own to start from the
        // defaults.
        Values v;
        const ParseResult r = parseUtf8(c.argv, richTable(v), c.flags);
        std::string line;
        for (const char* a : c.argv)
            line += std::string("[") + a + "]";
        EXPECT_EQ(r.ok, c.ok) << line;
        EXPECT_EQ(r.output, c.output) << line;
        EXPECT_EQ(v.level, c.level) << line;
        EXPECT_EQ(v.name, c.name) << line;
        EXPECT_EQ(v.rest, c.rest) << line;
    }
}

TEST(ArgParser, SwitchGivenAValueUnderAllowUnknownBindsIt) {
    Values v;
    // Starts as true so that the later false can only come from binding the value 0. Under the
    // tool's own flags a switch with a value, such as --tree=1, is refused instead.
    v.flag = true;
    EXPECT_TRUE(parseUtf8({"p", "--flag=0"}, richTable(v), XJ::ArgParser::AllowUnknown).ok);
    EXPECT_FALSE(v.flag);
    // Reuses v, which does no harm because only input is looked at and the first parse did not set
    // it.
    EXPECT_TRUE(parseUtf8({"p", "--input=direct"}, richTable(v), 0).ok);
    EXPECT_EQ(v.input, "direct");
}

TEST(ArgParser, MissingRequiredOptionBindsNothing) {
    Values v;
    // The flag and the input are both well formed, yet neither may be bound: the check for
    // required options comes before the first binder runs. It also comes before any complaint
    // about the surplus empty argument at the end.
    const ParseResult r = parseUtf8({"p", "--flag", "in", ""}, richTable(v, true), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "ERROR: missing required argument --level.\n");
    EXPECT_FALSE(v.flag);
    EXPECT_TRUE(v.input.empty());
}

// A registration stays on the process-wide list for good and would show in every later parse and
// help text of this program: it is made in a child process.
TEST(ArgParser, GlobalRegistrationsAreMatchedButNeverBound) {
    meshfold::testing::inAChildProcess([] {
        // Static, so the captureless binder below can reach it and it lives as long as the
        // registration that refers to it.
        static Values globals;
        static XJ::ArgParser::GlobalRegistration registration([](Context& context) {
            Context::Builder b(context, Type::Option);
            b.name = "global-opt";
            b.binder = [](std::string_view) {
                ++globals.globalCalls;
                return true;
            };
        });
        // A new registration becomes the head of the list.
        ASSERT_EQ(XJ::ArgParser::GlobalRegistration::head(), &registration);

        Values v;
        // The global entry must be known for its value to be consumed. Otherwise "value" would
        // become the input and "in" would be one positional too many.
        const ParseResult with =
            parseUtf8({"p", "--global-opt", "value", "in"}, richTable(v), XJ::ArgParser::UseGlobalOptions);
        EXPECT_TRUE(with.ok) << with.output;
        EXPECT_EQ(v.input, "in"); // "value" was taken by the global option
        // Matching a global option consumes its arguments but leaves its binder alone.
        EXPECT_EQ(globals.globalCalls, 0);

        // Without UseGlobalOptions the same name is an unknown switch, although the registration
        // is still on the list.
        const ParseResult without = parseUtf8({"p", "--global-opt", "value"}, richTable(v), 0);
        EXPECT_FALSE(without.ok);
        EXPECT_EQ(without.output, "ERROR: unexpected argument --global-opt.\n");
    });
}

TEST(ArgParser, MatchSwitch) {
    Context::ArgumentDef def;
    def.type = Type::Option;
    def.name = "name";
    def.shortName = "n";
    def.singleDashName = "nm";
    struct Case {
        const char* arg;
        bool matches;
        // No value at all means there was no equals sign, while an empty one means nothing
        // followed it: "--name" gives the first and "--name=" the second.
        std::optional<std::string_view> inlineValue;
        bool singleDash;
    };
    // The split is at the first equals sign, so "--name=a=b" carries "a=b". The number of dashes
    // decides which names are tried: "-name" and "--n" both fail. singleDash is set only for a
    // match through singleDashName, not for the short name "-n".
    const std::vector<Case> cases = {
        {"--name", true, {}, false}, {"--name=", true, "", false},  {"--name=a=b", true, "a=b", false},
        {"-n", true, {}, false},     {"-n=1", true, "1", false},    {"-nm", true, {}, true},
        {"-nm=x", true, "x", true},  {"--names", false, {}, false}, {"-name", false, {}, false},
        {"--n", false, {}, false},
    };
    for (const Case& c : cases) {
        // Both outputs start with wrong values, so a match has to write them, even when the right
        // answer is no value or false. After a mismatch they are not examined.
        std::optional<std::string_view> inlineValue = "stale";
        bool singleDash = !c.singleDash;
        EXPECT_EQ(XJ::ArgParser::Detail::matchSwitch(c.arg, def, inlineValue, singleDash), c.matches) << c.arg;
        if (!c.matches)
            continue;
        EXPECT_EQ(inlineValue, c.inlineValue) << c.arg;
        EXPECT_EQ(singleDash, c.singleDash) << c.arg;
    }

    // A long name matches only whole.
    const std::string longName(300, 'l');
    def.name = longName.c_str();
    std::optional<std::string_view> inlineValue;
    bool singleDash = false;
    // Two dashes and 253 of the 300 letters, 255 characters in all: a true prefix of the name,
    // which would match if the comparison stopped early.
    const std::string part = "--" + longName.substr(0, 253);
    const std::string whole = "--" + longName + "=v";
    EXPECT_FALSE(XJ::ArgParser::Detail::matchSwitch(part, def, inlineValue, singleDash));
    EXPECT_TRUE(XJ::ArgParser::Detail::matchSwitch(whole, def, inlineValue, singleDash));
    EXPECT_EQ(inlineValue, "v");
}

TEST(ArgParser, ValueParsers) {
    using XJ::ArgParser::Detail::parseValue;
    struct IntCase {
        const char* text;
        bool ok;
        std::int64_t value;
    };
    // For 32-bit values the text may have at most 10 characters, sign included, and the range is
    // checked besides. "-214748364" has exactly 10 and passes; "-2147483648" is refused for its
    // length, although the number itself fits the type.
    const std::vector<IntCase> i32 = {
        {"0", true, 0},
        {"+7", true, 7},
        {"-7", true, -7},
        {"2147483647", true, 2147483647},
        {"-214748364", true, -214748364},
        {"-2147483648", false, 0}, // 11 characters
        {"9999999999", false, 0},  // 10 characters, out of range: refused, not wrapped
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"1a", false, 0},
        {" 1", false, 0},
        {"0x1", false, 0},
    };
    for (const IntCase& c : i32) {
        // The 99 must survive a refused text: parseValue writes its target only on success.
        std::int32_t v = 99;
        EXPECT_EQ(parseValue(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
    }
    // The same limit of 10 characters applies, so eleven digits are refused even though their
    // value is only 1. A plus sign is accepted, a minus sign is not.
    const std::vector<IntCase> u32 = {
        {"4294967295", true, 4294967295}, {"+1", true, 1}, {"4294967296", false, 0}, {"-1", false, 0},
        {"00000000001", false, 0},
    };
    for (const IntCase& c : u32) {
        std::uint32_t v = 99;
        EXPECT_EQ(parseValue(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? static_cast<std::uint32_t>(c.value) : 99u) << c.text;
    }
    // Here the limit is 20 characters, just enough for the largest value without a sign. The next
    // number up has 20 as well and fails on range instead.
    std::uint64_t u64 = 0;
    EXPECT_TRUE(parseValue("18446744073709551615", u64));
    EXPECT_EQ(u64, 18446744073709551615ull);
    EXPECT_FALSE(parseValue("18446744073709551616", u64));
    EXPECT_FALSE(parseValue("+18446744073709551615", u64)); // 21 characters

    // A boolean parse succeeds for every text in this list: "1", "t" and "True" give true, and the
    // others, "yes" and the empty text among them, give false.
    for (const auto& [text, expected] : std::vector<std::pair<const char*, bool>>{
             {"1", true}, {"t", true}, {"True", true}, {"0", false}, {"", false}, {"yes", false}}) {
        // Starts as the opposite of the expected value, so a parse that wrote nothing would be
        // noticed.
        bool v = !expected;
        EXPECT_TRUE(parseValue(text, v)) << text;
        EXPECT_EQ(v, expected) << text;
    }
    std::optional<std::string> opt;
    EXPECT_TRUE(parseValue("", opt));
    // Empty text gives an optional that holds an empty string, not an empty optional.
    EXPECT_EQ(opt, std::string());
}

TEST(ArgParser, ArgumentFile) {
    meshfold::testing::TempDir dir;
    // Blanks around names and values are trimmed, including the tab and the carriage return of the
    // level line, and a hash sign starts a comment. Lines without a name or without an equals sign
    // are passed over, and a name that no entry has does not fail the file.
    const std::string path = dir.writeFile("args.txt", "  verbose = 1   # more output\n"
                                                       "=skipped\n"
                                                       "no equals sign\n"
                                                       "# level=9\n"
                                                       "level=\t-3\r\n"
                                                       "update-content=\n"
                                                       "src-path=positional entries are not offered\n"
                                                       "unknown = 3\n");
    struct Seen {
        std::string verbose = "unset", level = "unset", update = "unset", src = "unset";
    } seen;
    const XJ::ArgParser::TableCallback table = [&seen](Context& context) {
        // Registers one entry whose binder stores the raw text in target. The references stay
        // valid because the targets are members of seen, which outlives the parse.
        const auto entry = [&context](Type type, const char* name, std::string& target) {
            Context::Builder b(context, type);
            b.name = name;
            b.binder = [&target](std::string_view value) {
                target = value;
                // A binder that refuses its value does not make parseFile fail: the call below
                // still returns true and the later lines are still offered.
                return false;
            };
        };
        entry(Type::Switch, "verbose", seen.verbose);
        entry(Type::Option, "level", seen.level);
        entry(Type::Switch, "update-content", seen.update);
        entry(Type::Positional, "src-path", seen.src);
    };
    EXPECT_TRUE(XJ::ArgParser::parseFile(path, table, 0));
    EXPECT_EQ(seen.verbose, "1");
    EXPECT_EQ(seen.level, "-3");
    EXPECT_EQ(seen.update, ""); // as written: a switch does not get "1" here
    EXPECT_EQ(seen.src, "unset");
    // A file that cannot be opened is the failing case, unlike a file with unusable lines.
    EXPECT_FALSE(XJ::ArgParser::parseFile(dir.join("missing.txt"), table, 0));
}

// Lines of any length are read whole: the tail of a long comment stays a comment, a long value is
// bound whole, and a line that ends the file without a line feed still counts.
TEST(ArgParser, ArgumentFileLongLines) {
    // Well past 1,023 bytes, so a reader working in pieces of that size would have to join several
    // of them.
    const std::string longValue(3000, 'v');
    struct Case {
        const char* name;
        std::string text;
        std::string level;
    };
    // In the first case the hash sign and 1022 letters fill 1,023 bytes. If the rest of the line
    // were taken as a new one, "level=9" would be bound and "unset" would be lost.
    const Case cases[] = {
        {"comment", "#" + std::string(1022, 'c') + "level=9\n", "unset"}, // the tail starts past 1,023 bytes
        {"value", "level=" + longValue + "\n", longValue},
        {"blanks before the pair", std::string(2000, ' ') + "level=3\n", "3"},
        {"no final line feed", "level=" + longValue, longValue},
    };
    meshfold::testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string level = "unset";
        const XJ::ArgParser::TableCallback table = [&level](Context& context) {
            Context::Builder b(context, Type::Option);
            b.name = "level";
            b.binder = [&level](std::string_view value) {
                level = value;
                return true;
            };
        };
        // Every case writes to the same file name, so each file must be parsed before the next
        // case replaces it.
        EXPECT_TRUE(XJ::ArgParser::parseFile(dir.writeFile("long.txt", c.text), table, 0));
        EXPECT_EQ(level, c.level);
    }
}

} // namespace
