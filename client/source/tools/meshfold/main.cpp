// The meshfold executable: hands the command line, UTF-8 on Linux, to the tool's entry as the
// UTF-16 text it expects.
#include <string>
#include <vector>

#include "meshfold/tool.hpp"
#include "platform/text_conversion.hpp"

int main(int argc, char** argv) {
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
