// Vertex format descriptions: where each attribute of a vertex lies and how it is encoded, the
// cache that turns a description into a GPU vertex declaration, the fixed descriptions of the
// engine's own vertex types, and accessors that read one attribute of any vertex as floats.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "cstdrq/rq_assert.hpp"
#include "ari/vertex_declaration.hpp"
#include "math/vector2.hpp"
#include "math/vector3.hpp"
#include "math/vector4.hpp"
#include "tavi/vertex_conversion.hpp"
#include "xjfx/render_context_interface.hpp"

namespace Tavi {

// Attribute meanings (element usage codes).
namespace VertexUsage {
constexpr uint8_t POSITION = 0;
constexpr uint8_t BLEND_WEIGHTS = 1;
constexpr uint8_t BLEND_INDICES = 2;
constexpr uint8_t NORMAL = 3;
constexpr uint8_t TEXCOORD = 5; // the usage index is the texture set
constexpr uint8_t TANGENT = 6;
constexpr uint8_t BINORMAL = 7;
constexpr uint8_t COLOR = 10;
} // namespace VertexUsage

// The vertex data types this layer writes or reads (sizes in ari::getVertexDataTypeSize).
namespace VertexType {
constexpr uint8_t FLOAT1 = 0;         // one float
constexpr uint8_t FLOAT2 = 1;         // Vector2
constexpr uint8_t FLOAT3 = 2;         // Vector3
constexpr uint8_t FLOAT4 = 3;         // Vector4
constexpr uint8_t UBYTE4N = 4;        // four unsigned normalised bytes
constexpr uint8_t PACKED_DWORD = 6;   // signed 11:11:10 direction, or octahedral 16:15 tangent + sign bit
constexpr uint8_t SHORT4 = 13;        // 8 bytes, signed integers; not converted here
constexpr uint8_t HALF2 = 19;         // two IEEE half floats
constexpr uint8_t HALF4 = 20;         // 8 bytes, floats; not converted here
constexpr uint8_t BIASED_UBYTE4 = 21; // four biased bytes, (byte - 127) / 127
constexpr uint8_t DWORD = 22;         // one 32-bit word, copied unchanged
constexpr uint8_t UBYTE3 = 26;        // three unsigned bytes
constexpr uint8_t UBYTE2 = 27;        // two unsigned bytes
constexpr uint8_t UNUSED = ari::VERTEX_DATA_TYPE_UNUSED;
} // namespace VertexType

template <uint8_t Semantic>
class ElementAccessor;

// A vertex layout: the attributes in declaration order (never the terminator) and one stream
// record per stream used.
struct VertexFormat {
    ari::VertexElementList elements;
    ari::StreamInfoList streams;

    // The accessor of the first element of this usage in the stream with that usage index; the
    // empty accessor when there is none.
    template <uint8_t Semantic>
    ElementAccessor<Semantic> getAccessor(const void* buffer, uint64_t size, uint16_t stream, uint8_t usageIndex) const;

    friend bool operator==(const VertexFormat&, const VertexFormat&) = default;
};

// A declaration with the device's answer to it: the declaration is set exactly when the answer is
// MAKES_OBJECTS. MAKES_NONE: no render context, or a lost device (asked again at the next
// request); REFUSED: the device that makes objects refused it without a loss (the error is logged;
// nothing is kept, so the next request asks again).
struct VertexDeclarationAnswer {
    ari::VertexDeclaration* declaration = nullptr;
    Xjfx::DeviceAnswer answer = Xjfx::DeviceAnswer::MAKES_NONE;
};

// The cached GPU declaration of a description (created through the render context on first
// request; only a made declaration is kept). A null name stands for "unnamed_format".
[[nodiscard]] VertexDeclarationAnswer getVertexDeclaration(const VertexFormat& format, const char* name);
[[nodiscard]] VertexDeclarationAnswer getVertexDeclaration(const VertexFormat& vertexFormat,
                                                           const VertexFormat& instancingFormat, const char* name);

// A per-vertex description followed by a per-instance one (which may be empty).
VertexFormat combineVertexFormats(const VertexFormat& vertexFormat, const VertexFormat& instancingFormat);

// Releases every cached declaration; the render context's shut-down calls it.
void finiVertexDeclarations();

// The engine's own fixed vertex types.
enum class EngineVertexType : uint32_t {
    INSTANCE_DATA,          // stream 9: eight float4 rows in texture sets 4..11
    FULLSCREEN,             // the fullscreen quad
    INSTANCE_TEXCOORD,      // stream 9: texture set 9
    INSTANCE_TEXCOORD_PAIR, // stream 9: texture sets 9 and 10
    POSITION,
    POSITION_COLOR,
    POSITION_COLOR_TEX1,
    POSITION_COLOR_TEX2,
    POSITION_NORMAL,
    POSITION_NORMAL_COLOR,
    POSITION_NORMAL_COLOR_TEX1,
    POSITION_TEX2,
    WIDE,
};

template <EngineVertexType Type>
const VertexFormat& describeVertexType();

// Vector type -> the vertex data type `ElementAccessor::get` converts into.
template <class T>
struct VertexElementType;
template <>
struct VertexElementType<Vector2> {
    static constexpr uint8_t s_type = VertexType::FLOAT2;
};
template <>
struct VertexElementType<Vector3> {
    static constexpr uint8_t s_type = VertexType::FLOAT3;
};
template <>
struct VertexElementType<Vector4> {
    static constexpr uint8_t s_type = VertexType::FLOAT4;
};

// Reads one attribute of any vertex of a buffer as plain floats, whatever its stored encoding.
// The buffer is not owned and must outlive the accessor. The conversions into each float type
// are looked up once, when the accessor is made: reading is a copy or one call per vertex.
template <uint8_t Semantic>
class ElementAccessor {
public:
    // The empty accessor, for an attribute a description lacks; it must not be read.
    ElementAccessor() = default;

    ElementAccessor(const uint8_t* buffer, uint64_t size, uint64_t offset, uint64_t stride, uint8_t type)
        : m_buffer(buffer), m_size(size), m_offset(offset), m_stride(stride), m_count(stride == 0 ? 0 : size / stride),
          m_type(type), m_toFloats{fetchConversionFunc(Semantic, VertexType::FLOAT2, type),
                                   fetchConversionFunc(Semantic, VertexType::FLOAT3, type),
                                   fetchConversionFunc(Semantic, VertexType::FLOAT4, type)} {
        RQ_ASSERT(m_buffer && m_size > 0 && m_stride > 0);
    }

    bool isEmpty() const { return m_stride == 0; }
    uint64_t vertexCount() const { return m_count; }
    uint8_t type() const { return m_type; }
    uint64_t stride() const { return m_stride; }

    // The attribute of vertex i; an index past the last vertex, or a stored type that cannot be
    // read as T, is fatal. Use tryGet for indices that come from outside data.
    template <class T>
    T get(uint64_t i) const {
        RQ_ASSERT(i < vertexCount());
        T ret{};
        if (!readDirectly(i, ret)) {
            // The assertion text is the condition as written here, spaces included.
            // clang-format off
            RQ_ASSERT(convertSingleElement( Semantic, &ret, VertexElementType< T >::s_type, m_buffer + m_stride * i + m_offset, m_type ));
            // clang-format on
        }
        return ret;
    }

    // The checked road: false, with `out` untouched, when i is not below vertexCount() or the
    // stored type cannot be read as T.
    template <class T>
    bool tryGet(uint64_t i, T& out) const {
        if (i >= vertexCount()) {
            return false;
        }
        T ret{};
        if (!readDirectly(i, ret) && !convertSingleElement(Semantic, &ret, VertexElementType<T>::s_type,
                                                           m_buffer + m_stride * i + m_offset, m_type)) {
            return false;
        }
        out = ret;
        return true;
    }

    // Reads vertices [first, first + count) into `out` as T with one conversion loop for all of
    // them (what get does vertex by vertex); false, with `out` unspecified, when the stored type
    // cannot be read as T. The range must lie within vertexCount().
    template <class T>
    bool readRange(uint64_t first, size_t count, T* out) const {
        RQ_ASSERT(first <= vertexCount() && count <= vertexCount() - first);
        return count == 0 || convertElements(Semantic, out, VertexElementType<T>::s_type, 0, sizeof(T),
                                             m_buffer + m_stride * first, m_type, m_offset, m_stride, count);
    }

    // Whether the attribute is stored as T itself, so that vertex i can be read straight from
    // elementAt(i) without a conversion.
    template <class T>
    bool storesAs() const {
        return m_type == VertexElementType<T>::s_type;
    }
    // The attribute's bytes in vertex i, unchecked: for loops that checked their indices.
    const uint8_t* elementAt(uint64_t i) const { return m_buffer + m_stride * i + m_offset; }

private:
    // What convertSingleElement does for vertex i, with the conversion already looked up: false
    // when there is none or it refuses the value, for the general road to report.
    template <class T>
    bool readDirectly(uint64_t i, T& out) const {
        constexpr uint8_t target = VertexElementType<T>::s_type;
        static_assert(target >= VertexType::FLOAT2 && target <= VertexType::FLOAT4);
        const uint8_t* at = m_buffer + m_stride * i + m_offset;
        if (m_type == target) {
            std::memcpy(&out, at, sizeof(T));
            return true;
        }
        const ConversionFunc convert = m_toFloats[target - VertexType::FLOAT2];
        return convert != nullptr && convert(&out, at, sizeof(T));
    }

    const uint8_t* m_buffer = nullptr;
    uint64_t m_size = 0;
    uint64_t m_offset = 0;
    uint64_t m_stride = 0;
    uint64_t m_count = 0; // whole vertices in the buffer
    uint8_t m_type = VertexType::UNUSED;
    ConversionFunc m_toFloats[3] = {}; // into FLOAT2, FLOAT3, FLOAT4; null where there is none
};

template <uint8_t Semantic>
ElementAccessor<Semantic> VertexFormat::getAccessor(const void* buffer, uint64_t size, uint16_t stream,
                                                    uint8_t usageIndex) const {
    for (const ari::VertexElement& element : elements) {
        if (element.usage_ == Semantic && element.stream_ == stream && element.usageIndex_ == usageIndex) {
            const int32_t stride = ari::VertexDeclaration::computeStreamDataSize(elements, stream);
            return ElementAccessor<Semantic>(static_cast<const uint8_t*>(buffer), size, element.offset_,
                                             static_cast<uint64_t>(stride), element.type_);
        }
    }
    return ElementAccessor<Semantic>();
}

// Area of the triangle A, B, C: 0.5 * |(C - A) x (B - A)| in single precision.
inline float triangleArea(const Vector3& a, const Vector3& b, const Vector3& c) {
    return 0.5f * cross(c - a, b - a).length();
}

// triangleArea of three vertices of a buffer; texture coordinates are read with z = 0.
float triangleUVArea(const ElementAccessor<VertexUsage::TEXCOORD>& uvs, uint64_t i0, uint64_t i1, uint64_t i2);
float triangleWorldArea(const ElementAccessor<VertexUsage::POSITION>& positions, uint64_t i0, uint64_t i1, uint64_t i2);

} // namespace Tavi
