#include "tavi/init.hpp"

#include <atomic>
#include <utility>

#include "cstdrq/concurrency/thread.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "resmgr/datasection.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"

namespace Tavi {

namespace {
// The process's render context: published from start-up to shut-down (or by a fixture's
// installation) and reached only through counted borrows.
BorrowedInstance<RenderContext> s_renderContext;
// The render context `init` made, which `fini` deletes (main thread only). Plain pointers, not
// owners: a process that ends without `fini` (a fuzz harness keeps its renderer to the end) leaves
// them to the process's end, because destroying a running render context among the statics would
// meet a live device and the statics it reaches already gone.
RenderContext* s_made = nullptr;
InstalledRenderContext* s_installation = nullptr;
// Read by texture loads on the file-I/O workers while the main thread starts or shuts down.
std::atomic<bool> s_initialized{false};

bool checkMainThreadAccess() { return core::threading::isMainThread(); }
} // namespace

RenderContextUse borrowRenderContext() noexcept { return s_renderContext.borrow(); }

InstalledRenderContext::InstalledRenderContext(RenderContext& context) { s_renderContext.publish(&context); }

InstalledRenderContext::~InstalledRenderContext() { s_renderContext.withdraw(); }

RenderContext& rc() {
    const RenderContextUse context = s_renderContext.borrow();
    RQ_ASSERT_TEXT(context, "RenderContext has not created.");
    return *context;
}

RenderContext& rcMainThread() {
    RenderContext& context = rc();
    RQ_ASSERT(checkMainThreadAccess());
    return context;
}

bool init(ari::GraphicsAPI api, ZQ::Windowing::WindowController& windowController, SmartPointer<DataSection> options) {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(s_made == nullptr, "no render context yet");
    RQ_ASSERT(s_initialized == false);
    s_made = new RenderContext(getGPUSubmissionThreadMode());
    s_installation = new InstalledRenderContext(*s_made);
    s_initialized = s_made->init(api, windowController, std::move(options));
    return s_initialized;
}

void fini() {
    ZQ_GUARD;
    RQ_ASSERT_TEXT(s_made != nullptr, "a render context");
    if (s_initialized) {
        s_initialized = false;
        s_made->fini();
    }
    // Withdrawn before it is deleted: a handle or object dropped on another thread meanwhile has
    // ended its borrow, and one dropped during or after the destruction finds no render context.
    delete std::exchange(s_installation, nullptr);
    delete std::exchange(s_made, nullptr);
}

bool isInitialized() { return s_initialized; }

} // namespace Tavi
