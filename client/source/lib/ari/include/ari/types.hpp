// Render API vocabulary: rectangles and viewports, the pool, usage, bind and resource
// enumerations with their display names, and the hash step every render API hash is built from.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace ari {

// An integer rectangle; right and bottom are never left of / above left and top.
struct Rect {
    int32_t left_ = 0;
    int32_t top_ = 0;
    int32_t right_ = 0;
    int32_t bottom_ = 0;

    Rect() = default;
    Rect(int32_t left, int32_t top, int32_t right, int32_t bottom);

    // The extents saturate at the ends of the 32-bit range: a rectangle from the user or the system
    // may span more than an int32_t holds (from INT32_MIN to INT32_MAX, say).
    int32_t getWidth() const { return span(left_, right_); }
    int32_t getHeight() const { return span(top_, bottom_); }

    friend bool operator==(const Rect&, const Rect&) = default;

private:
    static int32_t span(int32_t from, int32_t to) {
        const int64_t extent = int64_t{to} - from;
        if (extent > INT32_MAX)
            return INT32_MAX;
        if (extent < INT32_MIN)
            return INT32_MIN;
        return static_cast<int32_t>(extent);
    }
};

// The all-zero rectangles: EMPTY_RECT marks an unset rectangle, ZERO_RECT is passed where a
// zero rectangle is an argument. They are separate objects with the same value.
extern const Rect ZERO_RECT;
extern const Rect EMPTY_RECT;

// A render viewport in pixels with its depth range.
struct Viewport {
    int32_t x_ = 0;
    int32_t y_ = 0;
    int32_t width_ = 1;
    int32_t height_ = 1;
    float minZ_ = 0.0f;
    float maxZ_ = 1.0f;

    Viewport() = default;
    // Size first, then position, then depth range.
    Viewport(int32_t width, int32_t height, int32_t x, int32_t y, float minZ, float maxZ);

    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// A 3-D integer region of a texture; right, bottom and back are exclusive.
struct Box {
    int32_t left_ = 0;
    int32_t top_ = 0;
    int32_t front_ = 0;
    int32_t right_ = 0;
    int32_t bottom_ = 0;
    int32_t back_ = 0;

    // Each asserts that its edges are ordered. The extent is taken in 64 bits: the distance between
    // two 32-bit edges can pass the 32-bit range.
    int64_t getWidth() const;
    int64_t getHeight() const;
    int64_t getDepth() const;
    bool isValid() const { return right_ >= left_ && bottom_ >= top_ && back_ >= front_; }

    friend bool operator==(const Box&, const Box&) = default;
};

// Where a resource lives.
enum class Pool : uint32_t {
    GPU_READ_ONLY = 0,
    GPU_READ_WRITE = 1,
    STAGING = 2,
    DYNAMIC = 3,
    MANAGED = 4,
};

// CPU access bits.
enum class UsageFlags : uint32_t {
    NONE = 0,
    CPU_READ = 16,
    CPU_WRITE = 32,
};

// Pipeline roles of a resource (bit set; no role has the value 16).
enum class BindType : uint32_t {
    NONE = 0,
    VERTEX_BUFFER = 1,
    INDEX_BUFFER = 2,
    UNIFORM_BUFFER = 4,
    SHADER_RESOURCE = 8,
    RENDER_TARGET = 32,
    DEPTH_STENCIL = 64,
    UNORDERED_ACCESS = 128,
};

// Extra abilities of a buffer (bit set).
enum class BufferSpecialFlags : uint32_t {
    NONE = 0,
    DRAW_INDIRECT_ARGS = 1,
    ALLOW_RAW_VIEWS = 2,
    ALLOW_STRUCTURED_BUFFER_VIEWS = 4,
};

// Which aspects of a depth-stencil view are read-only (bit set).
enum class DSVReadOnlyFlags : uint32_t {
    NONE = 0,
    READ_ONLY_DEPTH = 1,
    READ_ONLY_STENCIL = 2,
};

// The aspects of a depth-stencil view a clear writes (bit set).
enum class ClearDSVFlags : uint32_t {
    DEPTH = 1,
    STENCIL = 2,
};

// Samples per pixel of a surface: NONE (0) is not multisampled, 1 to 16 count samples.
enum class MultisampleType : uint32_t {
    NONE = 0,
};

// The kind of a resource object.
enum class ResourceType : uint32_t {
    UNKNOWN = 0,
    TEXTURE = 1,
    VOLUMETEXTURE = 2,
    CUBETEXTURE = 3,
    BUFFER = 4,
    RESOURCE_VIEW = 5,
    QUERY = 6,
    VERTEXDECLARATION = 7,
    COMPUTE_PIPELINE_STATE = 8,
    GRAPHICS_PIPELINE_STATE = 9,
    SHADER = 10,
    SAMPLER = 11,
};

// The device back end.
enum class GraphicsAPI : uint32_t {
    DIRECT3D9 = 0,
    DIRECT3D11 = 1,
    NULL_RENDER_DEVICE = 2,
};

// The topology of a draw: 0..4 the plain lists and strips, 5..8 reserved, 9..40 patch lists of
// 1 to 32 control points (control points = value - 8).
enum class PrimitiveType : uint32_t {
    POINT_LIST = 0,
    LINE_LIST = 1,
    LINE_STRIP = 2,
    TRIANGLE_LIST = 3,
    TRIANGLE_STRIP = 4,
    PATCH_LIST_1 = 9,
    PATCH_LIST_32 = 40,
};

// Width of the indices of an index buffer: 16-bit (2 bytes) or 32-bit (4 bytes).
enum class IndexFormat : uint32_t {
    INDEX_16 = 0,
    INDEX_32 = 1,
};

// Bit operations for the flag sets above.
template <class E>
concept FlagEnum = std::is_same_v<E, UsageFlags> || std::is_same_v<E, BindType> ||
    std::is_same_v<E, BufferSpecialFlags> || std::is_same_v<E, DSVReadOnlyFlags> || std::is_same_v<E, ClearDSVFlags>;

template <FlagEnum E>
constexpr E operator|(E a, E b) {
    return static_cast<E>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
template <FlagEnum E>
constexpr E operator&(E a, E b) {
    return static_cast<E>(static_cast<uint32_t>(a) & static_cast<uint32_t>(b));
}

// Whether a pool admits the CPU usage flags.
bool areFlagsCompatible(Pool pool, UsageFlags usageFlags);

// The pools whose memory only the GPU addresses: GPU_READ_ONLY, GPU_READ_WRITE and MANAGED.
bool isGPUPool(Pool pool);
// True for the kinds a texture can be: a 2-D (array) texture, a volume and a cube (array).
bool isTextureKind(ResourceType type);

const char* getPoolName(Pool pool);
const char* getResourceTypeName(ResourceType type);
const char* graphicsAPIName(GraphicsAPI api);
const char* graphicsAPIShortName(GraphicsAPI api);
bool isPatchType(PrimitiveType type);

// 64-bit FNV-1a over a byte range.
constexpr uint64_t FNV1A_64_OFFSET = 0xCBF29CE484222325ull;
constexpr uint64_t FNV1A_64_PRIME = 0x100000001B3ull;

constexpr uint64_t fnv1a64(const uint8_t* bytes, size_t count, uint64_t state = FNV1A_64_OFFSET) {
    for (size_t i = 0; i < count; ++i) {
        state ^= bytes[i];
        state *= FNV1A_64_PRIME;
    }
    return state;
}

// Folds an already computed 64-bit hash into a running seed.
constexpr void hashCombineHash(uint64_t& seed, uint64_t h) { seed ^= h + 0xBC6EF372ull + (seed << 5) + (seed >> 3); }

// Folds the FNV-1a hash of a plain value's bytes into the seed. Floats that are neither below nor
// above zero (both zeros and NaN) hash as zero bytes, so equal values hash equally.
template <class T>
void hashCombine(uint64_t& seed, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    static_assert(std::is_floating_point_v<T> || std::has_unique_object_representations_v<T>,
                  "a value with padding bytes must be serialised field by field");
    uint8_t bytes[sizeof(T)];
    if constexpr (std::is_floating_point_v<T>) {
        if (!(value < T(0)) && !(value > T(0))) {
            std::memset(bytes, 0, sizeof(T));
        } else {
            std::memcpy(bytes, &value, sizeof(T));
        }
    } else {
        std::memcpy(bytes, &value, sizeof(T));
    }
    hashCombineHash(seed, fnv1a64(bytes, sizeof(T)));
}

} // namespace ari
