// meshfold's command line: the option record, its option table and the tool's description as
// the argument parser shows them in the help text.
#pragma once

#include <cstdint>
#include <string>

#include "xj/arg_parser.hpp"

namespace meshfold {

// The tool's description, handed to the parser for its help text.
extern const char* const kToolDescription;

// Parser flags of the tool: list-positional arguments admitted and the process-wide
// registrations run (the built-in help pass runs too).
inline constexpr std::uint32_t kParserFlags = XJ::ArgParser::UseRemainder | XJ::ArgParser::UseGlobalOptions;

struct Args {
    bool tree = false;
    std::u16string srcPath;
    std::u16string dstPath;
    int32_t verbosity = 1; // 0 quiet, 1 default, 2 verbose
    bool updateContent = false;

    // Registers the option table; the entries write into this record.
    void registerOptions(XJ::ArgParser::Context& context);

    // Fills the record from a UTF-16 command line (argv[0] is the program). False when the
    // parser refused the command line or printed its help text; the parser's text then went to
    // standard output.
    bool parse(int argc, const char16_t* const* argv);
};

} // namespace meshfold
