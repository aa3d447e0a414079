// Quality levels of graphics settings: the level names, the preset names with their aliases, and
// the levels given to the options of a quality setting.
#include <array>
#include <utility>

#include "cstdrq/guard.hpp"
#include "preferences/graphics/factory_graphics.hpp"

namespace preferences::graphics::quality {

namespace {

// The preset names in table order, which is the order getAliases lists them in.
constexpr std::array<std::pair<const char*, Level>, 16> kPresets = {{
    {"MAX", MAX},
    {"MAXIMUM", MAX},
    {"VERY_HIGH", VERY_HIGH},
    {"VERY HIGH", VERY_HIGH},
    {"VERYHIGH", VERY_HIGH},
    {"HIGH", HIGH},
    {"MEDIUM", MEDIUM},
    {"LOW", LOW},
    {"VERY_LOW", VERY_LOW},
    {"VERY LOW", VERY_LOW},
    {"VERYLOW", VERY_LOW},
    {"MIN", MIN},
    {"MINIMUM", MIN},
    {"OFF", OFF},
    {"USER", CUSTOM},
    {"CUSTOM", CUSTOM},
}};

constexpr std::array<const char*, 9> kLevelNames = {"MAX",      "VERY_HIGH", "HIGH", "MEDIUM", "LOW",
                                                    "VERY_LOW", "MIN",       "OFF",  "CUSTOM"};

} // namespace

const std::unordered_map<std::string, int32_t>& presetNames() {
    // Never destroyed: a thread the exit does not join may still look a name up.
    static const std::unordered_map<std::string, int32_t>& names = *new auto([] {
        std::unordered_map<std::string, int32_t> made;
        for (const auto& [name, level] : kPresets)
            made.emplace(name, level);
        return made;
    }());
    return names;
}

GraphicsSettingPtr apply(std::string_view label) {
    ZQ_GUARD;
    return factory::graphics::setting::get(label, presetNames(), OFF);
}

const char* toString(Level level) {
    ZQ_GUARD;
    const auto index = static_cast<size_t>(static_cast<uint32_t>(level));
    return index < kLevelNames.size() ? kLevelNames[index] : "UNKNOWN";
}

Level fromString(std::string_view text) {
    ZQ_GUARD;
    const auto found = presetNames().find(std::string(text));
    return found != presetNames().end() ? static_cast<Level>(found->second) : UNKNOWN;
}

void getAliases(Level level, std::vector<std::string>& aliases) {
    ZQ_GUARD;
    for (const auto& [name, presetLevel] : kPresets) {
        if (presetLevel == level)
            aliases.emplace_back(name);
    }
}

} // namespace preferences::graphics::quality
