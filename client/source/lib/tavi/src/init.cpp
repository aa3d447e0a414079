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

RenderContext* g_RC = nullptr;

namespace {
// Read by texture loads on the file-I/O workers while the main thread starts or shuts down.
std::atomic<bool> s_initialized{false};

bool checkMainThreadAccess() { return core::threading::isMainThread(); }
} // namespace

RenderContext& rc() {
    RQ_ASSERT(g_RC && "RenderContext has not created.");
    return *g_RC;
}

RenderContext& rcMainThread() {
    RQ_ASSERT(g_RC && "RenderContext has not created.");
    RQ_ASSERT(checkMainThreadAccess());
    return *g_RC;
}

bool init(ari::GraphicsAPI api, ZQ::Windowing::WindowController& windowController, SmartPointer<DataSection> options) {
    ZQ_GUARD;
    RQ_ASSERT(g_RC == nullptr);
    RQ_ASSERT(s_initialized == false);
    g_RC = new RenderContext(getGPUSubmissionThreadMode());
    s_initialized = g_RC->init(api, windowController, std::move(options));
    return s_initialized;
}

void fini() {
    ZQ_GUARD;
    RQ_ASSERT(g_RC);
    if (s_initialized) {
        s_initialized = false;
        g_RC->fini();
    }
    // Deleted before the pointer is cleared: members handed back during the destruction still
    // reach the render context through rc().
    delete g_RC;
    g_RC = nullptr;
}

bool isInitialized() { return s_initialized; }

} // namespace Tavi
