// What the shut-down's decision asks of the process's installation of its render context. Private
// to the renderer's sources.
#pragma once

namespace Tavi {

class RenderContext;

// Whether `context` is the render context the calling thread installed (which alone ends it).
bool installedOnThisThread(const RenderContext& context) noexcept;
// Whether the calling thread holds a borrow of the process's render context or of its deletion
// road, which the context's end would wait for.
bool renderContextBorrowedHere() noexcept;

} // namespace Tavi
