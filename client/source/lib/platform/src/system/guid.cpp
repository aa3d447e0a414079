#include "platform/guid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace platform {
bool createGuid(std::array<std::uint8_t, 16>& out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    // Stored order of a GUID: the version sits in the high nibble of the third field (a
    // little-endian 16-bit word, so byte 7), the variant in the top bits of byte 8.
    out[7] = static_cast<std::uint8_t>((out[7] & 0x0F) | 0x40);
    out[8] = static_cast<std::uint8_t>((out[8] & 0x3F) | 0x80);
    return true;
}
} // namespace platform
