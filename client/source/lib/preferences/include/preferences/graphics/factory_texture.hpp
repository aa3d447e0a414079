// Texture preference factories: one filtering record per option of "TEXTURE_FILTERING" and one
// quality record (streaming budgets, mips to skip) per option of "TEXTURE_QUALITY", made from the
// defaults of each option's scheme item, and the record of the selected option, of an option index
// or of a quality level.
//
// The records are process-wide and rebuilt by each apply; a reference handed out stays valid until
// the next apply of the same factory. An index, level or setting without a record gives the
// fallback record (the values of an option without a scheme item). Runs on one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ari/sampler_state.hpp"
#include "preferences/graphics/factory_graphics.hpp"

namespace preferences::factory::texture {

struct FilteringParams {
    ari::SamplerFilterType mip = ari::SamplerFilterType::NONE;
    ari::SamplerFilterType minMag = ari::SamplerFilterType::NONE;
    int32_t maxAnisotropy = 1;
};

struct QualityParams {
    int64_t fxBudget = 0;       // bytes
    int64_t geometryBudget = 0; // bytes
    float disregardQuality = 1.0f;
    std::vector<int32_t> mipsSkip; // mip levels to skip
};

// "NONE", "POINT", "LINEAR", "ANISOTROPIC".
const std::unordered_map<std::string, ari::SamplerFilterType>& filterTypeNames();

namespace filtering {

// The "filtering" child's "mip", "minMag" and "maxAnisotropy" defaults; NONE, NONE, 1 where missing.
FilteringParams generate(const SchemeItemPtr& item);
// Rebuilds the records of "TEXTURE_FILTERING" and marks the options whose maximum anisotropy the
// device serves as supported; null (no records) when the setting is not registered.
preferences::graphics::GraphicsSettingPtr apply(int32_t maxAnisotropy);
// A copy of the record of the active option (records are rebuilt by `apply` on any thread).
FilteringParams getSelected();
// A copy of the record of the option index.
FilteringParams get(int32_t index);

} // namespace filtering

namespace quality {

// The "streaming" child's "fxBudgetMB" (1024), "geometryBudgetMB" (2048), "disregardQuality" (1.0)
// and "mipsSkip" (0 0 0 0) defaults, the budgets in bytes.
QualityParams generate(const SchemeItemPtr& item);
// Rebuilds the records of the setting's options and the map from each quality level to the first
// option that carries it.
void generate(const preferences::graphics::GraphicsSettingPtr& setting);
// Gives the options of "TEXTURE_QUALITY" their levels and rebuilds its records; null (no records)
// when the setting is not registered.
preferences::graphics::GraphicsSettingPtr apply();
// A copy of the record of the active option (records are rebuilt by `apply` on any thread).
QualityParams getSelected();
// A copy of the record of the first option of the level; the first record when no option has the
// level.
QualityParams get(preferences::graphics::quality::Level level);
// A copy of the record of the option index.
QualityParams getByIndex(int32_t index);

} // namespace quality

} // namespace preferences::factory::texture
