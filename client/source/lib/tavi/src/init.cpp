#include "tavi/init.hpp"

#include <utility>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "resmgr/datasection.hpp"
#include "tavi/device/device_callback.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"
#include "windowing/swapchain_interface.hpp"
#include "xj/logger.hpp"
#include "render_context/ending_deletions.hpp"
#include "render_context/installation.hpp"

namespace Tavi {

namespace {
// The process's render context: published from start-up to shut-down (or by a fixture's
// installation) and reached only through counted borrows.
BorrowedInstance<RenderContext> s_renderContext;
// Never published: the borrow of the thread that installed the context, which reaches its own.
BorrowedInstance<RenderContext> s_none;
// The deletion road: published with the context and withdrawn only at the installation's end,
// once the context's end has run its last list and emptied its deletion queues.
BorrowedInstance<RenderContext> s_deletions;
// The context the calling thread installed, from its installation to the installation's end (the
// whole of the context's end): that thread makes and ends it, so it reaches it without a borrow.
thread_local RenderContext* t_installed = nullptr;
// The render context `init` made, which `fini` deletes (main thread only). Plain pointers, not
// owners: a process that ends without `fini` (a fuzz harness keeps its renderer to the end) leaves
// them to the process's end, because destroying a running render context among the statics would
// meet a live device and the statics it reaches already gone.
RenderContext* s_made = nullptr;
InstalledRenderContext* s_installation = nullptr;
// The main thread proper, as the walks, the setting hooks and the deferred choices take it.
bool checkMainThreadAccess() { return ZQ::Windowing::OnMainThread::isHere(); }

// A start or end of the render context refused: nothing changed, and an ERROR says why.
StepAnswer refused(const char* function, const char* why) {
    ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::ERROR,
                  "Tavi::%s: refused %s; nothing changed\n", function, why);
    return StepAnswer::REFUSED;
}
} // namespace

RenderContextUse borrowRenderContext() noexcept {
    return RenderContextUse(t_installed != nullptr ? s_none : s_renderContext, t_installed);
}

DeviceReading borrowedDeviceState() noexcept {
    // The walks are counted before the state is read: a walk counted after it had begun when the
    // state was read, which then reads the walk's own state (no view kept), or had ended.
    const uint64_t walks = DeviceCallback::viewDroppingWalks();
    const RenderContextUse context = borrowRenderContext();
    return context ? DeviceReading::of(context->deviceState(), walks) : DeviceReading::noContext();
}

InstalledRenderContext::InstalledRenderContext(RenderContext& context) : context_(context) {
    RQ_ASSERT_TEXT(t_installed == nullptr, "no render context installed by this thread");
    t_installed = &context;
}

void InstalledRenderContext::publish() {
    RQ_ASSERT_TEXT(!published_ && !borrowsEnded_, "a render context published once, before its end");
    published_ = true;
    s_deletions.publish(&context_);
    s_renderContext.publish(&context_);
}

bool handToEndingRenderContext(ari::Resource* resource) {
    const BorrowedInstance<RenderContext>::Borrow context = s_deletions.borrow();
    if (!context) {
        return false;
    }
    context->deleteResource(resource);
    return true;
}

InstalledRenderContext::~InstalledRenderContext() {
    endBorrows();
    // After the context's end: deleters on other threads handed their objects to its queues until
    // here, and the ones under way are waited for.
    s_deletions.withdraw();
    RQ_ASSERT_TEXT(t_installed == &context_, "the installation ends on the thread that made it");
    t_installed = nullptr;
}

void InstalledRenderContext::endBorrows() {
    if (std::exchange(borrowsEnded_, true))
        return;
    s_renderContext.withdraw();
}

RenderContext& rc() {
    // The one gate of the uncounted road: a reference handed to any other thread would outlive
    // the borrow that found it, so other threads are refused here and take `borrowRenderContext`.
    RQ_ASSERT_TEXT(t_installed != nullptr, "rc() on the thread that installed the render context");
    return *t_installed;
}

RenderContext& rcMainThread() {
    RQ_ASSERT(checkMainThreadAccess());
    return rc();
}

StepAnswer init(ari::GraphicsAPI api, ZQ::Windowing::WindowController& windowController,
                SmartPointer<DataSection> options) {
    ZQ_GUARD;
    if (s_made != nullptr)
        return refused("init", "while a render context stands");
    s_made = new RenderContext(getGPUSubmissionThreadMode());
    // Installed on this thread for `init`, and handed to other threads only once it is whole: a
    // borrow on another thread meanwhile finds none (a load makes nothing) rather than a context
    // that `init` is still building. A failed `init` publishes nothing.
    s_installation = new InstalledRenderContext(*s_made);
    const bool started = s_made->init(api, windowController, std::move(options));
    if (started)
        s_installation->publish();
    return StepAnswer::DONE;
}

StepAnswer fini() {
    ZQ_GUARD;
    // Off the thread that made it this thread reaches no render context of its own: it ends none
    // (and reads nothing `init` and `fini` write on that thread).
    if (t_installed == nullptr || t_installed != s_made)
        return refused("fini", s_made == nullptr ? "with no render context"
                                                 : "off the thread that installed the render context");
    // The context's one decision comes first, before anything is withdrawn: refused from inside it
    // (a hook or callback it called out to), and on a thread that holds a borrow its end would wait
    // for. Admitted, the context is withdrawn from every other thread before anything is taken down:
    // a load, a watcher or a handle dropped on another thread meanwhile has ended its borrow, and
    // one afterwards finds no render context; this thread reaches it through the installation until
    // it is deleted.
    if (s_made->end("fini", [] {
            s_installation->endBorrows();
            return s_made->isInitialized();
        }) == StepAnswer::REFUSED)
        return StepAnswer::REFUSED;
    delete std::exchange(s_installation, nullptr);
    delete std::exchange(s_made, nullptr);
    return StepAnswer::DONE;
}

bool installedOnThisThread(const RenderContext& context) noexcept { return t_installed == &context; }

bool renderContextBorrowedHere() noexcept {
    return s_renderContext.heldByThisThread() || s_deletions.heldByThisThread();
}

bool isInitialized() {
    // The context this thread reaches, started: other threads reach only a context published
    // whole, until its end begins; the thread that installed it reaches it throughout, and reads its
    // state (a start-up that stopped, a shut-down begun).
    const RenderContextUse context = borrowRenderContext();
    return context && context->isInitialized();
}

} // namespace Tavi
