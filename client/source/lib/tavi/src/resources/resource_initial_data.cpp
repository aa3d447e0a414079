/*
 * Allocates the memory in which a buffer's or texture's first contents are prepared, with marker
 * bytes around the data to reveal writes that run past its bounds. The constructors lay out the
 * block and place the markers; write and writeLevel hand the caller's writer a place inside it and
 * check the markers as soon as it returns. The texture variant keeps its table of level boxes at
 * the front of the same block, so boxes and data share one lifetime.
 */
#include "tavi/resources/resource_initial_data.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace Tavi {
namespace {

// The marker's bytes in storage order, whatever the host's byte order.
constexpr std::array<uint8_t, sizeof(BUFFER_DEBUG_MARKER)> markerBytes() {
    std::array<uint8_t, sizeof(BUFFER_DEBUG_MARKER)> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Byte i takes bits 8i to 8i+7 of the marker, so the least significant byte comes first.
        bytes[i] = static_cast<uint8_t>(BUFFER_DEBUG_MARKER >> (8 * i));
    }
    return bytes;
}
constexpr auto MARKER_BYTES = markerBytes();
constexpr size_t MARKER_SIZE = sizeof(BUFFER_DEBUG_MARKER);

// Copied bytewise because a marker follows data of arbitrary length and its address may not be
// aligned for an integer.
void writeMarker(uint8_t* at) { std::memcpy(at, MARKER_BYTES.data(), MARKER_SIZE); }
bool markerIntact(const uint8_t* at) { return std::memcmp(at, MARKER_BYTES.data(), MARKER_SIZE) == 0; }

} // namespace

BufferInitialData::BufferInitialData(int32_t size) : size_(size) {
    ZQ_GUARD;
    // A negative size would turn into a huge size_t in the sum below.
    RQ_ASSERT(size >= 0);
    // Computed in size_t: a size near the top of int32_t cannot wrap the block's size.
    const size_t blockSize = static_cast<size_t>(size_) + 2 * MARKER_SIZE;
    // The block is left uninitialised, so the data between the markers is indeterminate until a
    // writer fills it.
    tempBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
    writeMarker(tempBuffer_.get());
    data_ = ZQ::BufferPtr<uint8_t>(tempBuffer_.get() + MARKER_SIZE, static_cast<size_t>(size_));
    writeMarker(tempBuffer_.get() + MARKER_SIZE + size_);
    assertDebugMarkersOK();
}

void BufferInitialData::write(const Writer& writer) {
    ZQ_GUARD;
    writer(data_.data(), size_);
    assertDebugMarkersOK();
}

void BufferInitialData::assertDebugMarkersOK() const {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(markerIntact(tempBuffer_.get()),
                   "memcmp( tempBuffer_.get(), &BUFFER_DEBUG_MARKER, sizeof(BUFFER_DEBUG_MARKER) ) == 0");
    RQ_ASSERT_TEXT(markerIntact(tempBuffer_.get() + MARKER_SIZE + size_),
                   "memcmp( tempBuffer_.get() + sizeof(BUFFER_DEBUG_MARKER) + size_, &BUFFER_DEBUG_MARKER, "
                   "sizeof(BUFFER_DEBUG_MARKER) ) == 0");
}

TextureInitialData::TextureInitialData(const LevelChain& chain) : chain_(chain) {
    ZQ_GUARD;
    const uint32_t numLevels = chain_.levels();
    const uint32_t numSets = chain_.sets();
    const size_t numBoxes = static_cast<size_t>(numSets) * numLevels;
    // A set needs one marker before its first level and one after each level: 3 levels take 4
    // markers. This sum must agree with the steps of the filling loop below.
    size_t setSize = MARKER_SIZE;
    for (uint32_t level = 0; level < numLevels; ++level) {
        setSize += chain_.storage(level).numBytes_ + MARKER_SIZE;
    }
    tempBufferSize_ = numBoxes * sizeof(ari::LockedTextureBox) + numSets * setSize;
    tempBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(tempBufferSize_);
    // The boxes sit at the start of the block, which operator new aligns for them.
    auto* boxes = new (tempBuffer_.get()) ari::LockedTextureBox[numBoxes];
    levels_ = ZQ::BufferPtr<ari::LockedTextureBox>(boxes, numBoxes);

    uint8_t* currentTextureOutput = tempBuffer_.get() + numBoxes * sizeof(ari::LockedTextureBox);
    for (uint32_t set = 0; set < numSets; ++set) {
        writeMarker(currentTextureOutput);
        currentTextureOutput += MARKER_SIZE;
        for (uint32_t level = 0; level < numLevels; ++level) {
            const ari::SurfaceInfo info = chain_.storage(level);
            // Boxes are ordered set by set, the same formula getLevel uses: with 3 levels, level 2
            // of set 1 is box 5.
            levels_[static_cast<size_t>(set) * numLevels + level] = {currentTextureOutput, info.numBytes_,
                                                                     info.numBytesPerRow_, info.numBytesPerSlice_};
            currentTextureOutput += info.numBytes_;
            writeMarker(currentTextureOutput);
            currentTextureOutput += MARKER_SIZE;
            // Equality is allowed, since after the last marker the cursor stands exactly at the
            // end of the block.
            RQ_ASSERT(currentTextureOutput <= (tempBuffer_.get() + tempBufferSize_));
        }
    }
    assertDebugMarkersOK();
}

const ari::LockedTextureBox& TextureInitialData::getLevel(uint32_t level, uint32_t set) const {
    ZQ_GUARD;
    RQ_ASSERT(level < getNumLevels());
    RQ_ASSERT(set < getNumSets());
    return levels_[static_cast<size_t>(set) * getNumLevels() + level];
}

ari::LockedTextureBox& TextureInitialData::getLevel(uint32_t level, uint32_t set) {
    // Reuses the const overload's range checks. Casting const away is sound because this overload
    // is called on a non-const object.
    return const_cast<ari::LockedTextureBox&>(std::as_const(*this).getLevel(level, set));
}

void TextureInitialData::writeLevel(const Writer& writer, uint32_t level, uint32_t set) {
    ZQ_GUARD;
    writer(getLevel(level, set));
    assertDebugMarkersOK();
}

void TextureInitialData::assertDebugMarkersOK() const {
    ZQ_GUARD;
    // Box 0 exists because a LevelChain has at least one level and one set.
    const auto* texBuffer = static_cast<const uint8_t*>(levels_[0].data_);
    RQ_ASSERT_TEXT(markerIntact(texBuffer - MARKER_SIZE), "memcmp( texBuffer - sizeof(BUFFER_DEBUG_MARKER), "
                                                          "&BUFFER_DEBUG_MARKER, sizeof(BUFFER_DEBUG_MARKER) ) == 0");
    for (const ari::LockedTextureBox& texBox : levels_) {
        texBuffer = static_cast<const uint8_t*>(texBox.data_);
        // The marker is located from the box's own data_ and dataSize_, so changing those fields
        // through the non-const getLevel would also move the place checked here.
        RQ_ASSERT_TEXT(markerIntact(texBuffer + texBox.dataSize_),
                       "memcmp( texBuffer + texBox.getDataSize(), &BUFFER_DEBUG_MARKER, "
                       "sizeof(BUFFER_DEBUG_MARKER) ) == 0");
    }
}

} // namespace Tavi
