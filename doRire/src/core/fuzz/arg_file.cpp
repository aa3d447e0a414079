// Fuzz harness of the argument-file reader: the input is the file of "key = value" lines, bound
// to the switch and option entries of the harness's table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_option_table.hpp"
#include "fuzz_support.hpp"
#include "xj/arg_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = meshfold::fuzz::scratchDirectory() / "arguments.txt";
    if (!meshfold::fuzz::writeFile(path, data, size)) {
        std::abort();
    }
    fuzz_options::Values values;
    XJ::ArgParser::parseFile(path.native(), fuzz_options::table(values, false),
                             XJ::ArgParser::UseRemainder | XJ::ArgParser::UseGlobalOptions);
    return 0;
}
