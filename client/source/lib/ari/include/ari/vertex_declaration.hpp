// Render API vertex declarations: the attribute and stream records that describe a vertex layout,
// the byte sizes of the vertex data types, the stride of a stream and the layout hash.
#pragma once

#include <cstdint>

#include <absl/container/inlined_vector.h>

#include "ari/resource.hpp"

namespace ari {

// One attribute of a vertex; exactly 8 bytes, no padding.
struct VertexElement {
    uint16_t stream_ = 0;    // stream (vertex buffer) the attribute is read from
    uint16_t offset_ = 0;    // byte offset inside one vertex of that stream
    uint8_t type_ = 0;       // vertex data type, 0 to 28
    uint8_t method_ = 0;     // tessellation method; 0 everywhere in this system
    uint8_t usage_ = 0;      // semantic code, stored and compared only
    uint8_t usageIndex_ = 0; // index among attributes of the same usage

    constexpr VertexElement() = default;
    constexpr VertexElement(uint16_t stream, uint16_t offset, uint8_t type, uint8_t method, uint8_t usage,
                            uint8_t usageIndex)
        : stream_(stream), offset_(offset), type_(type), method_(method), usage_(usage), usageIndex_(usageIndex) {}

    friend constexpr bool operator==(const VertexElement&, const VertexElement&) = default;
};
static_assert(sizeof(VertexElement) == 8);

// The value of `VertexElement::type_`; its size is `getVertexDataTypeSize`. The meaning of each
// value belongs to the layers that read vertex data.
using VertexDataType = uint8_t;
constexpr VertexDataType VERTEX_DATA_TYPE_UNUSED = 28; // size 0: the terminator's type

// Ends every element list handed to a device.
inline constexpr VertexElement VERTEXELEMENT_TERMINATOR{0xFF, 0, VERTEX_DATA_TYPE_UNUSED, 0, 0, 0};

enum class VertexInputProgressionMode : uint32_t {
    VERTEX_DATA = 0,   // one step per vertex
    INSTANCE_DATA = 1, // one step per instance
};

// How one stream advances. The two bytes after `stream_` are padding and never hashed.
struct StreamInfo {
    uint16_t stream_ = 0;
    VertexInputProgressionMode progressionMode_ = VertexInputProgressionMode::VERTEX_DATA;
    uint32_t instanceDataStepRate_ = 0;

    constexpr StreamInfo() = default;
    constexpr StreamInfo(uint16_t stream, VertexInputProgressionMode progressionMode, uint32_t instanceDataStepRate)
        : stream_(stream), progressionMode_(progressionMode), instanceDataStepRate_(instanceDataStepRate) {}

    friend constexpr bool operator==(const StreamInfo& a, const StreamInfo& b) {
        return a.stream_ == b.stream_ && a.progressionMode_ == b.progressionMode_ &&
               a.instanceDataStepRate_ == b.instanceDataStepRate_;
    }
};
static_assert(sizeof(StreamInfo) == 12);

// Up to 16 entries (the number of vertex streams of a draw) live inside the list.
constexpr uint32_t MAX_VERTEX_STREAMS = 16;
using VertexElementList = absl::InlinedVector<VertexElement, 16>;
using StreamInfoList = absl::InlinedVector<StreamInfo, 16>;

// Bytes of one value of a vertex data type; a value above 28 is fatal.
int32_t getVertexDataTypeSize(VertexDataType type);

class VertexDeclaration : public Resource {
public:
    // Takes both lists over; the element list must end with the terminator.
    VertexDeclaration(VertexElementList&& elements, StreamInfoList&& streamInfos, const char* debugName);
    ~VertexDeclaration() override;

    // 64-bit FNV-1a of the elements (8 bytes each) combined with that of the stream infos
    // (12 bytes each, padding as zero), both serialised field by field in little-endian order.
    static uint64_t generateHash(const VertexElementList& elements, const StreamInfoList& streamInfos);

    // The byte size of one vertex of the stream: the end of its furthest attribute.
    static int32_t computeStreamDataSize(const VertexElementList& elements, int32_t streamIndex);

    int32_t getStreamDataSize(uint32_t streamIndex) const;

    uint64_t getHash() const { return hash_; }
    const VertexElementList& getElements() const { return elements_; }
    const StreamInfoList& getStreamInfos() const { return streamInfos_; }

private:
    uint64_t hash_ = 0;
    VertexElementList elements_;
    StreamInfoList streamInfos_;
};

} // namespace ari
