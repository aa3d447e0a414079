// The options of "MSAA_MODE": their multisample types, and the options the render device keeps.
#include "preferences/graphics/factory_multisample.hpp"

#include "ari/resource_format.hpp"
#include "cstdrq/guard.hpp"
#include "scheme/preferences_log.hpp"

namespace preferences::factory::render::multisample {

using preferences::graphics::GraphicsOption;
using preferences::graphics::GraphicsOptionList;
using preferences::graphics::GraphicsSettingPtr;

namespace {

constexpr ari::MultisampleType type(uint32_t value) { return static_cast<ari::MultisampleType>(value); }

// A CSAA mode: coverage samples in the low byte, colour samples in the second.
constexpr ari::MultisampleType csaa(uint32_t coverageSamples, uint32_t colourSamples) {
    return type(colourSamples << 8 | coverageSamples);
}

} // namespace

const std::unordered_map<std::string, ari::MultisampleType>& multisampleTypeNames() {
    static const std::unordered_map<std::string, ari::MultisampleType>& names = *new auto([] {
        std::unordered_map<std::string, ari::MultisampleType> made = {
            {"OFF", ari::MultisampleType::NONE},
            {"SAMPLES_32", type(32)},
            {"CSAA_8X", csaa(8, 4)},
            {"CSAA_8XQ", csaa(8, 8)},
            {"CSAA_16X", csaa(16, 4)},
            {"CSAA_16XQ", csaa(16, 8)},
        };
        for (uint32_t count = 2; count <= 16; ++count)
            made.emplace("SAMPLES_" + std::to_string(count), type(count));
        return made;
    }());
    return names;
}

GraphicsSettingPtr apply(const preferences::graphics::RenderCapabilities& renderContext) {
    ZQ_GUARD;
    GraphicsSettingPtr setting = graphics::setting::get(graphics::MSAA_MODE);
    if (!setting)
        return setting;
    const bool depthSupported =
        renderContext.supportsTextureFormat(ari::ResourceFormat::DEPTH_INTZ, ari::BindType::DEPTH_STENCIL);
    const ari::ResourceFormat format = renderContext.adapterFormat();
    const int32_t active = setting->activeOption();
    int32_t newActive = -1;
    // The last kept option before the active one: what stays selected when the active one goes.
    int32_t keptBeforeActive = -1;
    GraphicsOptionList kept;
    const GraphicsOptionList& options = setting->options();
    for (size_t i = 0; i < options.size(); ++i) {
        const auto found = multisampleTypeNames().find(options[i].m_label);
        const ari::MultisampleType multisampleType =
            found != multisampleTypeNames().end() ? found->second : ari::MultisampleType::NONE;
        const bool keep = multisampleType == ari::MultisampleType::NONE ||
                          (depthSupported && renderContext.supportsMultisamplingType(format, multisampleType, true));
        if (!keep)
            continue;
        kept.push_back(options[i]);
        kept.back().m_value = static_cast<int32_t>(multisampleType);
        const auto position = static_cast<int32_t>(kept.size() - 1);
        if (static_cast<int64_t>(i) == active)
            newActive = position;
        else if (static_cast<int64_t>(i) < active)
            keptBeforeActive = position;
    }
    // An active option the device cannot serve (or an active index that names no option) gives
    // way to the nearest kept option before it, or the first one, so the active index names an
    // option whenever one is left.
    if (newActive < 0 && !kept.empty()) {
        newActive = keptBeforeActive >= 0 ? keptBeforeActive : 0;
        if (active >= 0 && static_cast<size_t>(active) < options.size()) {
            detail::logOther(ZQ::LogLevel::WARNING,
                             "The '%s' option of the '%s' setting is not supported; '%s' is selected instead\n",
                             options[static_cast<size_t>(active)].m_label, setting->label(),
                             kept[static_cast<size_t>(newActive)].m_label);
        }
    }
    setting->replaceOptions(kept, newActive);
    return setting;
}

uint32_t getSampleCount(ari::MultisampleType type) {
    ZQ_GUARD;
    // The render API's count: 1 without multisampling, the count of a plain type (2, 4, 8 ...).
    return ari::getSampleCount(type);
}

} // namespace preferences::factory::render::multisample
