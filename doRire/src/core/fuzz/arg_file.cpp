// Fuzz harness of the argument-file reader: the input is the file of "key = value" lines, bound
// to the switch and option entries of the harness's table. The value bound to "name" is then
// checked as its caller would see it: it must be the value of the last whole "name" line of the
// file, however long the lines are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_option_table.hpp"
#include "fuzz_support.hpp"
#include "xj/arg_parser.hpp"

namespace {
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The value of the last "name" pair, read line by line: a line's text ends at a zero byte, and
// a '#' starts its comment.
std::string lastNameValue(std::string_view text) {
    std::string value;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        line = line.substr(0, line.find('\0'));
        line = line.substr(0, line.find('#'));
        const std::size_t equals = line.find('=');
        if (equals != std::string_view::npos && trimmed(line.substr(0, equals)) == "name")
            value = trimmed(line.substr(equals + 1));
    }
    return value;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = meshfold::fuzz::scratchDirectory() / "arguments.txt";
    if (!meshfold::fuzz::writeFile(path, data, size)) {
        std::abort();
    }
    fuzz_options::Values values;
    if (!XJ::ArgParser::parseFile(path.native(), fuzz_options::table(values, false),
                                  XJ::ArgParser::UseRemainder | XJ::ArgParser::UseGlobalOptions))
        std::abort(); // a file that was written can be read
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (values.name != lastNameValue(text))
        std::abort(); // a value cut short, or a pair taken from a comment's tail
    return 0;
}
