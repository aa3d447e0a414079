// Render API: the record of initial contents a device takes when it creates a buffer or a texture.
#pragma once

#include <cstdint>

namespace ari::device {

// Initial contents of a new buffer or of one texture level: the bytes and, for a texture level,
// the row and slice pitches. A buffer takes one record; a texture takes its records only as a
// checked `ari::TextureContents`.
struct InitialData {
    const void* data_ = nullptr;
    uint64_t dataSize_ = 0;
    uint64_t rowPitch_ = 0;
    uint64_t slicePitch_ = 0;
};

} // namespace ari::device
