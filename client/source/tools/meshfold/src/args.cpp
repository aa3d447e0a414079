/*
 * Turns a UTF-16 command line into the fields of an Args record. parse hands the argument parser a
 * callback to registerOptions, whose entries hold binders that write straight into the record, so
 * no separate copying step follows. Both path arguments go through takePath, which checks only
 * their encoding; whether the paths exist is left to the chosen mode.
 */
#include "meshfold/args.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "platform/text_conversion.hpp"

namespace meshfold {
namespace {
// A path argument as the exact UTF-16 form of its text. The wide command line reaches the parser
// only as exact UTF-8, so every value has one; a text without one would be another name, and is
// refused: the path stays empty.
bool takePath(std::string_view value, std::u16string& path) {
    std::optional<std::u16string> exact = platform::exactUtf16(value);
    // Assigned on refusal too, so a value stored earlier does not survive a refused one.
    // Separators are kept as typed; toPath later turns '\' into '/'.
    path = exact ? std::move(*exact) : std::u16string();
    return exact.has_value();
}
} // namespace

const char* const kToolDescription =
    "Convert primitives file(s) to single geometry file or all primitives found recursively to "
    "respective geometry files in tree mode.\n"
    "Main primitive file should be named as 'MODEL_NAME.primitives'\n"
    "without '_lod' or '_Full' in it's MODEL_NAME.\n"
    "All additional geometry files must be placed in 'lods' directory near main file and named as "
    "MODEL_NAME_Full.geometry or MODEL_NAME_lod<n>.geometry (where <n> is number of lod).";

void Args::registerOptions(XJ::ArgParser::Context& context) {
    using XJ::ArgParser::Context;
    using Type = Context::ArgumentType;
    {
        Context::Builder b(context, Type::Switch);
        b.name = "quiet";
        b.shortName = "q";
        b.help = "don't produce output";
        // The binders capture this record by address, so it must neither move nor be destroyed
        // while the context can still call them.
        b.binder = [this](std::string_view) {
            verbosity = 0;
            return true;
        };
    }
    {
        Context::Builder b(context, Type::Switch);
        b.name = "verbose";
        b.help = "print used files list";
        // Shares its field with "quiet": if both binders run, the later call decides, and if
        // neither does, verbosity stays 1.
        b.binder = [this](std::string_view) {
            verbosity = 2;
            return true;
        };
    }
    {
        Context::Builder b(context, Type::Switch);
        b.name = "update-content";
        b.help = "converts old .geometry file(s) to a new format";
        // Independent of "tree": with both set, the update mode copies a whole source tree instead
        // of one file.
        b.binder = [this](std::string_view) {
            updateContent = true;
            return true;
        };
    }
    {
        Context::Builder b(context, Type::Switch);
        b.name = "tree";
        b.help = "process all files found recursive ( enable tree mode )";
        b.bind(&tree);
    }
    {
        Context::Builder b(context, Type::Positional);
        b.name = "src-path";
        b.valueName = "src-path";
        b.flags = Context::Required;
        b.help = "path to main primitives file in default modeor directory to search this files in tree mode";
        b.binder = [this](std::string_view value) { return takePath(value, srcPath); };
    }
    {
        Context::Builder b(context, Type::Positional);
        b.name = "dst-path";
        b.valueName = "dst-path";
        b.flags = Context::Required;
        b.help = "path to destination directory";
        b.binder = [this](std::string_view value) { return takePath(value, dstPath); };
    }
}

bool Args::parse(int argc, const char16_t* const* argv) {
    // Nothing is reset first, so fields without an argument keep what the record already held: a
    // verbosity of 2 from an earlier parse would remain.
    return XJ::ArgParser::parseArgs(
        argc, argv, kToolDescription, [this](XJ::ArgParser::Context& context) { registerOptions(context); },
        kParserFlags, nullptr);
}

} // namespace meshfold
