/*
 * Checks the help text that the argument parser builds from an option table, and the line wrapping
 * beneath it. The two helper functions run the parser code on a fixed buffer and return the output
 * as a string, which the tests compare with exact expected text. Any change to spacing, order or
 * default wording in the help output therefore shows up here. The wrapping tests call the internal
 * function directly, so that offset and width can be chosen freely.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_option_table.hpp"
#include "xj/arg_parser.hpp"
#include "xj/string_builder.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace arg_help_tests {

namespace {

using XJ::ArgParser::Context;
using Type = Context::ArgumentType;

// The storage is shared by all calls, so the result is returned as a copy; two help texts can then
// be held at once. The length comes from the builder's position, not from a search for the
// terminator.
std::string helpText(std::string_view program, const char* description, const XJ::ArgParser::TableCallback& table,
                     std::uint32_t flags) {
    static char storage[16384];
    XJ::StringBuilder out(storage, sizeof storage);
    XJ::ArgParser::help(program, description, out, table, flags);
    return std::string(out.c_str(), out.pos_);
}

std::string wrapped(int offset, int maxLength, std::string_view text) {
    static char storage[4096];
    XJ::StringBuilder out(storage, sizeof storage);
    XJ::ArgParser::Detail::printWrappedText(out, offset, maxLength, text);
    return std::string(out.c_str(), out.pos_);
}

// The column where help texts start; the expected texts below are built from it, so a change of
// column is made here.
const std::string kIndent(25, ' ');

// Covers one argument of each basic kind. The program is given with its directories, but the usage
// line is expected to show only "prog.exe".
TEST(ArgHelp, SmallTable) {
    const XJ::ArgParser::TableCallback table = [](Context& context) {
        {
            Context::Builder b(context, Type::Positional);
            b.name = "input";
            b.valueName = "input";
            b.flags = Context::Required;
            b.help = "file to read";
        }
        {
            Context::Builder b(context, Type::Switch);
            b.name = "verbose";
            b.shortName = "v";
            b.help = "more output";
        }
        {
            // Has neither a value name nor a help text, so the expected output falls back to
            // "LEVEL" and "(undocumented)".
            Context::Builder b(context, Type::Option);
            b.name = "level";
        }
    };
    EXPECT_EQ(helpText("C:/tools/prog.exe", "Does things.", table, 0), "usage: prog.exe input (required) [OPTIONS...]\n"
                                                                       "\n"
                                                                       "Does things.\n"
                                                                       "\n"
                                                                       "input (required)\n" +
                                                                           kIndent +
                                                                           "file to read\n"
                                                                           "--verbose, -v\n" +
                                                                           kIndent +
                                                                           "more output\n"
                                                                           "--level LEVEL\n" +
                                                                           kIndent + "(undocumented)\n");
}

// The table, its flags and the expected text all come from tool_options, so a change to an option
// there needs the matching change in kHelpText.
TEST(ArgHelp, ToolTable) {
    tool_options::Args args;
    EXPECT_EQ(helpText("meshfold", tool_options::kDescription, tool_options::table(args), tool_options::kFlags),
              tool_options::kHelpText);
}

// Groups come in the order positional, remainder, switches and options; value names default to
// the upper-cased name; remainders show only with UseRemainder.
TEST(ArgHelp, ArgumentTextsAndGroups) {
    const XJ::ArgParser::TableCallback table = [](Context& context) {
        {
            // Declared first but expected after the positional and the remainder, which shows that
            // groups, not declaration order, decide the place. The default value name also turns
            // the dash into an underscore: "dst-dir" gives DST_DIR. The single-dash name must not
            // appear.
            Context::Builder b(context, Type::Option);
            b.name = "dst-dir";
            b.shortName = "d";
            b.singleDashName = "never-shown";
            b.help = "where to write";
        }
        {
            Context::Builder b(context, Type::Remainder);
            b.name = "files";
            b.help = "more files";
        }
        {
            // With no long name, the expected line still starts with a bare "--", followed by the
            // value name: "-- N, -x N".
            Context::Builder b(context, Type::Option);
            b.shortName = "x";
            b.flags = Context::Required;
            b.valueName = "N";
        }
        {
            // A positional with neither name nor value name is expected as "VALUE".
            Context::Builder b(context, Type::Positional);
            b.help = "no name";
        }
    };
    EXPECT_EQ(helpText("tool", "", table, XJ::ArgParser::UseRemainder), "usage: tool VALUE [FILES...] [OPTIONS...]\n"
                                                                        "\n"
                                                                        "\n"
                                                                        "\n"
                                                                        "VALUE\n" +
                                                                            kIndent +
                                                                            "no name\n"
                                                                            "[FILES...]\n" +
                                                                            kIndent +
                                                                            "more files\n"
                                                                            "--dst-dir DST_DIR, -d DST_DIR\n" +
                                                                            kIndent +
                                                                            "where to write\n"
                                                                            "-- N, -x N (required)\n" +
                                                                            kIndent + "(undocumented)\n");
    // The same table without UseRemainder; the search is for the upper-case form, which only the
    // remainder's value name would produce.
    const std::string without = helpText("tool", "", table, 0);
    EXPECT_EQ(without.find("FILES"), std::string::npos);
}

TEST(ArgHelp, WrappedText) {
    const std::string word55 = std::string(50, 'a') + " bcde"; // 55 characters
    struct Case {
        int offset;
        std::string text;
        std::string expected;
    };
    // All cases use a width of 80, so an offset of 25 leaves 55 columns: 55 characters fit on one
    // line, and a 56th moves the last word to the next. Offset 75 leaves 5 columns, too few for
    // two three-letter words and a blank. Offset 70 leaves 10, so 26 letters are cut into 10, 10
    // and 6. Empty text gives no indent at all.
    const std::vector<Case> cases = {
        {25, "", ""},
        {25, word55, kIndent + word55},
        {25, word55 + "f", kIndent + std::string(50, 'a') + "\n" + kIndent + "bcdef"},
        {0, "one two three", "one two three"},
        {0, "one\ntwo", "one\ntwo"},
        {0, "one\n\n  two", "one\n\ntwo"}, // blanks after a line end are dropped
        {75, "aaa bbb ccc",
         std::string(75, ' ') + "aaa\n" + std::string(75, ' ') + "bbb\n" + std::string(75, ' ') + "ccc"},
        // A word longer than the line is cut at the line width.
        {70, "abcdefghijklmnopqrstuvwxyz",
         std::string(70, ' ') + "abcdefghij\n" + std::string(70, ' ') + "klmnopqrst\n" + std::string(70, ' ') +
             "uvwxyz"},
        // A blank just past the width ends the line at the width.
        {70, "abcdefghij klm", std::string(70, ' ') + "abcdefghij\n" + std::string(70, ' ') + "klm"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrapped(c.offset, 80, c.text), c.expected) << c.text;
    }
    // No line is longer than the maximum length.
    std::string longHelp;
    // Makes 270 characters, which need at least five lines of 55 columns, so the loop below sees
    // full lines as well as a last one.
    for (int i = 0; i < 40; ++i)
        longHelp += "word" + std::to_string(i) + " ";
    std::string out = wrapped(25, 80, longHelp);
    std::size_t start = 0;
    // The loop has no condition of its own, because the last line has no newline after it and must
    // still be checked before the break.
    for (std::size_t end = out.find('\n');; end = out.find('\n', start)) {
        const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(line.size(), 80u) << line;
        // Every line must carry the full indent, including the last; a newline at the end of the
        // output would leave an empty line that fails here.
        EXPECT_EQ(line.compare(0, 25, kIndent), 0) << line;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
}

} // namespace

} // namespace arg_help_tests
