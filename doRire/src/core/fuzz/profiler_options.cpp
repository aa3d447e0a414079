// Fuzz harness of the profiler's option reader: the input is a command-line text, read against
// two registered modules (one enabled by default, one not).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "xj/profiler_helpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static XJ::Profiler::ModuleInfo modules[2] = {
        {nullptr, "render", XJ::Profiler::ModuleInfo::ENABLED_BY_DEFAULT, false, nullptr},
        {nullptr, "net", 0, false, nullptr},
    };
    static const bool registered = [] {
        for (XJ::Profiler::ModuleInfo& module : modules) {
            XJ::Profiler::registerModule(module);
        }
        return true;
    }();
    (void)registered;
    XJ::Profiler::readOptions(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
