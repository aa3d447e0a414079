// Update-content: rewrites a .geometry file whose merged vertex buffers use an older GPU layout,
// which kept a separate tangent and binormal as two 11:11:10 words, to the current layout of the
// same format: one tangent with its handedness in place of the two, so every vertex is 4 bytes
// shorter. The normal and the tangent are written in the encodings the current format declares,
// through the same conversions the compiler uses, so a rewritten vertex is laid out exactly as a
// freshly compiled one. Buffers in any other format are kept as they are.
//
// The vertex format registry must be started (Tavi::PrimitiveVertexFormat::init).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/pending_output.hpp"

// One old GPU format: the current format that replaces it and the byte offsets of the normal,
// tangent and binormal words inside one old vertex.
struct OldVertexFormatRule {
    const char* oldFormatName;
    const char* newFormatName; // a GPU format name of the registry
    std::uint32_t normalOffset;
    std::uint32_t tangentOffset;
    std::uint32_t binormalOffset;
};

// Every old format, in table order.
std::span<const OldVertexFormatRule> oldVertexFormatRules();

// The rule of an old format name (exact, case-sensitive), or null: current formats have none.
const OldVertexFormatRule* findOldVertexFormatRule(std::string_view formatName);

// Rewrites the whole vertices of `vertices` (stride bytes each; a trailing partial vertex is
// dropped) from the old layout of `rule` to the new one and appends them to `out`, count times
// (stride - 4) bytes. Per vertex: the bytes before the tangent are kept, the normal is converted
// to the new format's encoding, the tangent takes the handedness w = +1 when (N x T) . B >= 0
// and -1 otherwise, the binormal is dropped and the bytes after it follow unchanged.
// False after an ERROR when the stride cannot hold the old layout (below the binormal offset
// plus 4), or a normal or tangent cannot be encoded in the new format.
bool rewriteOldVertices(const OldVertexFormatRule& rule, std::span<const std::uint8_t> vertices, std::uint32_t stride,
                        std::vector<std::uint8_t>& out);

// Rewrites the .geometry file at `path` (UTF-8, taken as the system takes it: '/' separates,
// nothing is converted) when one of its vertex buffers has an old format; a file without one is
// left untouched. "ENCD" encoded buffers are decoded, rewritten, encoded again and test-decoded.
// The new image goes to a temporary file beside `path` that is renamed over it, so a failure
// never leaves a half-written file. A link at `path` has the file its whole chain names read and
// rewritten, as every writer of a path takes it; the link stays. False after an ERROR.
bool updateGeometryFile(std::string_view path);
// The same for a file built at `path` that is to stand under the name `shown` once finished (a
// copy under a temporary name): its messages name `shown`.
bool updateGeometryFile(std::string_view path, std::string_view shown);
// The same for the entry of a checked directory, read and replaced through its handle (a link
// there is neither read nor written through); its messages name `place.shown`.
bool updateGeometryFile(const platform::fs::OutputPlace& place);
