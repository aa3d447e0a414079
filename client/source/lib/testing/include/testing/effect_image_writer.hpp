// Test fixtures: writer of compiled effect images and of the shader blobs inside them, laid out
// byte by byte from the format's tables and independent of the effect runtime's reader, so that
// tests can hold the two against each other.
//
//   meshfold::testing::EffectImageWriter w;
//   w.techniques.push_back({"Color", -1, {{"p0"}}});
//   std::string bytes = w.bytes();
//
// Layout: the 84-byte header, then each present section in this order, each starting on a
// 4-byte boundary (zero padding): string pool, type table (records, then the member records of
// each struct in turn), uniform buffer table (records, then per buffer its variable records and
// its default data), selection variables (records, then the candidate lists), shader resource
// views, unordered access views, resource index block (six offsets, then the six lists),
// techniques (records, then the pass records of each technique), sampler states, render states,
// shader table (entries, then the blobs), annotations, selection programs, selection tables. A
// section whose vector is empty is absent (offset -1) unless it is named in `presentWhenEmpty`.
// Names are put into the string pool on first use, in order of use, each once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace meshfold::testing {

// A name or semantic field: a text of the string pool, none (-1, the default) or a raw offset.
struct EffectText {
    EffectText() = default;
    EffectText(const char* value) : text(value) {}
    EffectText(std::string value) : text(std::move(value)) {}
    static EffectText raw(int32_t offset) {
        EffectText result;
        result.rawOffset = offset;
        return result;
    }

    std::optional<std::string> text;
    int32_t rawOffset = -1;
};

// A buffer variable or a struct member (32-byte record).
struct EffectVariable {
    uint32_t flags = 0;
    EffectText name;
    EffectText semantic;
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t elements = 1;
    uint32_t arrayStride = 0;
    int32_t annotationList = -1;
};

// A type record. For a struct (class 5) with members the writer fills columns with the members'
// relative offset and rows with their count.
struct EffectType {
    EffectText name;
    uint32_t uniformType = 3;
    uint32_t typeClass = 1;
    uint32_t columns = 1;
    uint32_t rows = 1;
    uint32_t elementSize = 4;
    std::vector<EffectVariable> members;
};

struct EffectUniformBuffer {
    uint32_t flags = 0;
    EffectText name;
    int32_t annotationList = -1;
    std::vector<EffectVariable> variables;
    std::string defaults;
};

struct EffectSelectionVariable {
    uint32_t offset = 0;
    uint32_t valueSize = 4;
    uint32_t valueSlot = 0;
    std::string candidates; // the candidate values' bytes
};

struct EffectView {
    uint32_t flags = 0;
    EffectText name;
    EffectText semantic;
    int32_t annotationList = -1;
    uint32_t type = 0;
    uint32_t elements = 1;
};

struct EffectPass {
    EffectText name;
    uint32_t unread = 0;
    int32_t renderState = -1;
    int32_t pixelShader = -1;
    int32_t vertexShader = -1;
    int32_t computeShader = -1;
    int32_t domainShader = -1;
    int32_t hullShader = -1;
    int32_t geometryShader = -1;
};

struct EffectTechnique {
    EffectText name;
    int32_t annotationList = -1;
    std::vector<EffectPass> passes;
};

struct EffectSampler {
    uint32_t packed = (1u << 6) | (1u << 8) | (1u << 10); // point filters, address mode 0
    uint32_t fourth = 0;
    float mipLODBias = 0.0f;
    int32_t maxMipLevel = 0;
    int32_t maxAnisotropy = 1;
};

// An annotation: its value bytes go into its list's value block, in record order.
struct EffectAnnotation {
    EffectText name;
    uint32_t valueType = 0;
    std::string value;
};

struct EffectResourceLists {
    std::vector<int32_t> samplers;
    std::vector<int32_t> shaderResourceViews;
    std::vector<int32_t> unorderedAccessViews;
    std::vector<int32_t> uniformBuffers;
    std::vector<int32_t> renderStates;
    std::vector<int32_t> shaders;

    bool empty() const;
};

// Sections, named for `presentWhenEmpty` and `sectionOffset`.
enum class EffectSection {
    StringPool,
    Types,
    UniformBuffers,
    SelectionVariables,
    ShaderResourceViews,
    UnorderedAccessViews,
    ResourceIndices,
    Techniques,
    Samplers,
    RenderStates,
    Shaders,
    Annotations,
    SelectionPrograms,
    SelectionTables,
};

struct EffectImageWriter {
    uint32_t magic = 0x45495241;    // "ARIE"
    uint32_t platform = 0x204E4957; // "WIN "
    uint32_t version = 8;

    std::vector<std::string> extraStrings; // put into the pool first, in order
    std::vector<EffectType> types;
    std::vector<EffectUniformBuffer> uniformBuffers;
    std::vector<EffectSelectionVariable> selectionVariables;
    std::vector<EffectView> shaderResourceViews;
    std::vector<EffectView> unorderedAccessViews;
    EffectResourceLists resourceLists;
    std::vector<EffectTechnique> techniques;
    std::vector<EffectSampler> samplers;
    std::vector<std::string> renderStates; // 32 bytes each (shorter ones are padded with zeros)
    std::vector<std::string> shaders;      // blobs
    std::vector<std::vector<EffectAnnotation>> annotationLists;
    std::string selectionPrograms;
    std::string selectionTables;

    std::set<EffectSection> presentWhenEmpty;
    // Header words (by byte offset) replaced after the layout, before the checksum.
    std::map<uint32_t, uint32_t> headerOverrides;
    bool sealChecksum = true;

    std::string bytes() const;

    // The string pool offset of a text the last `bytes()` call put into the pool.
    int32_t stringOffset(const std::string& text) const;

private:
    mutable std::map<std::string, int32_t> strings_;
};

// The byte offset of a section in an image the writer made (read from its header word).
int32_t effectSectionOffset(const std::string& image, EffectSection section);

// Stores the CRC-32 of the image (its own word counted as zero) in its checksum word.
void sealEffectImage(std::string& image);

// Replaces the u32 at `offset` of the bytes.
void patchU32(std::string& bytes, std::size_t offset, uint32_t value);

// A shader blob: "ARIS", platform "WIN ", shader version 9, the binding table offset at byte 28
// pointing right after the 32-byte header, the binding table (i32 count, 16-byte records
// {kind, 0, resource index, slot}), then `code` (for the device: any bytes, such as a
// ShaderContainerWriter's).
struct ShaderBlobBinding {
    uint32_t kind = 0;
    int32_t resourceIndex = 0;
    uint32_t slot = 0;
};

struct ShaderBlobWriter {
    uint32_t magic = 0x53495241; // "ARIS"
    uint32_t platform = 0x204E4957;
    uint32_t version = 9;
    std::vector<ShaderBlobBinding> bindings;
    std::string code = "code";

    std::string bytes() const;
};

// A compiled-shader container as the graphics API's shader compiler lays it out: "DXBC", a 16-byte
// checksum (zeros: not checked), version 1, total size, chunk count, one offset per chunk, then
// the chunks {four-character code, byte count, data}: `chunksBefore`, then the input signature
// "ISGN" (unless `withInputSignature` is false) with the data {element count, 8, 24-byte elements
// {name offset, semantic index, system value type, component type, register, mask, read-write
// mask, two zero bytes}, then the names, each ending in a zero byte}. Put it into a shader blob's
// `code`.
struct ShaderInputElement {
    std::string name;
    uint32_t index = 0;
    uint32_t componentType = 3; // 0 unknown, 1 u32, 2 s32, 3 float
    uint8_t mask = 0xF;
    uint32_t systemValueType = 0;
    uint32_t registerIndex = 0;
    uint8_t readWriteMask = 0xF;
};

struct ShaderContainerChunk {
    std::string code; // four characters
    std::string data;
};

struct ShaderContainerWriter {
    std::vector<ShaderInputElement> inputs;
    bool withInputSignature = true;
    std::vector<ShaderContainerChunk> chunksBefore;

    // Byte positions inside bytes(), for tests that damage them.
    static constexpr std::size_t TOTAL_SIZE_AT = 24;
    static constexpr std::size_t CHUNK_COUNT_AT = 28;
    static constexpr std::size_t FIRST_CHUNK_OFFSET_AT = 32;

    std::string bytes() const;
    // Where the input signature's data starts in bytes() (its element count).
    std::size_t inputSignatureAt() const;
};

} // namespace meshfold::testing
