// Fuzz harness of the help text and its word wrapper. The first two bytes pick the wrapper's
// line length (1 to 200 columns) and indentation (below the line length); the rest, split at
// zero bytes, is the description followed by up to four entry help texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_option_table.hpp"
#include "xj/arg_parser.hpp"
#include "xj/string_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const int maxLength = 1 + data[0] % 200;
    const int leadingOffset = data[1] % maxLength;
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    char buffer[16 * 1024];
    XJ::StringBuilder wrapped(buffer);
    XJ::ArgParser::Detail::printWrappedText(wrapped, leadingOffset, maxLength, text);

    std::vector<std::string> texts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\0', start);
        texts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos || texts.size() == 5) {
            break;
        }
        start = end + 1;
    }
    const std::string description = texts.front();
    texts.erase(texts.begin());
    fuzz_options::Values values;
    XJ::StringBuilder help(buffer);
    XJ::ArgParser::help("/path/to/fuzz_program", description.c_str(), help,
                        fuzz_options::table(values, (data[1] & 1) != 0, &texts),
                        XJ::ArgParser::UseRemainder | XJ::ArgParser::UseGlobalOptions);
    return 0;
}
