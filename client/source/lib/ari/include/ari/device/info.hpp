// Render API device creation options: the record a device is initialised with (the graphics API
// and the runtime switches of the Direct3D back ends), the Direct3D 11 feature level and the
// Direct3D 9 Ex mode, with their name tables.
#pragma once

#include <cstdint>

#include "ari/types.hpp"

namespace ari::device {

struct RuntimeOptions {
    enum class D3D11FeatureLevel : uint32_t {
        LEVEL_11_1 = 0,
        LEVEL_11_0 = 1,
        LEVEL_10_1 = 2,
        LEVEL_10_0 = 3,
        ANY = 4,
        UNSPECIFIED = 5,
    };

    enum class D3D9ExMode : uint32_t {
        USE_EX_DEVICE = 0,
        USE_NON_EX_DEVICE = 1,
        TRY_EX_DEVICE = 2,
        UNSPECIFIED = 3,
    };

    // Every field is zero until the renderer fills it.
    GraphicsAPI graphicsAPI_ = GraphicsAPI::DIRECT3D9;
    D3D11FeatureLevel d3d11FeatureLevel_ = D3D11FeatureLevel::LEVEL_11_1;
    bool allowFlipSwapEffect_ = false;
    bool debugRuntime_ = false;
    D3D9ExMode d3d9ExMode_ = D3D9ExMode::USE_EX_DEVICE;

    // Exact, case-sensitive look-ups; an unknown text is fatal.
    static D3D11FeatureLevel getD3D11FeatureLevelFromName(const char* name);
    static const char* getD3D11FeatureLevelName(D3D11FeatureLevel level);
    static D3D9ExMode getD3D9ExModeFromName(const char* name);
    static const char* getD3D9ExModeName(D3D9ExMode mode);
};

} // namespace ari::device
