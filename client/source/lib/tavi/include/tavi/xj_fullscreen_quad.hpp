// Tavi::FullscreenQuad: the screen-covering quad the renderer draws full-screen passes with. The
// render context makes one at start-up and deletes it at shut-down; for now it is an empty object
// that holds the place of the quad's vertex buffers and effects.
#pragma once

namespace Tavi {
class FullscreenQuad {
public:
    FullscreenQuad() = default;
    FullscreenQuad(const FullscreenQuad&) = delete;
    FullscreenQuad& operator=(const FullscreenQuad&) = delete;
};
} // namespace Tavi
