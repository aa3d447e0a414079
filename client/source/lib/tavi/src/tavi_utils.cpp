#include "tavi/tavi_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cstdrq/guard.hpp"
#include "ari/index_buffer_utilities.hpp"
#include "tavi/render_context.hpp"

namespace Tavi::Utils {

namespace {

// The position of the last backslash or slash, or npos.
size_t lastSeparator(std::string_view path) { return path.find_last_of("\\/"); }

uint32_t readIndex(std::span<const std::byte> indices, ari::IndexFormat format, size_t i) {
    if (format == ari::IndexFormat::INDEX_16) {
        uint16_t v;
        std::memcpy(&v, indices.data() + i * 2, sizeof(v));
        return v;
    }
    uint32_t v;
    std::memcpy(&v, indices.data() + i * 4, sizeof(v));
    return v;
}

bool isUsableArea(float area) { return area != 0.0f && !std::isnan(area); }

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

    std::vector<float> densities;
    densities.reserve(triangles);
    for (uint32_t t = 0; t < triangles; ++t) {
        const uint32_t i0 = readIndex(indices, indexFormat, size_t(t) * 3);
        const uint32_t i1 = readIndex(indices, indexFormat, size_t(t) * 3 + 1);
        const uint32_t i2 = readIndex(indices, indexFormat, size_t(t) * 3 + 2);
        const float worldArea = triangleWorldArea(positions, i0, i1, i2);
        const float uvArea = triangleUVArea(uvs, i0, i1, i2);
        if (isUsableArea(worldArea) && isUsableArea(uvArea)) {
            densities.push_back(std::sqrt(uvArea / worldArea));
        }
    }
    if (densities.empty()) {
        return 0.0f;
    }
    const auto middle = densities.begin() + densities.size() / 2;
    std::nth_element(densities.begin(), middle, densities.end());
    return *middle;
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
    const uint32_t vendorId = rc().createdDeviceInfo().identifier_.vendorId_;
    return vendorId == 0x8086 || vendorId == 0x8087 || vendorId == 0x163C;
}

bool isIntelGPUOnDirect3D11() {
    ZQ_GUARD;
    return isIntelGPU() && rc().getGraphicsAPI() == ari::GraphicsAPI::DIRECT3D11;
}

} // namespace Tavi::Utils
