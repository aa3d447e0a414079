// Tavi::RenderTargetCache: the render targets the renderer hands out and takes back by
// description. The render context makes it at start-up; for now it is an empty cache object.
#pragma once

namespace Tavi {
class RenderTargetCache {
public:
    RenderTargetCache() = default;
    RenderTargetCache(const RenderTargetCache&) = delete;
    RenderTargetCache& operator=(const RenderTargetCache&) = delete;

    // Whether no render target of the cache is handed out (checked when a frame completes).
    bool isUnreferenced() const { return true; }
};
} // namespace Tavi
