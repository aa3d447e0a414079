/*
 * Converts two device options, the D3D11 feature level and the D3D9 Ex mode, between enum values
 * and text names. One table per option serves both directions, so a name and its value stay
 * paired, and each function is one EnumLookup call on its table.
 */
#include "ari/device/info.hpp"

#include "cstdrq/guard.hpp"
#include "ari/enum_lookup.hpp"

namespace ari::device {

namespace {

using FeatureLevel = RuntimeOptions::D3D11FeatureLevel;
using ExMode = RuntimeOptions::D3D9ExMode;

constexpr EnumLookup::Entry<FeatureLevel> s_featureLevelNames[] = {
    {FeatureLevel::LEVEL_11_1, "11_1"}, {FeatureLevel::LEVEL_11_0, "11_0"}, {FeatureLevel::LEVEL_10_1, "10_1"},
    {FeatureLevel::LEVEL_10_0, "10_0"}, {FeatureLevel::ANY, "Any"},         {FeatureLevel::UNSPECIFIED, "Unspecified"},
};

constexpr EnumLookup::Entry<ExMode> s_exModeNames[] = {
    {ExMode::USE_EX_DEVICE, "Use Ex Device"},
    {ExMode::USE_NON_EX_DEVICE, "Use Non-Ex Device"},
    {ExMode::TRY_EX_DEVICE, "Try Ex Device"},
    {ExMode::UNSPECIFIED, "Unspecified"},
};

// Both tables go through EnumLookup's check when the program's statics are initialised; nothing
// reads the bools afterwards.
[[maybe_unused]] const bool s_featureLevelNamesChecked = EnumLookup::checkMappingArray(s_featureLevelNames);
[[maybe_unused]] const bool s_exModeNamesChecked = EnumLookup::checkMappingArray(s_exModeNames);

} // namespace

RuntimeOptions::D3D11FeatureLevel RuntimeOptions::getD3D11FeatureLevelFromName(const char* name) {
    ZQ_GUARD;
    // No found flag is passed, so the entry given for an unlisted name is EnumLookup's choice.
    return EnumLookup::findValue(s_featureLevelNames, name).key_;
}

const char* RuntimeOptions::getD3D11FeatureLevelName(D3D11FeatureLevel level) {
    ZQ_GUARD;
    return EnumLookup::get(s_featureLevelNames, level).value_;
}

RuntimeOptions::D3D9ExMode RuntimeOptions::getD3D9ExModeFromName(const char* name) {
    ZQ_GUARD;
    return EnumLookup::findValue(s_exModeNames, name).key_;
}

const char* RuntimeOptions::getD3D9ExModeName(D3D9ExMode mode) {
    ZQ_GUARD;
    return EnumLookup::get(s_exModeNames, mode).value_;
}

} // namespace ari::device
