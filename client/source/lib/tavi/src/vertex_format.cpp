/*
 * Turns descriptions of vertex layouts into device vertex declarations and shares each made
 * declaration across the process through a locked cache. A request hashes the description, looks
 * it up, and on a miss borrows the render context to make the declaration. A per-vertex layout and
 * a per-instance one are first merged into a single description, which then takes the same path.
 * The engine's fixed layouts are built once on first use and handed out by reference.
 * finiVertexDeclarations empties the cache, which ends its hold on what it handed out.
 */
#include "tavi/vertex_format.hpp"

#include <cmath>

#include <absl/container/flat_hash_map.h>

#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/guard.hpp"

#include "tavi/render_context.hpp"

namespace Tavi {

namespace {

// The process-wide declaration cache: key = generateHash of a description, value = the
// declaration made for it. Only made declarations are kept: a lost device and one that refused
// without a loss are asked again at the next request.
struct DeclarationCache {
    // Held from lookup through creation to insertion, so two threads asking for the same new
    // format cannot both make it.
    ZQ::CriticalSectionMutex lock;
    absl::flat_hash_map<uint64_t, VertexDeclarationPtr> declarations;
};

DeclarationCache& declarationCache() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static DeclarationCache& cache = *new DeclarationCache();
    return cache;
}

} // namespace

// The returned pointer is borrowed: the cache keeps the owning one, so a caller must not rely on
// it past finiVertexDeclarations. A null pointer comes with the answer that tells why. The name is
// not part of the key, so a declaration keeps the name given by the request that made it.
VertexDeclarationAnswer getVertexDeclaration(const VertexFormat& format, const char* name) {
    ZQ_GUARD;
    DeclarationCache& cache = declarationCache();
    ZQ::CriticalSectionMutex::ScopedLock guard(cache.lock);
    const uint64_t key = ari::VertexDeclaration::generateHash(format.elements, format.streams);
    // A hit needs no render context, so known formats are still answered while none can be
    // borrowed.
    if (auto found = cache.declarations.find(key); found != cache.declarations.end()) {
        return {found->second.get(), Xjfx::DeviceAnswer::MAKES_OBJECTS};
    }
    // Geometry loads ask on workers, also while the render context ends: it is borrowed for the
    // making, and with none there is no declaration (nothing kept, so the next context is asked).
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return {nullptr, Xjfx::DeviceAnswer::MAKES_NONE};
    }
    // The key was taken from the list without its terminator. The terminator goes on a copy, so
    // callers pass formats without one and their format stays unchanged.
    ari::VertexElementList elements = format.elements;
    elements.push_back(ari::VERTEXELEMENT_TERMINATOR);
    ari::StreamInfoList streams = format.streams;
    Creation<ari::VertexDeclaration> made = context->createVertexDeclaration(std::move(elements), std::move(streams),
                                                                             name != nullptr ? name : "unnamed_format");
    switch (made.answer()) {
    case Xjfx::DeviceAnswer::MAKES_NONE:
    case Xjfx::DeviceAnswer::REFUSED:
        return {nullptr, made.answer()};
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        break;
    }
    // The raw pointer is read before take() hands ownership to the cache. The emplace cannot meet
    // an existing key, because the lock has been held since the lookup missed.
    ari::VertexDeclaration* result = made.object().get();
    cache.declarations.emplace(key, made.take());
    return {result, Xjfx::DeviceAnswer::MAKES_OBJECTS};
}

VertexDeclarationAnswer getVertexDeclaration(const VertexFormat& vertexFormat, const VertexFormat& instancingFormat,
                                             const char* name) {
    ZQ_GUARD;
    return getVertexDeclaration(combineVertexFormats(vertexFormat, instancingFormat), name);
}

// Appends the instancing elements and stream after the vertex ones. Offsets stay as they are,
// since each counts from the start of its own stream. For example, POSITION with INSTANCE_TEXCOORD
// gives a position at stream 0, offset 0, and TEXCOORD 9 at stream 9, offset 0.
VertexFormat combineVertexFormats(const VertexFormat& vertexFormat, const VertexFormat& instancingFormat) {
    ZQ_GUARD;
    // The assertion texts are the conditions as written here, spaces included.
    // clang-format off
    RQ_ASSERT(vertexFormat.streams.size() == 1 && vertexFormat.streams[ 0 ].progressionMode_ == ari::VertexInputProgressionMode::VERTEX_DATA);
    // An instancing format without streams is allowed, and the result is then a plain copy of the
    // vertex format.
    RQ_ASSERT(instancingFormat.streams.size() == 0 || ( instancingFormat.streams.size() == 1 && instancingFormat.streams[ 0 ].progressionMode_ == ari::VertexInputProgressionMode::INSTANCE_DATA ));
    // clang-format on
    for (const ari::VertexElement& e : vertexFormat.elements) {
        // The assertion texts are the conditions as written here, spaces included.
        // clang-format off
        RQ_ASSERT(e.stream_ == vertexFormat.streams[ 0 ].stream_);
        // clang-format on
    }
    // A format without streams must have no elements either, because the check reads streams[ 0 ]
    // for each element.
    for (const ari::VertexElement& e : instancingFormat.elements) {
        // The assertion texts are the conditions as written here, spaces included.
        // clang-format off
        RQ_ASSERT(e.stream_ == instancingFormat.streams[ 0 ].stream_);
        // clang-format on
    }
    // One stream cannot advance both per vertex and per instance, so the two numbers must differ.
    for (const ari::StreamInfo& vStreamInfo : vertexFormat.streams) {
        for (const ari::StreamInfo& iStreamInfo : instancingFormat.streams) {
            RQ_ASSERT(vStreamInfo.stream_ != iStreamInfo.stream_);
        }
    }
    VertexFormat result = vertexFormat;
    result.elements.insert(result.elements.end(), instancingFormat.elements.begin(), instancingFormat.elements.end());
    result.streams.insert(result.streams.end(), instancingFormat.streams.begin(), instancingFormat.streams.end());
    return result;
}

// A request after this makes its declaration anew and fills the cache again.
void finiVertexDeclarations() {
    ZQ_GUARD;
    DeclarationCache& cache = declarationCache();
    ZQ::CriticalSectionMutex::ScopedLock guard(cache.lock);
    cache.declarations.clear();
}

// ---- the engine's fixed vertex types ----

namespace {

using namespace VertexType;
namespace U = VertexUsage;

// Differs from the stream 0 of perVertex, as combineVertexFormats requires.
constexpr uint16_t INSTANCE_STREAM = 9;

// The argument order differs from that of ari::VertexElement: here usage and index come before
// type. Usage and type are both uint8_t, so swapping them still compiles.
ari::VertexElement element(uint16_t offset, uint8_t usage, uint8_t usageIndex, uint8_t type, uint16_t stream = 0) {
    return ari::VertexElement(stream, offset, type, 0, usage, usageIndex);
}

VertexFormat perVertex(std::initializer_list<ari::VertexElement> elements) {
    VertexFormat format;
    format.elements.assign(elements.begin(), elements.end());
    format.streams.push_back(ari::StreamInfo(0, ari::VertexInputProgressionMode::VERTEX_DATA, 1));
    return format;
}

// Elements must name INSTANCE_STREAM themselves, since element() defaults to stream 0.
VertexFormat perInstance(std::initializer_list<ari::VertexElement> elements) {
    VertexFormat format;
    format.elements.assign(elements.begin(), elements.end());
    format.streams.push_back(ari::StreamInfo(INSTANCE_STREAM, ari::VertexInputProgressionMode::INSTANCE_DATA, 1));
    return format;
}

// Offsets are written by hand and tightly packed, so changing a type means moving every later
// offset. In POSITION_COLOR_TEX2, FLOAT3 takes 12 bytes, UBYTE4N 4 and each FLOAT2 8, giving
// offsets 0, 12, 16 and 24.
VertexFormat makeVertexType(EngineVertexType type) {
    switch (type) {
    case EngineVertexType::INSTANCE_DATA: {
        VertexFormat format = perInstance({});
        // Row 0 is TEXCOORD 4 at offset 0 and row 7 is TEXCOORD 11 at offset 112, 128 bytes per
        // instance. The indices stay clear of TEXCOORD 0 to 2, which the per-vertex types use.
        for (uint8_t row = 0; row < 8; ++row) {
            format.elements.push_back(
                element(uint16_t(16 * row), U::TEXCOORD, uint8_t(4 + row), FLOAT4, INSTANCE_STREAM));
        }
        return format;
    }
    case EngineVertexType::FULLSCREEN:
        return perVertex({element(0, U::POSITION, 0, FLOAT3), element(12, U::TEXCOORD, 0, FLOAT2)});
    case EngineVertexType::INSTANCE_TEXCOORD:
        return perInstance({element(0, U::TEXCOORD, 9, FLOAT2, INSTANCE_STREAM)});
    case EngineVertexType::INSTANCE_TEXCOORD_PAIR:
        return perInstance({element(0, U::TEXCOORD, 9, FLOAT2, INSTANCE_STREAM),
                            element(8, U::TEXCOORD, 10, FLOAT2, INSTANCE_STREAM)});
    case EngineVertexType::POSITION:
        return perVertex({element(0, U::POSITION, 0, FLOAT3)});
    case EngineVertexType::POSITION_COLOR:
        return perVertex({element(0, U::POSITION, 0, FLOAT3), element(12, U::COLOR, 0, UBYTE4N)});
    case EngineVertexType::POSITION_COLOR_TEX1:
        return perVertex({element(0, U::POSITION, 0, FLOAT3), element(12, U::COLOR, 0, UBYTE4N),
                          element(16, U::TEXCOORD, 0, FLOAT2)});
    case EngineVertexType::POSITION_COLOR_TEX2:
        return perVertex({element(0, U::POSITION, 0, FLOAT3), element(12, U::COLOR, 0, UBYTE4N),
                          element(16, U::TEXCOORD, 0, FLOAT2), element(24, U::TEXCOORD, 1, FLOAT2)});
    case EngineVertexType::POSITION_NORMAL:
        return perVertex({element(0, U::POSITION, 0, FLOAT3), element(12, U::NORMAL, 0, FLOAT3)});
    case EngineVertexType::POSITION_NORMAL_COLOR:
        return perVertex(
            {element(0, U::POSITION, 0, FLOAT3), element(12, U::NORMAL, 0, FLOAT3), element(24, U::COLOR, 0, UBYTE4N)});
    case EngineVertexType::POSITION_NORMAL_COLOR_TEX1:
        return perVertex({element(0, U::POSITION, 0, FLOAT3), element(12, U::NORMAL, 0, FLOAT3),
                          element(24, U::COLOR, 0, UBYTE4N), element(28, U::TEXCOORD, 0, FLOAT2)});
    case EngineVertexType::POSITION_TEX2:
        return perVertex({element(0, U::POSITION, 0, FLOAT3), element(12, U::TEXCOORD, 0, FLOAT2),
                          element(20, U::TEXCOORD, 1, FLOAT2)});
    case EngineVertexType::WIDE:
        // FLOAT4 takes 16 bytes and each other attribute 8, so a vertex is 56 bytes.
        return perVertex({element(0, U::POSITION, 0, FLOAT4), element(16, U::TEXCOORD, 0, FLOAT2),
                          element(24, U::TEXCOORD, 1, SHORT4), element(32, U::TEXCOORD, 2, HALF4),
                          element(40, U::NORMAL, 0, SHORT4), element(48, U::TANGENT, 0, SHORT4)});
    }
    // Reached only by a value outside the enumerators handled above.
    RQ_ASSERT(false && "Unknown engine vertex type");
    return {};
}

} // namespace

// Each Type has its own static, built on the first call and never destroyed, so the reference
// stays valid even during exit.
template <EngineVertexType Type>
const VertexFormat& describeVertexType() {
    static const VertexFormat& s_format = *new VertexFormat(makeVertexType(Type));
    return s_format;
}

// The template body is visible only here, so other sources can link only to the types listed
// below. A new engine type needs a line here as well as a case in makeVertexType.
template const VertexFormat& describeVertexType<EngineVertexType::INSTANCE_DATA>();
template const VertexFormat& describeVertexType<EngineVertexType::FULLSCREEN>();
template const VertexFormat& describeVertexType<EngineVertexType::INSTANCE_TEXCOORD>();
template const VertexFormat& describeVertexType<EngineVertexType::INSTANCE_TEXCOORD_PAIR>();
template const VertexFormat& describeVertexType<EngineVertexType::POSITION>();
template const VertexFormat& describeVertexType<EngineVertexType::POSITION_COLOR>();
template const VertexFormat& describeVertexType<EngineVertexType::POSITION_COLOR_TEX1>();
template const VertexFormat& describeVertexType<EngineVertexType::POSITION_COLOR_TEX2>();
template const VertexFormat& describeVertexType<EngineVertexType::POSITION_NORMAL>();
template const VertexFormat& describeVertexType<EngineVertexType::POSITION_NORMAL_COLOR>();
template const VertexFormat& describeVertexType<EngineVertexType::POSITION_NORMAL_COLOR_TEX1>();
template const VertexFormat& describeVertexType<EngineVertexType::POSITION_TEX2>();
template const VertexFormat& describeVertexType<EngineVertexType::WIDE>();

// ---- triangle areas ----

float triangleUVArea(const ElementAccessor<VertexUsage::TEXCOORD>& uvs, uint64_t i0, uint64_t i1, uint64_t i2) {
    // Coordinates are read as Vector3 so that the same triangleArea serves both functions.
    return triangleArea(uvs.get<Vector3>(i0), uvs.get<Vector3>(i1), uvs.get<Vector3>(i2));
}

// Positions are used as the accessor gives them. No transform is applied here, so the area is in
// the units of the stored positions.
float triangleWorldArea(const ElementAccessor<VertexUsage::POSITION>& positions, uint64_t i0, uint64_t i1,
                        uint64_t i2) {
    return triangleArea(positions.get<Vector3>(i0), positions.get<Vector3>(i1), positions.get<Vector3>(i2));
}

} // namespace Tavi
