// Renderer utilities: the texel density of a vertex/index pair, and the small name and
// hardware helpers of the renderer (base model names, level-of-detail and ports names,
// Intel adapters).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "ari/types.hpp"
#include "tavi/vertex_format.hpp"

namespace Tavi::Utils {

// Median of sqrt(uvArea / worldArea) over the whole triangles of the index list, with
// degenerate triangles (zero or NaN area in either space) left out; 0 when none is left.
// The indices must be below the vertex count of the vertex bytes (the caller checks them);
// the vertex bytes are in the GPU layout described by `format`.
float calculateTexelDensity(const VertexFormat& format, std::span<const std::byte> vertices,
                            ari::IndexFormat indexFormat, std::span<const std::byte> indices);

// The value of rank values.size() / 2 (from 0) in ascending order, the one nth_element finds;
// `values` is not empty and may be reordered. The texel density's median.
float valueOfMiddleRank(std::vector<float>& values);

// The model name of a path: file name without extension, cut at the last occurrence of the
// first ship-part suffix found ("_Bow", "_MidBack", "_MidFront", "_Stern", "_Full").
std::string_view getBaseModelName(std::string_view path);

// True when the four characters before the last one are "_lod" (tree_lod2).
bool endsWithLod(std::string_view name);

// True when the file-name part of the path contains "_ports".
bool isPortsPath(std::string_view path);

// True when the created device's adapter is an Intel one (needs a render context).
bool isIntelGPU();
bool isIntelGPUOnDirect3D11();

} // namespace Tavi::Utils
