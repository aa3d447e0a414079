// Graphics preference factories: settings found by label with option values taken from name maps,
// and the quality levels of quality settings (MAX ... CUSTOM with their alias names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "preferences/graphics/graphics_setting.hpp"

namespace preferences::factory::graphics {

// Labels of the settings the factories fill.
inline constexpr const char* TEXTURE_QUALITY = "TEXTURE_QUALITY";
inline constexpr const char* TEXTURE_FILTERING = "TEXTURE_FILTERING";
inline constexpr const char* MSAA_MODE = "MSAA_MODE";
// Further names declared beside the labels for the users of the settings.
inline constexpr const char* KEY = "key";
inline constexpr const char* DESCRIPTION = "description";
inline constexpr const char* LOCALIZATION = "localization";
inline constexpr const char* RESTART_REQUIRED = "restartRequired";
inline constexpr const char* DELAYED = "delayed";
inline constexpr const char* IS_SUPPORTED = "isSupported";

namespace setting {

// The setting registered under the label; null, with a WARNING, when there is none (or no registry
// is installed).
preferences::graphics::GraphicsSettingPtr get(std::string_view label);
// As above; then every option's value becomes the value `names` holds for the option's label, or
// the fallback.
preferences::graphics::GraphicsSettingPtr get(std::string_view label,
                                              const std::unordered_map<std::string, int32_t>& names, int32_t fallback);

} // namespace setting

} // namespace preferences::factory::graphics

namespace preferences::graphics::quality {

enum Level : int32_t {
    MAX = 0,
    VERY_HIGH = 1,
    HIGH = 2,
    MEDIUM = 3,
    LOW = 4,
    VERY_LOW = 5,
    MIN = 6,
    OFF = 7,
    CUSTOM = 8,
    UNKNOWN = 9, // what fromString gives for a text that is no preset name
};

// The setting under the label with every option's value set to the level its label names (OFF for
// a label that is no preset name); null when there is no such setting.
GraphicsSettingPtr apply(std::string_view label);
// "MAX" ... "CUSTOM"; "UNKNOWN" for any other value.
const char* toString(Level level);
// The level of an exact, case-sensitive preset name; UNKNOWN for any other text.
Level fromString(std::string_view text);
// Appends every preset name of the level, in the order the preset table lists them.
void getAliases(Level level, std::vector<std::string>& aliases);
// The preset names with their levels.
const std::unordered_map<std::string, int32_t>& presetNames();

} // namespace preferences::graphics::quality
