// A copy of the meshfold tool's option table, for testing the parser and its help text against
// the table the tool registers.
#pragma once

#include <string>

#include "xj/arg_parser.hpp"

namespace tool_options {

// Holds the data for testing the argument parser on a realistic command line: a description,
// parser flags, a struct for the results, a callback that declares the options, and the help text
// expected from them. The callback ties each option to a field of Args, so parsing fills the
// struct that a test then compares. The description and the help strings appear again, wrapped, in
// kHelpText, so a change to one must be made in the other.
inline constexpr const char* kDescription =
    "Convert primitives file(s) to single geometry file or all primitives found recursively to "
    "respective geometry files in tree mode.\n"
    "Main primitive file should be named as 'MODEL_NAME.primitives'\n"
    "without '_lod' or '_Full' in it's MODEL_NAME.\n"
    "All additional geometry files must be placed in 'lods' directory near main file and named "
    "as MODEL_NAME_Full.geometry or MODEL_NAME_lod<n>.geometry (where <n> is number of lod).";

// The tool's parser flags: UseRemainder | UseGlobalOptions.
inline constexpr std::uint32_t kFlags = 6;

// The initial values are what remains when an option is not given; verbosity is 1 unless --quiet
// makes it 0 or --verbose makes it 2.
struct Args {
    bool tree = false;
    std::string srcPath;
    std::string dstPath;
    int verbosity = 1;
    bool updateContent = false;

    // Lets a test compare a whole parse result at once, so a field added here is compared too.
    bool operator==(const Args&) const = default;
};

// The returned callback and the binders it creates hold a reference to `args`, so `args` must
// outlive any parsing done with them.
inline XJ::ArgParser::TableCallback table(Args& args) {
    using XJ::ArgParser::Context;
    using Type = Context::ArgumentType;
    return [&args](Context& context) {
        {
            // Each Builder has a block of its own, so it is destroyed before the next option is
            // begun.
            Context::Builder b(context, Type::Switch);
            b.name = "quiet";
            b.shortName = "q";
            b.help = "don't produce output";
            // A switch carries no value of interest, so the argument is ignored and a constant is
            // stored.
            b.binder = [&args](std::string_view) {
                args.verbosity = 0;
                return true;
            };
        }
        {
            Context::Builder b(context, Type::Switch);
            b.name = "verbose";
            b.help = "print used files list";
            b.binder = [&args](std::string_view) {
                // Writes the same field as --quiet, so when both are given the binder that runs
                // last decides.
                args.verbosity = 2;
                return true;
            };
        }
        {
            Context::Builder b(context, Type::Switch);
            b.name = "update-content";
            b.help = "converts old .geometry file(s) to a new format";
            b.binder = [&args](std::string_view) {
                args.updateContent = true;
                return true;
            };
        }
        {
            Context::Builder b(context, Type::Switch);
            b.name = "tree";
            b.help = "process all files found recursive ( enable tree mode )";
            // A plain flag needs no binder of its own: the field is handed over by address.
            b.bind(&args.tree);
        }
        {
            // The source path is declared before the destination path, the order in which the
            // usage line shows them. The help text lists both ahead of the switches, although the
            // switches are declared first here.
            Context::Builder b(context, Type::Positional);
            b.name = "src-path";
            b.valueName = "src-path";
            b.flags = Context::Required;
            b.help = "path to main primitives file in default modeor directory to search this files in "
                     "tree mode";
            b.bind(&args.srcPath);
        }
        {
            Context::Builder b(context, Type::Positional);
            b.name = "dst-path";
            b.valueName = "dst-path";
            // Shown as "(required)" behind the name, both in the usage line and in the list of
            // options.
            b.flags = Context::Required;
            b.help = "path to destination directory";
            b.bind(&args.dstPath);
        }
    };
}

// The help text the parser prints for this table, program "meshfold".
inline constexpr const char* kHelpText =
    "usage: meshfold src-path (required) dst-path (required) [OPTIONS...]\n"
    "\n"
    "Convert primitives file(s) to single geometry file or all primitives found\n"
    "recursively to respective geometry files in tree mode.\n"
    "Main primitive file should be named as 'MODEL_NAME.primitives'\n"
    "without '_lod' or '_Full' in it's MODEL_NAME.\n"
    "All additional geometry files must be placed in 'lods' directory near main file\n"
    "and named as MODEL_NAME_Full.geometry or MODEL_NAME_lod<n>.geometry (where <n>\n"
    "is number of lod).\n"
    "\n"
    "src-path (required)\n"
    "                         path to main primitives file in default modeor\n"
    "                         directory to search this files in tree mode\n"
    "dst-path (required)\n"
    "                         path to destination directory\n"
    "--quiet, -q\n"
    "                         don't produce output\n"
    "--verbose\n"
    "                         print used files list\n"
    "--update-content\n"
    "                         converts old .geometry file(s) to a new format\n"
    "--tree\n"
    "                         process all files found recursive ( enable tree mode )\n";

} // namespace tool_options
