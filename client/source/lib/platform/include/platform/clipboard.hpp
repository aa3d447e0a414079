// Platform layer: the stand-in for the system clipboard: an in-process store of byte blocks by
// clipboard format. Tests can make it unavailable, as when another program holds it open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::clipboard {
inline constexpr std::uint32_t kFormatUnicodeText = 13;

// Empties the clipboard and puts a copy of the bytes on it under `format`; false when the
// clipboard cannot be opened.
bool setData(std::uint32_t format, const void* data, std::size_t size);

// The bytes stored under `format`; false when there are none or the clipboard cannot be opened.
bool getData(std::uint32_t format, std::vector<unsigned char>& out);

void setAvailableForTesting(bool available);
} // namespace platform::clipboard
