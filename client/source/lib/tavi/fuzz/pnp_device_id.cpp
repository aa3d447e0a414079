// Fuzz harness of the vendor number read from a display controller's device id text: the whole
// input is the text. A number found must come from the text between its first underscore and
// first ampersand, so an id without either gives none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tavi/system_specs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::uint32_t> vendor = system_specs::pnpVendorId(text);
    if (vendor && (text.find('_') == std::string_view::npos || text.find('&') == std::string_view::npos))
        std::abort();
    return 0;
}
