#include "tavi/tavi_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "ari/index_buffer_utilities.hpp"
#include "tavi/render_context.hpp"

namespace Tavi::Utils {

namespace {

// The position of the last backslash or slash, or npos.
size_t lastSeparator(std::string_view path) { return path.find_last_of("\\/"); }

bool isUsableArea(float area) { return area != 0.0f && !std::isnan(area); }

// Three floats per vertex, `stride` bytes apart: the positions as stored, or values converted
// beforehand. At least four bytes that belong to the buffer follow the three floats of every
// vertex, so that a vertex can be read as four floats in one load.
struct Points {
    const uint8_t* base;
    size_t stride;

    Vector3 operator[](uint64_t i) const {
        Vector3 v;
        std::memcpy(&v, base + stride * i, sizeof(v));
        return v;
    }
};

#if defined(__SSE2__)
// The x, y and z of one corner of four triangles: [axis] holds the four lanes.
using Corner = __m128[3];

[[gnu::always_inline]] inline void loadCorners(const Points& points, const uint32_t (&vertices)[4], Corner& corner) {
    const auto row = [&](int lane) {
        return _mm_loadu_ps(reinterpret_cast<const float*>(points.base + points.stride * vertices[lane]));
    };
    __m128 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    corner[0] = r0;
    corner[1] = r1;
    corner[2] = r2;
}

// triangleArea of four triangles at once, lane by lane: the same single-precision operations in
// the same order, so each lane is bit for bit what triangleArea gives.
[[gnu::always_inline]] inline __m128 triangleAreas(const Corner& a, const Corner& b, const Corner& c) {
    __m128 e1[3];
    __m128 e2[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = _mm_sub_ps(c[k], a[k]);
        e2[k] = _mm_sub_ps(b[k], a[k]);
    }
    const __m128 cx = _mm_sub_ps(_mm_mul_ps(e1[1], e2[2]), _mm_mul_ps(e1[2], e2[1]));
    const __m128 cy = _mm_sub_ps(_mm_mul_ps(e1[2], e2[0]), _mm_mul_ps(e1[0], e2[2]));
    const __m128 cz = _mm_sub_ps(_mm_mul_ps(e1[0], e2[1]), _mm_mul_ps(e1[1], e2[0]));
    const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(cx, cx), _mm_mul_ps(cy, cy)), _mm_mul_ps(cz, cz));
    return _mm_mul_ps(_mm_set1_ps(0.5f), _mm_sqrt_ps(sum));
}

__m128 usableAreas(__m128 area) { return _mm_and_ps(_mm_cmpneq_ps(area, _mm_setzero_ps()), _mm_cmpord_ps(area, area)); }
#endif

// Appends the density of every triangle whose areas are both usable, in triangle order. Every
// index must be below vertexCount (fatal otherwise, as reading a vertex past the last is).
template <typename IndexT>
void collectDensities(const Points& positions, const Points& uvs, uint64_t vertexCount, const std::byte* indices,
                      uint32_t triangles, std::vector<float>& densities) {
    // One place per triangle and three more for the last block of four.
    densities.resize(size_t(triangles) + 3);
    float* out = densities.data();
    size_t kept = 0;
    const auto readTriangle = [&](uint32_t t, IndexT(&corners)[3]) {
        std::memcpy(corners, indices + size_t(t) * sizeof(corners), sizeof(corners));
        RQ_ASSERT(corners[0] < vertexCount && corners[1] < vertexCount && corners[2] < vertexCount);
    };
    uint32_t t = 0;
#if defined(__SSE2__)
    // Four triangles at a time: each corner's vertices are loaded whole and transposed.
    for (; t + 4 <= triangles; t += 4) {
        uint32_t vertices[3][4];
        for (uint32_t lane = 0; lane < 4; ++lane) {
            IndexT corners[3];
            readTriangle(t + lane, corners);
            for (int corner = 0; corner < 3; ++corner) {
                vertices[corner][lane] = corners[corner];
            }
        }
        Corner world[3];
        Corner texture[3];
        for (int corner = 0; corner < 3; ++corner) {
            loadCorners(positions, vertices[corner], world[corner]);
            loadCorners(uvs, vertices[corner], texture[corner]);
        }
        const __m128 worldArea = triangleAreas(world[0], world[1], world[2]);
        const __m128 uvArea = triangleAreas(texture[0], texture[1], texture[2]);
        const int usable = _mm_movemask_ps(_mm_and_ps(usableAreas(worldArea), usableAreas(uvArea)));
        alignas(16) float density[4];
        _mm_store_ps(density, _mm_sqrt_ps(_mm_div_ps(uvArea, worldArea)));
        // The usable lanes are kept in order without a branch: each is written at the next
        // place, which only a usable one takes. There is room for four past the last kept.
        for (int lane = 0; lane < 4; ++lane) {
            out[kept] = density[lane];
            kept += (usable >> lane) & 1;
        }
    }
#endif
    for (; t < triangles; ++t) {
        IndexT corners[3];
        readTriangle(t, corners);
        const float worldArea = triangleArea(positions[corners[0]], positions[corners[1]], positions[corners[2]]);
        const float uvArea = triangleArea(uvs[corners[0]], uvs[corners[1]], uvs[corners[2]]);
        if (isUsableArea(worldArea) && isUsableArea(uvArea)) {
            out[kept++] = std::sqrt(uvArea / worldArea);
        }
    }
    densities.resize(kept);
}

} // namespace

float calculateTexelDensity(const VertexFormat& format, std::span<const std::byte> vertices,
                            ari::IndexFormat indexFormat, std::span<const std::byte> indices) {
    ZQ_GUARD;
    const uint32_t indexCount = static_cast<uint32_t>(indices.size() / ari::getIndexSize(indexFormat));
    const uint32_t triangles = indexCount / 3;
    // Nothing to measure: answer before any accessor is made, since an accessor over an empty
    // vertex buffer is refused.
    if (triangles == 0 || vertices.empty()) {
        return 0.0f;
    }

    const auto positions = format.getAccessor<VertexUsage::POSITION>(vertices.data(), vertices.size(), 0, 0);
    const auto uvs = format.getAccessor<VertexUsage::TEXCOORD>(vertices.data(), vertices.size(), 0, 0);
    if (positions.isEmpty() || uvs.isEmpty()) {
        return 0.0f;
    }

    // Each vertex's texture coordinates are converted once, not at every corner that uses the
    // vertex (about six on a closed mesh); stored positions are read in place when four floats
    // can be read at each. One more value pads the converted arrays for those reads.
    const uint64_t vertexCount = positions.vertexCount();
    std::vector<Vector3> uvValues(vertexCount + 1);
    if (!uvs.readRange<Vector3>(0, vertexCount, uvValues.data())) {
        for (uint64_t i = 0; i < vertexCount; ++i) {
            uvValues[i] = uvs.get<Vector3>(i);
        }
    }
    const uint8_t* vertexEnd = reinterpret_cast<const uint8_t*>(vertices.data()) + vertices.size();
    const bool inPlace = positions.storesAs<Vector3>() && vertexCount > 0 &&
                         positions.elementAt(vertexCount - 1) + 4 * sizeof(float) <= vertexEnd;
    std::vector<Vector3> positionValues;
    if (!inPlace) {
        positionValues.resize(vertexCount + 1);
        if (!positions.readRange<Vector3>(0, vertexCount, positionValues.data())) {
            for (uint64_t i = 0; i < vertexCount; ++i) {
                positionValues[i] = positions.get<Vector3>(i);
            }
        }
    }
    const Points positionPoints =
        inPlace ? Points{positions.elementAt(0), size_t(positions.stride())}
                : Points{reinterpret_cast<const uint8_t*>(positionValues.data()), sizeof(Vector3)};
    const Points uvPoints{reinterpret_cast<const uint8_t*>(uvValues.data()), sizeof(Vector3)};

    std::vector<float> densities;
    if (indexFormat == ari::IndexFormat::INDEX_16) {
        collectDensities<uint16_t>(positionPoints, uvPoints, vertexCount, indices.data(), triangles, densities);
    } else {
        collectDensities<uint32_t>(positionPoints, uvPoints, vertexCount, indices.data(), triangles, densities);
    }
    if (densities.empty()) {
        return 0.0f;
    }
    return valueOfMiddleRank(densities);
}

// Values that are all positive or +0 (no NaN) order like their bit patterns: two counting passes
// over those bits find the rank without reordering anything, and without the mispredicted
// branches of a partition. That pays once the values outnumber the counters; fewer values, and
// any other value, take nth_element.
float valueOfMiddleRank(std::vector<float>& values) {
    ZQ_GUARD;
    const auto middle = values.begin() + values.size() / 2;
    constexpr size_t kCountingFrom = size_t(1) << 16;
    if (values.size() < kCountingFrom) {
        std::nth_element(values.begin(), middle, values.end());
        return *middle;
    }
    constexpr uint32_t kInfinityBits = 0x7F800000u;
    const auto bitsOf = [](float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        return bits;
    };
    std::vector<uint32_t> counts(kCountingFrom, 0);
    for (const float v : values) {
        const uint32_t bits = bitsOf(v);
        if (bits > kInfinityBits) { // a NaN or a sign bit
            std::nth_element(values.begin(), middle, values.end());
            return *middle;
        }
        ++counts[bits >> 16];
    }
    // The bucket of the high half that holds the rank, then the low half within it.
    size_t rank = values.size() / 2;
    uint32_t high = 0;
    while (rank >= counts[high]) {
        rank -= counts[high++];
    }
    std::fill(counts.begin(), counts.end(), 0u);
    for (const float v : values) {
        const uint32_t bits = bitsOf(v);
        if ((bits >> 16) == high) {
            ++counts[bits & 0xFFFFu];
        }
    }
    uint32_t low = 0;
    while (rank >= counts[low]) {
        rank -= counts[low++];
    }
    const uint32_t bits = high << 16 | low;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::string_view getBaseModelName(std::string_view path) {
    ZQ_GUARD;
    const size_t separator = lastSeparator(path);
    std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);

    const size_t last = name.find_last_of("\\/.");
    if (last != std::string_view::npos && name[last] == '.') {
        name = name.substr(0, last);
    }

    static constexpr std::string_view suffixes[] = {"_Bow", "_MidBack", "_MidFront", "_Stern", "_Full"};
    for (const std::string_view suffix : suffixes) {
        const size_t at = name.rfind(suffix);
        if (at != std::string_view::npos) {
            return name.substr(0, at);
        }
    }
    return name;
}

bool endsWithLod(std::string_view name) {
    ZQ_GUARD;
    // The text looks at the five last characters without testing the length; a shorter name
    // cannot hold "_lod" and a digit, so it is not a level-of-detail name.
    if (name.size() < 5) {
        return false;
    }
    return name.substr(name.size() - 5, 4) == "_lod";
}

bool isPortsPath(std::string_view path) {
    ZQ_GUARD;
    const size_t separator = lastSeparator(path);
    const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    return name.find("_ports") != std::string_view::npos;
}

bool isIntelGPU() {
    ZQ_GUARD;
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        return false;
    }
    const uint32_t vendorId = context->createdDeviceInfo().identifier_.vendorId_;
    return vendorId == 0x8086 || vendorId == 0x8087 || vendorId == 0x163C;
}

bool isIntelGPUOnDirect3D11() {
    ZQ_GUARD;
    const RenderContextUse context = borrowRenderContext();
    return context && isIntelGPU() && context->getGraphicsAPI() == ari::GraphicsAPI::DIRECT3D11;
}

} // namespace Tavi::Utils
