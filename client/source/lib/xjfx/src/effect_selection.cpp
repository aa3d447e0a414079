// Selection programs, selector resolution and the conversion of image render and sampler states.
// A program comes from the effect file: the interpreter tests its length word, its words, every
// value slot and the result's place in the selection tables against what the effect holds, and a
// program or value that falls outside is a failed selection (none), never a read outside.
#include <bit>
#include <cstring>

#include "cstdrq/rq_assert.hpp"
#include "xj/byte_reader.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/status.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

namespace {

// index counts words, not bytes, and is not tested here: the caller must know that bytes 4 * index
// to 4 * index + 3 exist. The minimum program length of 8 vouches for words 0 and 1.
uint32_t wordAt(std::span<const uint8_t> bytes, std::size_t index) {
    return XJ::loadLittleEndian<uint32_t>(bytes.data() + 4 * index);
}

// An enumerated field of an image record: a value at or past the field's number of values is 0.
uint32_t mapped(uint32_t value, uint32_t valueCount) { return value < valueCount ? value : 0; }

} // namespace

// The Selection made here ends with the call, and its candidate search with it. A caller that runs
// several programs over the same bytes does better to keep a Selection and use the overload below.
int32_t Effect::evaluateByteCode(std::span<const uint8_t> selection, int32_t entry, uint32_t& index) const {
    Selection values(selection);
    return evaluateByteCode(values, entry, index);
}

int32_t Effect::evaluateByteCode(Selection& selection, int32_t entry, uint32_t& index) const {
    // What exceeds PROGRAM_REFERENCE is a byte offset into byteCode_: an entry of
    // PROGRAM_REFERENCE + 12 starts at byte 12. The subtraction is unsigned, so an entry below the
    // reference becomes a large offset, not a negative one.
    const uint32_t p = static_cast<uint32_t>(entry) - static_cast<uint32_t>(PROGRAM_REFERENCE);
    if (p >= byteCode_.size())
        return status::INVALID_DATA;
    const std::span<const uint8_t> code(byteCode_);
    // p is below the size by now, so the difference cannot wrap, while p + 4 in 32 bits could.
    if (code.size() - p < 4)
        return status::INVALID_DATA;
    const auto length = XJ::loadLittleEndian<int32_t>(code.data() + p);
    // Read as signed, a negative length fails against 8 before the cast can make it large. Eight
    // bytes are the magic word and the table offset, the least a program has.
    if (length < 8 || static_cast<uint64_t>(length) > code.size() - p - 4)
        return status::INVALID_DATA;
    const std::span<const uint8_t> words = code.subspan(p + 4, static_cast<uint32_t>(length));
    if (wordAt(words, 0) != XJFX_SELECTION_ARRAY_MAGIC)
        return status::INVALID_DATA;
    return evaluateArraySelection(selection, words, static_cast<uint32_t>(length), index);
}

int32_t Effect::evaluateArraySelection(std::span<const uint8_t> selection, std::span<const uint8_t> words,
                                       uint32_t length, uint32_t& index) const {
    Selection values(selection);
    return evaluateArraySelection(values, words, length, index);
}

// Stores the position of each variable's value in its candidate list under the variable's slot.
// The outcome is remembered either way, a failure too, so changed bytes need a new Selection.
bool Effect::findCandidatePositions(Selection& selection) const {
    if (selection.searched)
        return selection.matched;
    selection.searched = true;
    // Counts searches, not calls, since a remembered outcome returns above. Relaxed order is
    // enough because no other data depends on the counter.
    candidateSearches_.fetch_add(1, std::memory_order_relaxed);
    const std::span<const uint8_t> bytes = selection.bytes;
    selection.positions.assign(selectionVariables_.size(), 0);
    for (std::size_t v = 0; v < selectionVariables_.size(); ++v) {
        const SelectionVariable& variable = selectionVariables_[v];
        // A size of 0 has to be turned away before the division that yields the candidate count.
        // The end of the value is summed in 64 bits so that it cannot wrap.
        if (variable.valueSize == 0 || variable.valueSlot >= selection.positions.size() ||
            uint64_t{variable.offset} + variable.valueSize > bytes.size())
            return false;
        const uint8_t* value = bytes.data() + variable.offset;
        const std::size_t count = variable.candidates.size() / variable.valueSize;
        std::size_t found = 0;
        // Compares bytes, so values that are equal only as numbers, such as the floats 0.0 and
        // -0.0, differ here. The first match wins: a value equal to the third candidate gives
        // position 2.
        while (found < count &&
               std::memcmp(variable.candidates.data() + found * variable.valueSize, value, variable.valueSize) != 0)
            ++found;
        if (found == count) {
            // Values come from materials and callers: a value outside the list is a failed
            // selection (the draw is skipped), told once per effect.
            if (!unmatchedSelectionLogged_.exchange(true))
                XJFX_LOG_ERROR("Xjfx::Effect: the value of selection variable %zu is none of its %zu candidates; "
                               "the selection chooses nothing\n",
                               v, count);
            return false;
        }
        selection.positions[variable.valueSlot] = static_cast<uint32_t>(found);
    }
    // Set only once all variables have matched; until then positions may be partly filled and must
    // not be used.
    selection.matched = true;
    return true;
}

// Works like indexing an array of several dimensions: each pair adds its multiplier times the
// position held in its slot. With the pairs {1, 0} and {3, 1} and the positions 2 and 1, the sum
// is 2 + 3 = 5, and the result is read 20 bytes past the program's table offset.
int32_t Effect::evaluateArraySelection(Selection& selection, std::span<const uint8_t> words, uint32_t length,
                                       uint32_t& index) const {
    // Magic, table offset, then whole {multiplier, value slot} pairs.
    if (length < 8 || length % 8 != 0 || length > words.size())
        return status::INVALID_DATA;
    // The values' candidate positions are searched once per selection, whatever number of
    // programs the evaluation runs.
    if (!findCandidatePositions(selection))
        return status::INVALID_DATA;
    const std::vector<uint32_t>& values = selection.positions;
    // Summed in 64 bits and held to the tables at every step: a sum that would wrap in 32 bits is
    // a result past the table, not an entry somewhere inside it.
    const uint64_t tableEntries = selectionTables_.size() / 4;
    uint64_t position = 0;
    // Pairs start at word 2, and since length is a multiple of 8, word k + 1 exists for each k. A
    // program of 8 bytes has no pairs and reads the first entry of its table.
    for (uint32_t k = 2; k < length / 4; k += 2) {
        const uint32_t slot = wordAt(words, k + 1);
        if (slot >= values.size())
            return status::INVALID_DATA;
        position += uint64_t{wordAt(words, k)} * values[slot];
        if (position >= tableEntries)
            return status::INVALID_DATA;
    }
    // The table offset is in bytes and position in entries of four, hence the factor. The test
    // that follows is still needed, because the loop held position alone to the tables, without
    // the offset.
    const uint64_t at = uint64_t{wordAt(words, 1)} + 4 * position;
    if (at + 4 > selectionTables_.size())
        return status::INVALID_DATA;
    index = XJ::loadLittleEndian<uint32_t>(selectionTables_.data() + at);
    return status::OK;
}

// Gives an empty span when the effect has no selection buffer or the binding no copy of it.
// Otherwise the span looks into the binding's own bytes and must not outlive them.
std::span<const uint8_t> Effect::selectionBytes(const EffectBinding& binding) const {
    if (selectionBufIdx_ < 0 || static_cast<std::size_t>(selectionBufIdx_) >= binding.shaderParamBuffers.size())
        return {};
    const ShaderParameterBuffer& copy = binding.shaderParamBuffers[static_cast<std::size_t>(selectionBufIdx_)];
    return {copy.getData(), copy.getDataBuffer().size()};
}

// Hashes the bytes only when the copy's version differs from the one stored with the last hash, so
// repeated calls cost one comparison. This relies on writes to the copy changing its version;
// otherwise an old hash would be returned.
uint64_t Effect::getAndCacheSelectionBufferHash(EffectBinding* inOutTable, int32_t selectionBufIndex) const {
    RQ_ASSERT(inOutTable);
    RQ_ASSERT(selectionBufIndex >= 0);
    RQ_ASSERT(static_cast<std::size_t>(selectionBufIndex) < inOutTable->shaderParamBuffers.size());
    ShaderParameterBuffer& copy = inOutTable->shaderParamBuffers[static_cast<std::size_t>(selectionBufIndex)];
    // The selection copy has no GPU buffer that an upload would clear the flag for.
    copy.clearDirty();
    if (inOutTable->selectionVersion != copy.getVersion()) {
        inOutTable->selectionHash = ari::fnv1a64(copy.getData(), copy.getDataBuffer().size());
        inOutTable->selectionVersion = copy.getVersion();
    }
    return inOutTable->selectionHash;
}

// Turns a selector into an index below tableSize, which is written only on success. program tells
// whether the entry refers to a program and is true even when that program fails, which
// selectRenderState passes on to its caller.
bool Effect::resolve(const std::vector<int32_t>& list, std::size_t tableSize, int32_t selector, Selection& selection,
                     uint32_t& index, bool& program) const {
    program = false;
    if (selector < 0 || static_cast<std::size_t>(selector) >= list.size())
        return false;
    const int32_t entry = list[static_cast<std::size_t>(selector)];
    if (entry < PROGRAM_REFERENCE) {
        // A direct index past its table chooses nothing, as a program's result past it does.
        if (entry < 0 || static_cast<std::size_t>(entry) >= tableSize)
            return false;
        index = static_cast<uint32_t>(entry);
        return true;
    }
    program = true;
    uint32_t result = 0;
    if (evaluateByteCode(selection, entry, result) != status::OK || result >= tableSize)
        return false;
    index = result;
    return true;
}

const Shader* Effect::selectShader(int32_t selector, Selection& selection) const {
    uint32_t index = 0;
    bool program = false;
    return resolve(shadersInfo_, shaders_.size(), selector, selection, index, program) ? &shaders_[index] : nullptr;
}

// The result says whether a program was involved, not whether a state was found. A direct entry
// writes state and returns false; a failed program leaves state alone and returns true. The caller
// should therefore give state a value beforehand.
bool Effect::selectRenderState(int32_t selector, Selection& selection, ari::RenderState& state) const {
    uint32_t index = 0;
    bool program = false;
    if (resolve(renderStatesInfo_, renderStates_.size(), selector, selection, index, program))
        state = renderStates_[index];
    return program;
}

// The effect keeps ownership of the sampler. Null means that nothing was chosen or that the chosen
// place holds no sampler.
const ari::SamplerState* Effect::selectSampler(int32_t resIdx, Selection& selection) const {
    uint32_t index = 0;
    bool program = false;
    return resolve(samplersInfo_, samplerStates_.size(), resIdx, selection, index, program)
               ? samplerStates_[index].get()
               : nullptr;
}

// Suits a single choice. When shader, state and sampler are chosen from the same bytes, one shared
// Selection saves repeating the candidate search.
const Shader* Effect::selectShader(int32_t selector, std::span<const uint8_t> selection) const {
    Selection values(selection);
    return selectShader(selector, values);
}

bool Effect::selectRenderState(int32_t selector, std::span<const uint8_t> selection, ari::RenderState& state) const {
    Selection values(selection);
    return selectRenderState(selector, values, state);
}

const ari::SamplerState* Effect::selectSampler(int32_t resIdx, std::span<const uint8_t> selection) const {
    Selection values(selection);
    return selectSampler(resIdx, values);
}

// Starts from all zeros and carries over field by field, so a bit of the record that no line here
// reads cannot reach the state.
void Effect::convertRenderState(const std::array<uint8_t, 32>& record, ari::RenderState& state) {
    state = std::bit_cast<ari::RenderState>(std::array<uint8_t, ari::RenderState::SIZE>{});
    // For a byte of 0x52, shift 4 and width 3 give 5, which mapped turns into 0 as a blend
    // operation; shift 0 and width 4 give 2, which stays as a blend factor.
    const auto bits = [&record](uint32_t byte, uint32_t shift, uint32_t width) {
        return (uint32_t{record[byte]} >> shift) & ((1u << width) - 1);
    };
    constexpr uint32_t BLEND_OPS = 5;
    constexpr uint32_t BLEND_FACTORS = 11;
    // Comes before the loop, which reads it back: without it, targets 1 to 3 take no blend fields
    // from the record.
    state.setPerTargetBlending(bits(16, 0, 1) != 0);
    for (uint32_t target = 0; target < 4; ++target) {
        RQ_ASSERT(target < ari::NUM_CONFIGURABLE_RENDER_TARGETS);
        const uint32_t at = 4 * target;
        if (target == 0 || state.getPerTargetBlending()) {
            state.setBlendEnable(target, bits(at, 0, 1) != 0);
            state.setBlendOp(target, mapped(bits(at + 1, 4, 3), BLEND_OPS));
            state.setSrcBlend(target, mapped(bits(at, 1, 4), BLEND_FACTORS));
            state.setDestBlend(target, mapped(bits(at + 1, 0, 4), BLEND_FACTORS));
            state.setBlendOpAlpha(target, mapped(bits(at + 3, 0, 3), BLEND_OPS));
            state.setSrcBlendAlpha(target, mapped(bits(at + 2, 0, 4), BLEND_FACTORS));
            state.setDestBlendAlpha(target, mapped(bits(at + 2, 4, 4), BLEND_FACTORS));
        }
        // Outside the condition, because each target has its own write mask even when blending is
        // not set per target.
        state.setColorWriteMask(target, bits(at + 3, 3, 4));
    }
    for (uint32_t byte = 24; byte < 32; ++byte)
        state.setBits(byte, 0, 8, record[byte]);
    // A count smaller than the field's range is what changes values: the three-bit field at bit 5
    // of byte 16 allows 6, so 6 and 7 become 0. A two-bit field with a count of 4 passes
    // unchanged.
    state.setBits(16, 3, 2, mapped(bits(16, 3, 2), 4));
    state.setBits(16, 5, 3, mapped(bits(16, 5, 3), 6));
    state.setBits(17, 0, 2, mapped(bits(17, 0, 2), 3));
    state.setBits(17, 2, 1, mapped(bits(17, 2, 1), 2));
    state.setBits(17, 3, 4, mapped(bits(17, 3, 4), 9));
    state.setBits(18, 0, 3, mapped(bits(18, 0, 3), 8));
    state.setBits(18, 3, 3, mapped(bits(18, 3, 3), 8));
    state.setBits(19, 0, 3, mapped(bits(19, 0, 3), 8));
    for (uint32_t byte = 20; byte < 23; ++byte)
        state.setBits(byte, 0, 8, record[byte]);
    state.setBits(16, 1, 1, bits(16, 1, 1));
    state.setBits(16, 2, 1, bits(16, 2, 1));
}

DeviceAnswer Effect::convertSamplerState(const ImageSamplerRecord& record, SamplerStatePtr& sampler) const {
    RQ_ASSERT(interface_ != nullptr);
    // Takes a field out of the packed word. For 0xE4, address(0), address(2) and address(4) give
    // 0, 1 and 2, and filter(6) gives 3.
    const auto field = [&record](uint32_t shift, uint32_t width) {
        return (record.packed >> shift) & ((1u << width) - 1);
    };
    const auto address = [&field](uint32_t shift) { return static_cast<uint8_t>(mapped(field(shift, 2), 4)); };
    const auto filter = [&field](uint32_t shift) {
        return static_cast<ari::SamplerFilterType>(mapped(field(shift, 2), 4));
    };
    // Preset so that a failed creation that leaves answer alone ends as a logged refusal.
    DeviceAnswer answer = DeviceAnswer::MAKES_OBJECTS;
    const ari::OpStatus status = interface_->createSampler(
        address(0), address(2), address(4), record.fourthParameter, filter(6), filter(8), filter(10), record.mipLODBias,
        static_cast<uint32_t>(record.maxMipLevel), static_cast<uint32_t>(record.maxAnisotropy),
        static_cast<uint8_t>(mapped(field(12, 4), 8)), "XjFx/EffectImpl/convertSamplerState", sampler, answer);
    if (ari::success(status)) {
        return DeviceAnswer::MAKES_OBJECTS;
    }
    sampler.reset();
    // Judged by the creation's own answer: a device that made no objects refused for that, and
    // what loaded the effect makes it again when the device is back.
    switch (answer) {
    // Returned without a log line, since the record is not at fault when the device makes no
    // objects.
    case DeviceAnswer::MAKES_NONE:
        return DeviceAnswer::MAKES_NONE;
    case DeviceAnswer::MAKES_OBJECTS:
    case DeviceAnswer::REFUSED:
        break;
    }
    XJFX_LOG_ERROR("Failed creating sampler for effect.\n");
    return DeviceAnswer::REFUSED;
}

} // namespace Xjfx
