// The deletion road of a render context whose end has begun. Private to the renderer's sources.
#pragma once

namespace ari {
class Resource;
}

namespace Tavi {

// Hands `resource` to the deferred deletion of the installed render context while its end runs:
// other threads no longer borrow the context from the start of its end, but what they drop until
// the end has run its last list still goes to its queues (which release it while the device
// exists), not away at once under commands that name it. False when no context is installed; the
// caller then destroys the resource itself.
bool handToEndingRenderContext(ari::Resource* resource);

} // namespace Tavi
