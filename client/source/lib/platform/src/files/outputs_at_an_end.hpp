// Inside the platform layer: the outputs not published, for a part of the layer's own that ends the
// process itself (the end bound's watch, with `_exit`) rather than by a signal's default action.
#pragma once

namespace platform::fs {
// Removes every output not published, as a signal that ends the process does, and takes no new
// one from then on. System calls and atomics only; waits for another thread's step on an output
// (a creation, a publication, a removal) to end.
void removeUnpublishedOutputsForAnEnd() noexcept;
} // namespace platform::fs
