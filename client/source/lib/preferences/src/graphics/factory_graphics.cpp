// Graphics settings found by label through the installed registry, with option values taken from
// a name map.
#include "preferences/graphics/factory_graphics.hpp"

#include "cstdrq/guard.hpp"
#include "scheme/preferences_log.hpp"

namespace preferences::graphics {

namespace {

const GraphicsSettingRegistry* s_registry = nullptr;

} // namespace

void setGraphicsSettingRegistry(const GraphicsSettingRegistry* registry) { s_registry = registry; }

const GraphicsSettingRegistry* graphicsSettingRegistry() { return s_registry; }

} // namespace preferences::graphics

namespace preferences::factory::graphics::setting {

using preferences::graphics::GraphicsOption;
using preferences::graphics::GraphicsSettingPtr;

GraphicsSettingPtr get(std::string_view label) {
    ZQ_GUARD;
    const preferences::graphics::GraphicsSettingRegistry* registry = preferences::graphics::graphicsSettingRegistry();
    GraphicsSettingPtr setting = registry != nullptr ? registry->getFromLabel(label) : GraphicsSettingPtr();
    if (!setting)
        detail::logOther(ZQ::LogLevel::WARNING, "The '%s' label not found in GraphicsSetting\n", std::string(label));
    return setting;
}

GraphicsSettingPtr get(std::string_view label, const std::unordered_map<std::string, int32_t>& names,
                       int32_t fallback) {
    ZQ_GUARD;
    GraphicsSettingPtr setting = get(label);
    if (!setting)
        return setting;
    for (GraphicsOption& option : setting->options()) {
        const auto found = names.find(option.m_label);
        option.m_value = found != names.end() ? found->second : fallback;
    }
    return setting;
}

} // namespace preferences::factory::graphics::setting
