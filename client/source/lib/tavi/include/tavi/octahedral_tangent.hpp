// Octahedral tangent word: a unit direction folded onto the octahedron and stored as 16:15 bits,
// with the handedness in bit 31. It is the data-type-6 tangent of source vertex layouts; the
// vertex conversions turn it into the biased bytes of the GPU layouts.
#pragma once

#include <cstdint>

namespace Tavi {

// Packs (x, y, z) with handedness w (+1 or -1; anything else is fatal):
//   L = |x| + |y| + |z|, p = (x / L, y / L); when z / L is negative p is folded to
//   ((1 - |p.y|) * sign(p.x), (1 - |p.x|) * sign(p.y)), sign(0) being +1;
//   bits 0-15 = trunc((p.x + 1) * 32767.5), bits 16-30 = trunc((p.y + 1) * 16383.5),
//   bit 31 set for w = +1.
// A direction without length (L = 0) or with non-finite components has no octahedral point; it
// is stored as p = (0, 0), which reads back as (0, 0, 1).
uint32_t packFloat4toOctUByte4(float x, float y, float z, float w);

} // namespace Tavi
