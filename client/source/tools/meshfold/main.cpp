// The meshfold executable: hands the command line, UTF-8 on Linux, to the tool's entry as the
// UTF-16 text it expects, after preparing the heap for its large buffers.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meshfold/tool.hpp"
#include "platform/heap_tuning.hpp"
#include "platform/text_conversion.hpp"

// The heap grows by this much at a time: a model of a million triangles fits in it.
constexpr std::size_t HEAP_RESERVE = std::size_t(96) << 20;

namespace {

// The argument for a message: bytes outside printable ASCII written as \xHH, so that the
// message itself is plain text whatever the argument holds.
std::string printable(std::string_view argument) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0x0F];
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    // The tool's paths are UTF-16 from here on, each the exact form of its argument. An argument
    // that is not UTF-8 text has none: converted, it would become another path (its bad bytes
    // U+FFFD), and the tool would work on a look-alike file or folder, so it is refused instead.
    // The program's own name is only shown in the help text.
    std::vector<std::u16string> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        std::optional<std::u16string> exact = platform::exactUtf16(argument);
        if (!exact && i != 0) {
            std::fprintf(stderr, "ERROR: the argument \"%s\" is not valid UTF-8 text; paths are taken as UTF-8 only\n",
                         printable(argument).c_str());
            return meshfold::kExitBadArgument;
        }
        arguments.push_back(exact ? std::move(*exact) : platform::toUtf16(argument));
    }
    // The tool fills and frees buffers of megabytes; on a large model the page faults of fresh
    // buffers were about a tenth of the run.
    // A refused setting leaves the heap as it was, which only costs speed.
    static_cast<void>(platform::prepareHeapForLargeBuffers(HEAP_RESERVE));
    std::vector<const char16_t*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (const std::u16string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    pointers.push_back(nullptr);
    return meshfold::wmain(argc, pointers.data());
}
