#include "ari/texture_contents.hpp"

#include "ari/texture.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {
namespace {

// The bytes a device reads of a record for a level of this layout: every row of every slice at
// the record's pitches, up to the last row's last byte. None when the sum does not fit 64 bits.
std::optional<uint64_t> bytesRead(const SurfaceInfo& level, uint64_t slices, const device::InitialData& record) {
    uint64_t lastSlice = 0;
    uint64_t lastRow = 0;
    uint64_t end = 0;
    if (__builtin_mul_overflow(slices - 1, record.slicePitch_, &lastSlice) ||
        __builtin_mul_overflow(uint64_t{level.numRows_} - 1, record.rowPitch_, &lastRow) ||
        __builtin_add_overflow(lastSlice, lastRow, &end) ||
        __builtin_add_overflow(end, uint64_t{level.numBytesPerRow_}, &end)) {
        return std::nullopt;
    }
    return end;
}

// Why the record does not hold the level, or null when it does.
const char* mismatch(const SurfaceInfo& level, const device::InitialData& record) {
    if (record.data_ == nullptr) {
        return "a record has no bytes";
    }
    if (record.rowPitch_ < level.numBytesPerRow_) {
        return "a row pitch is shorter than its level's rows in the texture's format";
    }
    // A volume level's slices lie one after another; a level of one slice has no slice pitch.
    const uint64_t slices = level.numSlices_ > 1 ? level.numSlices_ : 1;
    if (slices > 1 && record.slicePitch_ / level.numRows_ < record.rowPitch_) {
        return "a slice pitch is shorter than its level's rows";
    }
    const std::optional<uint64_t> read = bytesRead(level, slices, record);
    if (!read || *read > record.dataSize_) {
        return "a record holds fewer bytes than its level in the texture's format";
    }
    return nullptr;
}

} // namespace

std::optional<TextureContents> TextureContents::of(const Texture& texture, ZQ::BufferPtr<const LockedTextureBox> boxes,
                                                   Refusal& refusal) {
    ZQ_GUARD;
    const uint32_t levels = texture.getLevelCount();
    const uint64_t count = uint64_t{levels} * texture.getNumSets();
    if (boxes.size() != count) {
        refusal = {"the records are not one per set and level", boxes.size()};
        return std::nullopt;
    }
    std::vector<device::InitialData> records;
    records.reserve(boxes.size());
    for (const LockedTextureBox& box : boxes) {
        const device::InitialData record{box.data_, box.dataSize_, box.rowPitch_, box.slicePitch_};
        const uint64_t index = records.size();
        if (const char* why =
                mismatch(getSurfaceInfo(texture.getLevelDesc(static_cast<uint32_t>(index % levels))), record)) {
            refusal = {why, index};
            return std::nullopt;
        }
        records.push_back(record);
    }
    return TextureContents(texture, std::move(records));
}

const device::InitialData& TextureContents::record(uint32_t level, uint32_t set) const {
    ZQ_GUARD;
    const uint32_t levels = texture_->getLevelCount();
    RQ_ASSERT(level < levels);
    RQ_ASSERT(set < texture_->getNumSets());
    return records_[static_cast<size_t>(set) * levels + level];
}

} // namespace ari
