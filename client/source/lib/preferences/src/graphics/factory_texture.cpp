// Texture filtering and texture quality records made from the scheme items of the options of
// "TEXTURE_FILTERING" and "TEXTURE_QUALITY".
#include "preferences/graphics/factory_texture.hpp"

#include <array>
#include <mutex>

#include "cstdrq/guard.hpp"
#include "platform/ends_at_exit.hpp"

namespace preferences::factory::texture {

using preferences::graphics::GraphicsOption;
using preferences::graphics::GraphicsSettingPtr;
using preferences::graphics::quality::Level;

namespace {

// The process-wide records, one per option of their setting in option order, and each quality
// level to the index of the first record of an option with that level. A rebuild makes the new
// records apart and swaps them in under the lock; the getters copy a record out under it, so a
// reader on any thread (one the exit does not join included) never holds a part of them.
struct TextureRecords {
    std::mutex lock;
    std::vector<FilteringParams> filtering;
    std::vector<QualityParams> quality;
    std::unordered_map<int32_t, size_t> levelIndices;
};
TextureRecords& records() {
    RQ_NEVER_DESTROYED(static platform::NeverDestroyed<TextureRecords> records);
    return records.value;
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
Record recordAt(const std::vector<Record> TextureRecords::*list, int64_t index, const Record& fallback) {
    const std::lock_guard<std::mutex> locked(records().lock);
    const std::vector<Record>& held = records().*list;
    return index >= 0 && index < static_cast<int64_t>(held.size()) ? held[static_cast<size_t>(index)] : fallback;
}

// The record of the active option of the setting under the label.
template <typename Record>
Record selectedRecord(const char* label, const std::vector<Record> TextureRecords::*list, const Record& fallback) {
    const GraphicsSettingPtr setting = graphics::setting::get(label);
    return setting ? recordAt(list, setting->activeOption(), fallback) : fallback;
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
    std::vector<FilteringParams> rebuilt;
    GraphicsSettingPtr setting = graphics::setting::get(graphics::TEXTURE_FILTERING);
    if (setting) {
        for (GraphicsOption& option : setting->options()) {
            rebuilt.push_back(generate(option.m_item));
            option.m_supported = rebuilt.back().maxAnisotropy <= maxAnisotropy;
        }
    }
    const std::lock_guard<std::mutex> locked(records().lock);
    records().filtering.swap(rebuilt);
    return setting;
}

FilteringParams getSelected() {
    ZQ_GUARD;
    return selectedRecord(graphics::TEXTURE_FILTERING, &TextureRecords::filtering, fallbackFiltering());
}

FilteringParams get(int32_t index) {
    ZQ_GUARD;
    return recordAt(&TextureRecords::filtering, index, fallbackFiltering());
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
    std::vector<QualityParams> rebuilt;
    std::unordered_map<int32_t, size_t> levels;
    if (setting) {
        for (const GraphicsOption& option : setting->options()) {
            levels.try_emplace(option.m_value, rebuilt.size());
            rebuilt.push_back(generate(option.m_item));
        }
    }
    const std::lock_guard<std::mutex> locked(records().lock);
    records().quality.swap(rebuilt);
    records().levelIndices.swap(levels);
}

GraphicsSettingPtr apply() {
    ZQ_GUARD;
    GraphicsSettingPtr setting = preferences::graphics::quality::apply(graphics::TEXTURE_QUALITY);
    generate(setting);
    return setting;
}

QualityParams getSelected() {
    ZQ_GUARD;
    return selectedRecord(graphics::TEXTURE_QUALITY, &TextureRecords::quality, fallbackQuality());
}

QualityParams get(Level level) {
    ZQ_GUARD;
    const std::lock_guard<std::mutex> locked(records().lock);
    const auto found = records().levelIndices.find(level);
    const size_t index = found != records().levelIndices.end() ? found->second : 0;
    return index < records().quality.size() ? records().quality[index] : fallbackQuality();
}

QualityParams getByIndex(int32_t index) {
    ZQ_GUARD;
    return recordAt(&TextureRecords::quality, index, fallbackQuality());
}

} // namespace quality

} // namespace preferences::factory::texture
