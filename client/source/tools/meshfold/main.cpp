// The meshfold executable: hands the command line, UTF-8 on Linux, to the tool's entry as the
// UTF-16 text it expects, after preparing the heap for its large buffers.
#include <string>
#include <vector>

#include "meshfold/tool.hpp"
#include "platform/heap_tuning.hpp"
#include "platform/text_conversion.hpp"

// The heap grows by this much at a time: a model of a million triangles fits in it.
constexpr std::size_t HEAP_RESERVE = std::size_t(96) << 20;

int main(int argc, char** argv) {
    // The tool fills and frees buffers of megabytes; on a large model the page faults of fresh
    // buffers were about a tenth of the run.
    // A refused setting leaves the heap as it was, which only costs speed.
    static_cast<void>(platform::prepareHeapForLargeBuffers(HEAP_RESERVE));
    std::vector<std::u16string> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(platform::toUtf16(argv[i]));
    }
    std::vector<const char16_t*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (const std::u16string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    pointers.push_back(nullptr);
    return meshfold::wmain(argc, pointers.data());
}
