// Test fixtures: the sections of a `.primitives` model, to be put into a container with
// meshfold::testing::ContainerWriter.
//
//   meshfold::testing::ContainerWriter w;
//   w.add("hull.vertices", meshfold::testing::xyznuvSection(vertices))
//    .add("hull.indices", meshfold::testing::listSection({0, 1, 2}));
//
// A vertex section is the source format name in a 64-byte NUL-padded field, the vertex count
// (u32) and the vertices; an index section is the index format name ("list" or "list32") in the
// same field, the index count, 4 unread bytes and the indices. All numbers little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace meshfold::testing {

namespace model_detail {

inline std::string nameField(std::string_view name) {
    std::string field(64, '\0');
    field.replace(0, name.size() < 64 ? name.size() : 64, name.substr(0, 64));
    return field;
}

inline void appendLE32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}

template <typename T>
std::string rawBytes(std::span<const T> values) {
    return std::string(reinterpret_cast<const char*>(values.data()), values.size_bytes());
}

} // namespace model_detail

// A vertex section whose header says `count` vertices of `formatName`, followed by `vertexBytes`
// as given (which need not agree with the header). `processed` writes the "BPVT" mark and
// puts the header at byte 68, as for vertices that were processed before.
inline std::string vertexSection(std::string_view formatName, uint32_t count, std::string_view vertexBytes,
                                 bool processed = false) {
    std::string out;
    if (processed) {
        out = "BPVT";
        out.resize(68, '\0');
    }
    out += model_detail::nameField(formatName);
    model_detail::appendLE32(out, count);
    out += vertexBytes;
    return out;
}

// An index section whose header says `count` indices of `formatName`, followed by `indexBytes`.
inline std::string indexSection(std::string_view formatName, uint32_t count, std::string_view indexBytes) {
    std::string out = model_detail::nameField(formatName);
    model_detail::appendLE32(out, count);
    model_detail::appendLE32(out, 0);
    out += indexBytes;
    return out;
}

// One vertex of the "xyznuv" source format: three floats each for position and normal, two for
// the texture coordinate; 32 bytes.
struct XyznuvVertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 1};
    float uv[2] = {0, 0};
};
static_assert(sizeof(XyznuvVertex) == 32);

inline std::string xyznuvSection(std::span<const XyznuvVertex> vertices, bool processed = false) {
    return vertexSection("xyznuv", uint32_t(vertices.size()), model_detail::rawBytes(vertices), processed);
}
inline std::string xyznuvSection(const std::vector<XyznuvVertex>& vertices, bool processed = false) {
    return xyznuvSection(std::span<const XyznuvVertex>(vertices), processed);
}

// "list" (16-bit) and "list32" (32-bit) index sections.
inline std::string listSection(std::initializer_list<uint16_t> indices) {
    return indexSection("list", uint32_t(indices.size()),
                        model_detail::rawBytes(std::span<const uint16_t>(indices.begin(), indices.size())));
}
inline std::string listSection(const std::vector<uint16_t>& indices) {
    return indexSection("list", uint32_t(indices.size()), model_detail::rawBytes(std::span<const uint16_t>(indices)));
}
inline std::string list32Section(const std::vector<uint32_t>& indices) {
    return indexSection("list32", uint32_t(indices.size()), model_detail::rawBytes(std::span<const uint32_t>(indices)));
}

} // namespace meshfold::testing
