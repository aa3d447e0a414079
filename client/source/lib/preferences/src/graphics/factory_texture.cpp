// Texture filtering and texture quality records made from the scheme items of the options of
// "TEXTURE_FILTERING" and "TEXTURE_QUALITY".
#include "preferences/graphics/factory_texture.hpp"

#include "cstdrq/guard.hpp"

namespace preferences::factory::texture {

using preferences::graphics::GraphicsOption;
using preferences::graphics::GraphicsSettingPtr;
using preferences::graphics::quality::Level;

namespace {

// The process-wide records, one per option of their setting in option order.
std::vector<FilteringParams> s_filteringRecords;
std::vector<QualityParams> s_qualityRecords;
// Each quality level to the index of the first record of an option with that level.
std::unordered_map<int32_t, size_t> s_levelIndices;

const std::vector<int32_t> kDefaultMipsSkip = {0, 0, 0, 0};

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
    s_filteringRecords.clear();
    GraphicsSettingPtr setting = graphics::setting::get(graphics::TEXTURE_FILTERING);
    if (!setting)
        return setting;
    for (GraphicsOption& option : setting->options()) {
        s_filteringRecords.push_back(generate(option.m_item));
        option.m_supported = s_filteringRecords.back().maxAnisotropy <= maxAnisotropy;
    }
    return setting;
}

const FilteringParams& getSelected() {
    ZQ_GUARD;
    return selectedRecord(graphics::TEXTURE_FILTERING, s_filteringRecords, fallbackFiltering());
}

const FilteringParams& get(int32_t index) {
    ZQ_GUARD;
    return recordAt(s_filteringRecords, index, fallbackFiltering());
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
    params.mipsSkip = SchemeItem::defaultValue<std::vector<int32_t>>(streaming, "mipsSkip", kDefaultMipsSkip);
    return params;
}

void generate(const GraphicsSettingPtr& setting) {
    ZQ_GUARD;
    // The map is rebuilt with the records, so a level never points at a record of options that
    // have changed since (or past the end of the records).
    s_qualityRecords.clear();
    s_levelIndices.clear();
    if (!setting)
        return;
    for (const GraphicsOption& option : setting->options()) {
        s_levelIndices.try_emplace(option.m_value, s_qualityRecords.size());
        s_qualityRecords.push_back(generate(option.m_item));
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
    return selectedRecord(graphics::TEXTURE_QUALITY, s_qualityRecords, fallbackQuality());
}

const QualityParams& get(Level level) {
    ZQ_GUARD;
    const auto found = s_levelIndices.find(level);
    const int64_t index = found != s_levelIndices.end() ? static_cast<int64_t>(found->second) : 0;
    return recordAt(s_qualityRecords, index, fallbackQuality());
}

const QualityParams& getByIndex(int32_t index) {
    ZQ_GUARD;
    return recordAt(s_qualityRecords, index, fallbackQuality());
}

} // namespace quality

} // namespace preferences::factory::texture
