// Render API device creation options: the Direct3D 11 feature level and the Direct3D 9 Ex mode,
// with their name tables.
#pragma once

#include <cstdint>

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

    // Exact, case-sensitive look-ups; an unknown text is fatal.
    static D3D11FeatureLevel getD3D11FeatureLevelFromName(const char* name);
    static const char* getD3D11FeatureLevelName(D3D11FeatureLevel level);
    static D3D9ExMode getD3D9ExModeFromName(const char* name);
    static const char* getD3D9ExModeName(D3D9ExMode mode);
};

} // namespace ari::device
