// Multisampling preference factory: the options of "MSAA_MODE" get the multisample type their label
// names, and only those the render device supports are kept.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "preferences/graphics/factory_graphics.hpp"

namespace preferences::factory::render::multisample {

// "OFF", "SAMPLES_2" ... "SAMPLES_16", "SAMPLES_32" and the CSAA modes (coverage samples in the low
// byte, colour samples in the second).
const std::unordered_map<std::string, ari::MultisampleType>& multisampleTypeNames();

// Writes each option's multisample type into its value and keeps the options without multisampling
// and those the device supports (all multisampled ones need DEPTH_INTZ depth-stencil textures).
// When the active option is dropped, the nearest kept option before it becomes active (the first
// kept option when there is none before it). Null when the setting is not registered.
preferences::graphics::GraphicsSettingPtr apply(const preferences::graphics::RenderCapabilities& renderContext);
// Samples per pixel of a type: 1 without multisampling, the count for a plain multisample type.
uint32_t getSampleCount(ari::MultisampleType type);

} // namespace preferences::factory::render::multisample
