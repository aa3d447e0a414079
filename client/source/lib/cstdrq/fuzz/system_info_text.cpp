// Fuzz harness of the start-up system-information text over a process command line: the input is
// the command-line text. Hiding secret option values never lengthens an argument by more than the
// "***" it puts in, and the text built from it always fits its buffer with the terminator.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cstdrq/system_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view commandLine(reinterpret_cast<const char*>(data), size);
    const std::string redacted = ZQ::redactCommandLine(commandLine);
    if (redacted.size() > commandLine.size() + 3 * (commandLine.size() / 2 + 1))
        std::abort();
    ZQ::SystemFacts facts;
    facts.computerName = "fuzz";
    facts.commandLine = std::string(commandLine);
    facts.processors.count = 1;
    char text[256];
    std::memset(text, '#', sizeof(text));
    ZQ::buildSystemInfoText(facts, text, sizeof(text));
    if (std::memchr(text, '\0', sizeof(text)) == nullptr)
        std::abort();
    return 0;
}
