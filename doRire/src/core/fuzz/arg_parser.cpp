// Fuzz harness of the command-line parser. The first byte picks the parser flags, whether the
// command line goes through the UTF-16 entry (as the tool's does) and whether the first positional
// entry is required; the rest is the command line, arguments separated by zero bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_option_table.hpp"
#include "platform/text_conversion.hpp"
#include "xj/arg_parser.hpp"
#include "xj/string_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint32_t flags = data[0] & 0x1Fu;
    const bool wide = (data[0] & 0x20u) != 0;
    const bool requiredPositional = (data[0] & 0x40u) != 0;

    std::vector<std::string> arguments{"fuzz_program"};
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t start = 0;
    while (start <= rest.size() && !rest.empty()) {
        const std::size_t end = rest.find('\0', start);
        arguments.push_back(rest.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }

    fuzz_options::Values values;
    const XJ::ArgParser::TableCallback table = fuzz_options::table(values, requiredPositional);
    char buffer[16 * 1024];
    XJ::StringBuilder output(buffer);
    const int argc = static_cast<int>(arguments.size());
    if (wide) {
        std::vector<std::u16string> wideArguments;
        for (const std::string& argument : arguments) {
            wideArguments.push_back(platform::toUtf16(argument));
        }
        std::vector<const char16_t*> argv;
        for (const std::u16string& argument : wideArguments) {
            argv.push_back(argument.c_str());
        }
        argv.push_back(nullptr);
        XJ::ArgParser::parseArgs(argc, argv.data(), "A fuzzed command line.", table, flags, &output);
    } else {
        std::vector<const char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(argument.c_str());
        }
        argv.push_back(nullptr);
        XJ::ArgParser::parseArgs(argc, argv.data(), "A fuzzed command line.", table, flags, &output);
    }
    return 0;
}
