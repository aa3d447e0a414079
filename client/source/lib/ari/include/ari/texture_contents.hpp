// Render API: the contents a new texture is created with, checked against that texture's levels
// before a device is handed them.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ari/device/initial_data.hpp"
#include "ari/resource_format.hpp"
#include "cstdrq/buffer_ptr.hpp"

namespace ari {

class Texture;

// The initial contents of a texture, made only by its check against the texture: every texture
// a device creates with contents is handed one of these. One record per set and level, set-major
// (record index = set x level count + level). Each record holds its level's layout in the
// texture's format (rows of whole blocks for a block-compressed format): the row pitch is at
// least the level's row bytes, a volume level's slice pitch is at least its rows at that pitch,
// and the bytes reach the last row byte of the last slice. A device reads of each record only
// those rows, so it never reads past what the caller gave.
class TextureContents final {
public:
    // Why contents were refused, and the first record that does not fit (the count of records
    // given when the count is wrong).
    struct Refusal {
        const char* why = nullptr;
        uint64_t record = 0;
    };

    // The contents `boxes` give `texture`; none, with the reason in `refusal`, when they do not
    // fit it. An empty list of boxes is no contents, and refused as well (a texture created
    // without contents is handed none).
    static std::optional<TextureContents> of(const Texture& texture, ZQ::BufferPtr<const LockedTextureBox> boxes,
                                             Refusal& refusal);

    // The texture the contents were checked against.
    const Texture& texture() const { return *texture_; }
    // The record of level `level` of set `set` (both in range).
    const device::InitialData& record(uint32_t level, uint32_t set) const;
    // Every record, set-major.
    const std::vector<device::InitialData>& records() const { return records_; }

private:
    TextureContents(const Texture& texture, std::vector<device::InitialData> records)
        : texture_(&texture), records_(std::move(records)) {}

    const Texture* texture_;
    std::vector<device::InitialData> records_;
};

} // namespace ari
