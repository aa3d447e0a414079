// Xjfx::EffectImage: the checked reader of a compiled effect image, the little-endian byte image
// an offline effect compiler produces ("ARIE", platform "WIN ", effect version 8, a CRC-32 whose
// own word counts as zero). `read` checks the header, then walks the thirteen sections in the
// fixed loading order, testing every count, offset, size, name and index against the bytes and
// tables it has; the first failure logs one ERROR line (category "Other") and ends the read with
// its status. After a successful read the accessors decode records in place, with no further
// checks needed: an effect builds its tables from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "xj/byte_reader.hpp"

namespace Xjfx {

class Shader;

inline constexpr uint32_t EFFECT_MAGIC = 0x45495241;    // "ARIE"
inline constexpr uint32_t EFFECT_PLATFORM = 0x204E4957; // "WIN "
inline constexpr int32_t EFFECT_VERSION = 8;
inline constexpr std::size_t EFFECT_HEADER_SIZE = 84;
inline constexpr int32_t ABSENT_SECTION = -1;
inline constexpr int32_t NO_NAME = -1;

inline constexpr uint32_t MAX_TECHNIQUES = 65536;
inline constexpr uint32_t MAX_ANNOTATIONS = 65536;
inline constexpr uint32_t MAX_UNIFORM_BUFFERS = 255;
inline constexpr uint32_t MAX_RESOURCE_VIEWS = 255;
// A shader binds fewer uniform buffers than this: a pipeline state marks them in 32 bits.
inline constexpr uint32_t MAX_SHADER_UNIFORM_BUFFER_BINDINGS = 32;
// The bind index that the "exceeds the maximum" messages name.
inline constexpr int32_t MAX_PARAM_RESOURCE_BIND_INDEX = 254;
// Byte offsets inside a buffer lie below this; variable sizes lie below it too.
inline constexpr uint32_t MAX_BUFFER_OFFSET = 65535;

inline constexpr uint32_t XJFX_SELECTION_ARRAY_MAGIC = 0xAABBCCDD;
// Resource index list entries from this value on refer to the selection program at byte
// entry - PROGRAM_REFERENCE of the program section.
inline constexpr int32_t PROGRAM_REFERENCE = 0x10000;

// The six resource index lists of the resource index block, in block order.
enum class ResourceList : uint32_t {
    Samplers = 0,
    ShaderResourceViews = 1,
    UnorderedAccessViews = 2,
    UniformBuffers = 3,
    RenderStates = 4,
    Shaders = 5,
};
inline constexpr uint32_t RESOURCE_LIST_COUNT = 6;

enum class ViewKind : uint32_t { ShaderResource = 0, UnorderedAccess = 1 };

// Name and semantic fields are byte offsets into the string pool's bytes, NO_NAME for none.
struct ImageTypeRecord {
    int32_t name = NO_NAME;
    uint32_t uniformType = 0;
    uint32_t typeClass = 0;
    uint32_t columns = 0; // a struct's: relative offset of its member records
    uint32_t rows = 0;    // a struct's: number of member records
    uint32_t elementSize = 0;
};

// A buffer variable record; struct members have the same layout.
struct ImageVariableRecord {
    uint32_t flags = 0;
    int32_t name = NO_NAME;
    int32_t semantic = NO_NAME;
    uint32_t type = 0;
    uint32_t offset = 0;
    uint32_t elements = 0;
    uint32_t arrayStride = 0;
    int32_t annotationList = -1;
};

struct ImageUniformBufferRecord {
    uint32_t flags = 0; // bit 0: shared buffer
    int32_t name = NO_NAME;
    int32_t annotationList = -1;
    uint32_t variableCount = 0;
    std::span<const uint8_t> defaults;
};

struct ImageSelectionVariableRecord {
    uint32_t offset = 0;
    uint32_t valueSize = 0;
    uint32_t valueSlot = 0;
    std::span<const uint8_t> candidates;
};

struct ImageViewRecord {
    uint32_t flags = 0;
    int32_t name = NO_NAME;
    int32_t semantic = NO_NAME;
    int32_t annotationList = -1;
    uint32_t type = 0;
    uint32_t elements = 0;
};

struct ImageTechniqueRecord {
    int32_t name = NO_NAME;
    int32_t annotationList = -1;
    uint32_t passCount = 0;
};

// Selectors index the matching resource index list; -1 is none.
struct ImagePassRecord {
    int32_t name = NO_NAME;
    uint32_t unread = 0;
    int32_t renderState = -1;
    int32_t pixelShader = -1;
    int32_t vertexShader = -1;
    int32_t computeShader = -1;
    int32_t domainShader = -1;
    int32_t hullShader = -1;
    int32_t geometryShader = -1;
};

struct ImageSamplerRecord {
    uint32_t packed = 0; // address modes, filters and the eight-valued field
    uint32_t fourthParameter = 0;
    float mipLODBias = 0.0f;
    int32_t maxMipLevel = 0;
    int32_t maxAnisotropy = 0;
};

struct ImageAnnotationRecord {
    int32_t name = NO_NAME;
    uint32_t valueType = 0;
    // The value's bytes by its type (a string with its terminating zero); empty for a type
    // that carries no value.
    std::span<const uint8_t> value;
};

// The bytes an annotation value of this type takes when it has a fixed size: 4 for types 1 to
// 4, 16 for type 6, 0 for a type that carries no value; a string (type 5) runs to its zero.
uint32_t annotationValueSize(uint32_t valueType);
inline constexpr uint32_t ANNOTATION_STRING = 5;

class EffectImage {
public:
    EffectImage() = default;

    // Reads the image in the loading order and returns 0 or the status of the first refusal,
    // after logging it. Without a device the sampler and shader tables are skipped, as an effect
    // without a render context skips them. The image must outlive this reader's use.
    int32_t read(const void* image, std::size_t byteCount, bool withDevice);

    // The bytes of the image read.
    std::size_t byteCount() const { return reader_.size(); }

    // Sections copied whole by an effect.
    std::span<const uint8_t> stringPool() const { return bytes(stringPool_); }
    std::span<const uint8_t> selectionPrograms() const { return bytes(programs_); }
    std::span<const uint8_t> selectionTables() const { return bytes(tables_); }

    uint32_t typeCount() const { return types_.count; }
    ImageTypeRecord type(uint32_t index) const;
    // Member `member` of a struct type with members.
    ImageVariableRecord structMember(uint32_t typeIndex, uint32_t member) const;

    uint32_t annotationListCount() const { return static_cast<uint32_t>(annotationLists_.size()); }
    uint32_t annotationCount(uint32_t list) const { return annotationLists_[list].count; }
    uint32_t totalAnnotationCount() const { return totalAnnotations_; }
    ImageAnnotationRecord annotation(uint32_t list, uint32_t index) const;

    uint32_t selectionVariableCount() const { return selectionVariables_.count; }
    ImageSelectionVariableRecord selectionVariable(uint32_t index) const;

    uint32_t renderStateCount() const { return renderStates_.count; }
    std::array<uint8_t, 32> renderState(uint32_t index) const;

    // 0 when the read skipped the sampler table.
    uint32_t samplerCount() const { return samplers_.count; }
    ImageSamplerRecord sampler(uint32_t index) const;

    uint32_t viewCount(ViewKind kind) const { return views_[static_cast<uint32_t>(kind)].count; }
    ImageViewRecord view(ViewKind kind, uint32_t index) const;

    uint32_t resourceListSize(ResourceList list) const { return lists_[static_cast<uint32_t>(list)].count; }
    int32_t resourceListEntry(ResourceList list, uint32_t index) const;

    uint32_t techniqueCount() const { return techniques_.count; }
    ImageTechniqueRecord technique(uint32_t index) const;
    ImagePassRecord pass(uint32_t technique, uint32_t pass) const;

    uint32_t uniformBufferCount() const { return uniformBuffers_.count; }
    ImageUniformBufferRecord uniformBuffer(uint32_t index) const;
    ImageVariableRecord bufferVariable(uint32_t buffer, uint32_t variable) const;

    // 0 when the read skipped the shader table.
    uint32_t shaderCount() const { return shaders_.count; }
    std::span<const uint8_t> shaderBlob(uint32_t index) const;

    // After a shader of this image was made from its blob: every binding's resource index must
    // name an entry of the effect's resource list of its kind, the shader must bind fewer than 32
    // uniform buffers and none of them the "$Selection" buffer. Logs and returns INVALID_DATA
    // when it does not.
    int32_t checkShaderBindings(uint32_t shaderIndex, const Shader& shader) const;

private:
    // A run of `count` records or bytes starting at byte `position` of the image.
    struct Run {
        std::size_t position = 0;
        uint32_t count = 0;
    };
    class Walk;

    std::span<const uint8_t> bytes(Run run) const { return {reader_.bytesAt(run.position, run.count), run.count}; }
    template <typename T>
    T word(std::size_t position) const {
        return XJ::loadLittleEndian<T>(reader_.bytesAt(position, sizeof(T)));
    }
    ImageVariableRecord variableAt(std::size_t position) const;
    // The value bytes of the checked annotation record at `record`.
    std::size_t annotationValueBytes(std::size_t record) const;

    XJ::ByteReader reader_;
    Run stringPool_;
    Run programs_;
    Run tables_;
    Run types_;
    std::vector<Run> annotationLists_; // the record runs of the lists
    uint32_t totalAnnotations_ = 0;
    Run selectionVariables_;
    Run renderStates_;
    Run samplers_;
    std::array<Run, 2> views_;
    std::array<Run, RESOURCE_LIST_COUNT> lists_;
    Run techniques_;
    Run uniformBuffers_;
    Run shaders_;
    int32_t selectionBuffer_ = -1; // the uniform buffer named "$Selection", -1 when none
};

} // namespace Xjfx
