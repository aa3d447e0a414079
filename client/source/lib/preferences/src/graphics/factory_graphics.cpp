// Graphics settings found by label through the installed registry, with option values taken from
// a name map.
#include "preferences/graphics/factory_graphics.hpp"

#include <mutex>

#include "cstdrq/guard.hpp"
#include "scheme/preferences_log.hpp"

namespace preferences::graphics {

namespace {

// The installed registry, reached only through borrows, and the lock that orders its changes.
// Neither is destroyed at exit: a registry of static duration may end after this file's statics.
struct InstalledRegistry {
    BorrowedInstance<const GraphicsSettingRegistry> slot;
    std::mutex changes;
};

InstalledRegistry& installed() {
    static auto* const s_installed = new InstalledRegistry;
    return *s_installed;
}

} // namespace

const GraphicsSettingRegistry* setGraphicsSettingRegistry(const GraphicsSettingRegistry* registry) {
    InstalledRegistry& current = installed();
    return current.slot.replace(current.changes, registry);
}

void withdrawGraphicsSettingRegistry(const GraphicsSettingRegistry* registry) {
    InstalledRegistry& current = installed();
    (void)current.slot.withdrawIfCurrent(current.changes, registry);
}

GraphicsSettingRegistryBorrow graphicsSettingRegistry() { return installed().slot.borrow(); }

} // namespace preferences::graphics

namespace preferences::factory::graphics::setting {

using preferences::graphics::GraphicsOption;
using preferences::graphics::GraphicsSettingPtr;

GraphicsSettingPtr get(std::string_view label) {
    ZQ_GUARD;
    const preferences::graphics::GraphicsSettingRegistryBorrow registry =
        preferences::graphics::graphicsSettingRegistry();
    GraphicsSettingPtr setting = registry ? registry->getFromLabel(label) : GraphicsSettingPtr();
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
