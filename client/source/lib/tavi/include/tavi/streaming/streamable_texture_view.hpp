// Tavi::StreamableTextureView: the streaming manager's record of one streamed texture: its file's
// largest size and mip, the mips the evaluation wants and chose, the mip loaded now, and how the
// texture was used. Mips count from the smallest level (mip n has a larger side of 2^n texels),
// so a higher mip means more detail.
#pragma once

#include <cstdint>

#include "ari/resource_format.hpp"

namespace Tavi {

class ManagedTexture;

struct StreamableTextureView {
    // The streamed texture, not owned.
    ManagedTexture* texture = nullptr;
    // The detail level's streaming strategy; 1 (TSS_LAST_RENDER_TIME) marks FX textures.
    uint32_t strategy = 0;
    ari::ResourceFormat format = ari::ResourceFormat::UNKNOWN;
    // The most detailed mip in the file: the current mip plus the texture's mip skip.
    uint32_t maxMipOnDisk = 0;
    // Size of the file's most detailed level: the loaded size shifted left by the mip skip.
    uint32_t fullWidth = 0;
    uint32_t fullHeight = 0;
    // The most detailed mip streaming may bring in under the current texture quality.
    uint32_t maxAllowedMip = 0;
    // The mip the evaluation would like, and the one chosen after the mode and the budgets.
    uint32_t idealMip = 0;
    uint32_t targetMip = 0;
    // The mip loaded now; 0 after the device textures were released.
    uint32_t currentMip = 0;
    // An update of this texture is in flight.
    bool isStreamingActive = false;
    // Performance-counter value of the last FX use change; 0 when not set.
    uint64_t lastUseTime = 0;
    // Outstanding requests for the full detail of an FX texture.
    uint32_t fxRequestCount = 0;
    // Over the geometry that uses the texture, at the last evaluation: the largest screen size
    // times usage factor, and the largest priority.
    float maxScreenSize = 0.0f;
    float maxPriority = 0.0f;
    // The manager's number of this registration (never 0): handles are handed out again, and the
    // observers' usage lists and pending usages of a handle belong to the registration they name.
    uint32_t registration = 0;

    // The texture already has all the detail it may have and is not being changed.
    bool canSacrificeDetail() const { return targetMip == maxAllowedMip && !isStreamingActive; }
    // The texture is not being changed and is not at its target.
    bool isUpdateNeeded() const { return !isStreamingActive && currentMip != targetMip; }
    // A last use counts only while the view wants all the detail it may have: the evaluation keeps
    // such an FX texture at that detail until it idles or a budget lowers it, either of which
    // clears the use. A view that wants less has no last use. Every change of the ideal or allowed
    // mip or of the use time on the main thread ends here.
    void settleFXUse() {
        if (idealMip != maxAllowedMip)
            lastUseTime = 0;
    }
};

} // namespace Tavi
