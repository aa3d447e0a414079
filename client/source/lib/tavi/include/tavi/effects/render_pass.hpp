// Renderer: technique ids and render passes. Every technique name the process uses gets one
// process-wide number, dense from 0 in the order the names are first asked for, so per-effect
// tables can be indexed by it. The four render passes hold the ids that their names received at
// start-up, before main ("Color" 0, "Reflection" 1, "Shadows" 2, "ZPrepass" 3).
#pragma once

#include <cstdint>

namespace Tavi {
using TechniqueId = std::uint32_t;

enum class RenderPass : std::uint32_t {
    Color = 0,
    Reflection = 1,
    Shadows = 2,
    ZPrepass = 3,
};

inline constexpr std::uint32_t kRenderPassCount = 4;

// The id of a technique name (NUL-terminated, compared case-sensitively byte by byte); a new
// name gets the next id. Any thread may call it.
TechniqueId getTechniqueId(const char* name);

// The id the pass's name received at start-up; `pass` must be one of the four passes.
TechniqueId techniqueIdFromPass(RenderPass pass);

// The pass whose start-up id is `id`; Color for any other id.
RenderPass passFromTechniqueId(TechniqueId id);
} // namespace Tavi
