/*
 * Turns a shader blob into binding lists per kind, the slot range of each kind, an optional input
 * signature and a device shader. `init` checks the header and the extent of the binding table
 * first, then collects the records, and only at the end hands the same bytes to the device.
 * `slotCoveringBindings` later works from the lists and slot ranges that `init` left, so it needs
 * a successful `init` before it.
 */
#include "xjfx/shader.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "cstdrq/rq_assert.hpp"
#include "xj/byte_reader.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/status.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

namespace {
constexpr std::size_t BLOB_HEADER_SIZE = 32;
constexpr std::size_t BINDING_RECORD_SIZE = 16;
// Higher than any slot `init` accepts, so the first binding of a kind always replaces it as the
// minimum.
constexpr uint32_t NO_SLOT = 0xFFFFFFFF;
// Binding kinds 1 to 4 (samplers, SRVs, UAVs, uniform buffers) in the order of the slot arrays:
// samplers, uniform buffers, SRVs, UAVs.
constexpr std::size_t SLOT_INDEX[4] = {0, 2, 3, 1};
} // namespace

int32_t Shader::init(RenderContextInterface* renderContext, const void* blob, std::size_t byteCount, const char* name) {
    // Reset before the first check, so a blob refused early does not leave the signature of a
    // previous one behind.
    inputSignature_.clear();
    hasInputSignature_ = false;
    const XJ::ByteReader reader(blob, byteCount);
    uint32_t magic = 0;
    if (!reader.readAt(0, magic) || magic != SHADER_MAGIC)
        return status::INVALID_DATA;
    // Once this check has passed, the header reads below need no check of their own: the last one,
    // at offset 28, ends exactly at byte 32.
    if (reader.size() < BLOB_HEADER_SIZE) {
        XJFX_LOG_ERROR("Xjfx::Shader::init(): shader blob of %zu bytes is shorter than its %zu-byte header\n",
                       reader.size(), BLOB_HEADER_SIZE);
        return status::INVALID_DATA;
    }
    int32_t version = 0;
    reader.readAt(12, version);
    if (version != SHADER_VERSION) {
        XJFX_LOG_ERROR("XJFX expected shader version %d, resource shader version %d.\n", SHADER_VERSION, version);
        return status::VERSION_MISMATCH;
    }
    uint32_t platform = 0;
    reader.readAt(4, platform);
    if (platform != EFFECT_PLATFORM)
        return status::WRONG_PLATFORM;

    // The table is a 4-byte count followed by 16-byte records. With the table at offset 32 and a
    // count of 3, the records fill bytes 36 to 83. Both numbers are signed and refused when
    // negative, before the casts could turn them into huge sizes.
    int32_t tableOffset = -1;
    int32_t count = -1;
    reader.readAt(28, tableOffset);
    if (tableOffset < 0 || !reader.readAt(static_cast<std::size_t>(tableOffset), count) || count < 0 ||
        !reader.fits(static_cast<std::size_t>(tableOffset) + 4,
                     static_cast<std::size_t>(count) * BINDING_RECORD_SIZE)) {
        XJFX_LOG_ERROR("Xjfx::Shader::init(): the binding table at offset %d lies outside the %zu bytes of the shader "
                       "blob\n",
                       tableOffset, reader.size());
        return status::INVALID_DATA;
    }

    // The order must follow the binding kinds, since `kind - 1` is the index;
    // `slotCoveringBindings` keeps the same order.
    std::vector<ShaderBinding>* const lists[4] = {&samplerBindings_, &srvBindings_, &uavBindings_,
                                                  &uniformBufferBindings_};
    for (std::vector<ShaderBinding>* list : lists)
        list->clear();
    minSlots_.fill(NO_SLOT);
    slotCounts_.fill(0);
    for (int32_t i = 0; i < count; ++i) {
        const std::size_t record = static_cast<std::size_t>(tableOffset) + 4 + BINDING_RECORD_SIZE * i;
        uint32_t kind = 0;
        ShaderBinding binding;
        reader.readAt(record, kind);
        reader.readAt(record + 8, binding.resIdx);
        reader.readAt(record + 12, binding.slot);
        // A record of another kind is passed over rather than refused, and its slot is not looked
        // at.
        if (kind < SAMPLER || kind > UNIFORM_BUFFER)
            continue;
        // The bound also keeps `binding.slot + 1` below from wrapping to 0 and limits the size of
        // the table `slotCoveringBindings` allocates.
        if (binding.slot >= MAX_SHADER_SLOTS) {
            XJFX_LOG_ERROR("Xjfx::Shader::init(): binding %d of the shader blob uses the slot %u, past the %u slots "
                           "of a kind\n",
                           i, binding.slot, MAX_SHADER_SLOTS);
            return status::INVALID_DATA;
        }
        lists[kind - 1]->push_back(binding);
        // The lists and the slot arrays are ordered differently: an SRV, kind 2, goes to list 1
        // but to slot entry 2.
        const std::size_t slot = SLOT_INDEX[kind - 1];
        slotCounts_[slot] = std::max(slotCounts_[slot], binding.slot + 1);
        minSlots_[slot] = std::min(minSlots_[slot], binding.slot);
    }
    // A kind without bindings ends with lowest slot 0 and count 0, so it adds nothing to a slot
    // base.
    for (uint32_t& slot : minSlots_) {
        if (slot == NO_SLOT)
            slot = 0;
    }

    // The device's part of the blob may be the graphics API's compiled-shader container: its input
    // signature tells which vertex formats can feed the shader. A damaged one leaves the shader
    // without a signature; the device judges the bytes itself.
    std::string problem;
    const SignatureRead signature = readInputSignature(std::span(static_cast<const uint8_t*>(blob), byteCount),
                                                       BLOB_HEADER_SIZE, inputSignature_, problem);
    hasInputSignature_ = signature == SignatureRead::Read;
    if (signature == SignatureRead::Damaged) {
        XJFX_LOG_ERROR("Xjfx::Shader::init(): the shader blob's input signature is unusable: %s\n", problem.c_str());
    }

    RQ_ASSERT(renderContext != nullptr);
    // The handle gets its deleter, tied to this context, before creation is asked to fill it.
    deviceShader_ = ShaderPtr(nullptr, ResourceDeleter{renderContext});
    DeviceAnswer answer = DeviceAnswer::MAKES_OBJECTS;
    const ari::OpStatus created = renderContext->createShader(blob, byteCount, name, deviceShader_, answer);
    if (!ari::success(created)) {
        // Judged by the creation's own answer: a device that made no objects refused for that.
        switch (answer) {
        case DeviceAnswer::MAKES_NONE:
            return status::DEVICE_MAKES_NONE;
        case DeviceAnswer::MAKES_OBJECTS:
        case DeviceAnswer::REFUSED:
            // A device that reports no loss may have refused the byte code itself.
            break;
        }
        XJFX_LOG_ERROR("XJFX shader creation failed: %s\n", ari::errorAsString(created));
        return status::INVALID_DATA;
    }
    return static_cast<int32_t>(created);
}

// Returns the named bindings in blob order, then one extra binding for each unnamed slot from
// `firstSlot` up to the count, repeating the resource of the lowest named slot. With slots 1 and 3
// named, `firstSlot` 0 adds slots 0 and 2, while `firstSlot` 1 adds only slot 2.
std::vector<ShaderBinding> Shader::slotCoveringBindings(BindingKind kind, uint32_t firstSlot) const {
    const std::vector<ShaderBinding>* lists[4] = {&samplerBindings_, &srvBindings_, &uavBindings_,
                                                  &uniformBufferBindings_};
    RQ_ASSERT(kind >= SAMPLER && kind <= UNIFORM_BUFFER);
    const std::vector<ShaderBinding>& bindings = *lists[kind - 1];
    std::vector<ShaderBinding> covering = bindings;
    // With no binding there is no resource to repeat, so the result stays empty.
    if (bindings.empty())
        return covering;
    const uint32_t slotCount = slotCounts_[SLOT_INDEX[kind - 1]];
    const uint32_t lowest = minSlots_[SLOT_INDEX[kind - 1]];
    const auto source = std::find_if(bindings.begin(), bindings.end(),
                                     [lowest](const ShaderBinding& binding) { return binding.slot == lowest; });
    RQ_ASSERT(source != bindings.end());
    std::vector<bool> named(slotCount, false);
    for (const ShaderBinding& binding : bindings)
        named[binding.slot] = true;
    // Only the filling starts at `firstSlot`; named bindings below it are already in the result.
    for (uint32_t slot = firstSlot; slot < slotCount; ++slot) {
        if (!named[slot])
            covering.push_back({source->resIdx, slot});
    }
    return covering;
}

} // namespace Xjfx
