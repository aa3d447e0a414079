// Technique-id registry and the start-up ids of the render passes. This file is linked into
// every program whole (see the module's CMakeLists), because nothing refers to the pass variables
// while their initialisers must still run before main.
#include "tavi/effects/render_pass.hpp"

#include "cstdrq/critical_section_mutex.hpp"
#include "cstdrq/rq_assert.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/strings/string_view.h>

#include <string>

namespace Tavi {
namespace {
// Process-wide, made on the first request (thread-safe), destroyed at exit; it only grows.
struct TechniqueRegistry {
    absl::flat_hash_map<std::string, TechniqueId> ids;
    TechniqueId nextId = 0;
    ZQ::CriticalSectionMutex mutex;
};

TechniqueRegistry& registry() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static TechniqueRegistry& instance = *new TechniqueRegistry();
    return instance;
}

// Written by the initialisers below, in this order, and only read afterwards.
const TechniqueId g_colorTechniqueId = getTechniqueId("Color");
const TechniqueId g_reflectionTechniqueId = getTechniqueId("Reflection");
const TechniqueId g_shadowsTechniqueId = getTechniqueId("Shadows");
const TechniqueId g_zPrepassTechniqueId = getTechniqueId("ZPrepass");

const TechniqueId* const g_passTechniqueIds[kRenderPassCount] = {&g_colorTechniqueId, &g_reflectionTechniqueId,
                                                                 &g_shadowsTechniqueId, &g_zPrepassTechniqueId};
} // namespace

TechniqueId getTechniqueId(const char* name) {
    TechniqueRegistry& r = registry();
    ZQ::CriticalSectionMutex::ScopedLock lock(r.mutex);
    // The map's keys are owned texts compared whole; the lookup needs no copy of the name.
    const absl::string_view key(name);
    if (const auto found = r.ids.find(key); found != r.ids.end()) {
        return found->second;
    }
    const TechniqueId id = r.nextId++;
    r.ids.emplace(std::string(key), id);
    return id;
}

TechniqueId techniqueIdFromPass(RenderPass pass) {
    const auto index = static_cast<std::uint32_t>(pass);
    RQ_ASSERT(index < kRenderPassCount);
    return *g_passTechniqueIds[index];
}

RenderPass passFromTechniqueId(TechniqueId id) {
    for (std::uint32_t index = 0; index < kRenderPassCount; ++index) {
        if (*g_passTechniqueIds[index] == id) {
            return static_cast<RenderPass>(index);
        }
    }
    return RenderPass::Color;
}
} // namespace Tavi
