// Test support: a started render context whose device is made by the device factory (the spy
// device when a SpyDeviceFactory lives), installed as the process's render context while it
// lives. Whatever waits for deferred deletion is released when it goes.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "ari/device/interface.hpp"
#include "render_context_test_access.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/render_context.hpp"

class StartedRenderContext final : public Tavi::RenderContext {
public:
    explicit StartedRenderContext(Tavi::GPUSubmissionThreadMode mode = Tavi::GPUSubmissionThreadMode::DISABLED)
        : RenderContext(mode) {
        installed_.emplace(*this);
        ari::device::RuntimeOptions options;
        options.graphicsAPI_ = ari::GraphicsAPI::NULL_RENDER_DEVICE;
        EXPECT_EQ(gpuDeviceSubmission().init(options), ari::OpStatus::OK);
        Tavi::RenderContextTestAccess::markInitialized(*this);
        Tavi::RenderContextTestAccess::createEffectInterface(*this);
        installed_->publish();
    }
    // Withdrawn from other threads first, as `Tavi::fini` does; shut-down then empties the deletion
    // queues while this thread still reaches the context.
    ~StartedRenderContext() override {
        installed_->endBorrows();
        EXPECT_EQ(fini(), StepAnswer::DONE);
        installed_.reset();
    }
    // Begins the end as `Tavi::fini` does: withdrawn from other threads, not yet taken down.
    void beginTheEnd() { installed_->endBorrows(); }

private:
    std::optional<Tavi::InstalledRenderContext> installed_;
};
