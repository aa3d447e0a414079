// Texture filtering and texture quality records made from the scheme items of the options of
// "TEXTURE_FILTERING" and "TEXTURE_QUALITY".
#include "preferences/graphics/factory_texture.hpp"

#include <array>

#include "cstdrq/guard.hpp"

namespace preferences::factory::texture {

using preferences::graphics::GraphicsOption;
using preferences::graphics::GraphicsSettingPtr;
using preferences::graphics::quality::Level;

namespace {

// The process-wide records, one per option of their setting in option order, and each quality
// level to the index of the first record of an option with that level. The getters hand out
// references into them on any thread, so they are never destroyed: a thread the exit does not join
// may still read them.
std::vector<FilteringParams>& filteringRecords() {
    static std::vector<FilteringParams>& records = *new std::vector<FilteringParams>;
    return records;
}
std::vector<QualityParams>& qualityRecords() {
    static std::vector<QualityParams>& records = *new std::vector<QualityParams>;
    return records;
}
std::unordered_map<int32_t, size_t>& levelIndices() {
    static std::unordered_map<int32_t, size_t>& indices = *new std::unordered_map<int32_t, size_t>;
    return indices;
}

// A constant that needs no memory: a record made on a thread the exit does not join still copies it.
constexpr std::array<int32_t, 4> kDefaultMipsSkip = {0, 0, 0, 0};

constexpr int32_t kDefaultFxBudgetMB = 1024;
constexpr int32_t kDefaultGeometryBudgetMB = 2048;

int64_t megabytesToBytes(int32_t megabytes) { return static_cast<int64_t>(megabytes) * (int64_t(1) << 20); }

// The records of an option without a scheme item; what an index without a record gives.
const FilteringParams& fallbackFiltering() {
    static const FilteringParams fallback = filtering::generate(nullptr);
    return fallback;
}

const QualityParams& fallbackQuality() {
    static const QualityParams& fallback = *new QualityParams(quality::generate(SchemeItemPtr()));
    return fallback;
}

template <typename Record>
const Record& recordAt(const std::vector<Record>& records, int64_t index, const Record& fallback) {
    return index >= 0 && index < static_cast<int64_t>(records.size()) ? records[static_cast<size_t>(index)] : fallback;
}

// The record of the active option of the setting under the label.
template <typename Record>
const Record& selectedRecord(const char* label, const std::vector<Record>& records, const Record& fallback) {
    const GraphicsSettingPtr setting = graphics::setting::get(label);
    return setting ? recordAt(records, setting->activeOption(), fallback) : fallback;
}

// The child item of the option's scheme item, or null.
SchemeItemPtr section(const SchemeItemPtr& item, const char* name) {
    return item ? findItemByPath(item->children(), name) : nullptr;
}

} // namespace

const std::unordered_map<std::string, ari::SamplerFilterType>& filterTypeNames() {
    static const std::unordered_map<std::string, ari::SamplerFilterType>& names =
        *new std::unordered_map<std::string, ari::SamplerFilterType>{
            {"NONE", ari::SamplerFilterType::NONE},
            {"POINT", ari::SamplerFilterType::POINT},
            {"LINEAR", ari::SamplerFilterType::LINEAR},
            {"ANISOTROPIC", ari::SamplerFilterType::ANISOTROPIC},
        };
    return names;
}

namespace filtering {

FilteringParams generate(const SchemeItemPtr& item) {
    ZQ_GUARD;
    const SchemeItemPtr filtering = section(item, "filtering");
    FilteringParams params;
    params.mip = SchemeItem::defaultValue(filtering, "mip", filterTypeNames(), ari::SamplerFilterType::NONE);
    params.minMag = SchemeItem::defaultValue(filtering, "minMag", filterTypeNames(), ari::SamplerFilterType::NONE);
    params.maxAnisotropy = SchemeItem::defaultValue<int32_t>(filtering, "maxAnisotropy", 1);
    return params;
}

GraphicsSettingPtr apply(int32_t maxAnisotropy) {
    ZQ_GUARD;
    filteringRecords().clear();
    GraphicsSettingPtr setting = graphics::setting::get(graphics::TEXTURE_FILTERING);
    if (!setting)
        return setting;
    for (GraphicsOption& option : setting->options()) {
        filteringRecords().push_back(generate(option.m_item));
        option.m_supported = filteringRecords().back().maxAnisotropy <= maxAnisotropy;
    }
    return setting;
}

const FilteringParams& getSelected() {
    ZQ_GUARD;
    return selectedRecord(graphics::TEXTURE_FILTERING, filteringRecords(), fallbackFiltering());
}

const FilteringParams& get(int32_t index) {
    ZQ_GUARD;
    return recordAt(filteringRecords(), index, fallbackFiltering());
}

} // namespace filtering

namespace quality {

QualityParams generate(const SchemeItemPtr& item) {
    ZQ_GUARD;
    const SchemeItemPtr streaming = section(item, "streaming");
    QualityParams params;
    params.fxBudget = megabytesToBytes(SchemeItem::defaultValue<int32_t>(streaming, "fxBudgetMB", kDefaultFxBudgetMB));
    params.geometryBudget =
        megabytesToBytes(SchemeItem::defaultValue<int32_t>(streaming, "geometryBudgetMB", kDefaultGeometryBudgetMB));
    params.disregardQuality = SchemeItem::defaultValue<float>(streaming, "disregardQuality", 1.0f);
    params.mipsSkip = SchemeItem::defaultValue<std::vector<int32_t>>(
        streaming, "mipsSkip", std::vector<int32_t>(kDefaultMipsSkip.begin(), kDefaultMipsSkip.end()));
    return params;
}

void generate(const GraphicsSettingPtr& setting) {
    ZQ_GUARD;
    // The map is rebuilt with the records, so a level never points at a record of options that
    // have changed since (or past the end of the records).
    qualityRecords().clear();
    levelIndices().clear();
    if (!setting)
        return;
    for (const GraphicsOption& option : setting->options()) {
        levelIndices().try_emplace(option.m_value, qualityRecords().size());
        qualityRecords().push_back(generate(option.m_item));
    }
}

GraphicsSettingPtr apply() {
    ZQ_GUARD;
    GraphicsSettingPtr setting = preferences::graphics::quality::apply(graphics::TEXTURE_QUALITY);
    generate(setting);
    return setting;
}

const QualityParams& getSelected() {
    ZQ_GUARD;
    return selectedRecord(graphics::TEXTURE_QUALITY, qualityRecords(), fallbackQuality());
}

const QualityParams& get(Level level) {
    ZQ_GUARD;
    const auto found = levelIndices().find(level);
    const int64_t index = found != levelIndices().end() ? static_cast<int64_t>(found->second) : 0;
    return recordAt(qualityRecords(), index, fallbackQuality());
}

const QualityParams& getByIndex(int32_t index) {
    ZQ_GUARD;
    return recordAt(qualityRecords(), index, fallbackQuality());
}

} // namespace quality

} // namespace preferences::factory::texture
