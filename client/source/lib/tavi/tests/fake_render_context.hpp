// A render context for tests: counts declaration creations, records their names, can be told to
// refuse, deletes at once what it is handed for deferred deletion, and records the making and
// dropping of its own device objects. Installed as the process's render context while it lives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "render_context_test_access.hpp"
#include "tavi/render_context.hpp"
#include "tavi/vertex_format.hpp"

class FakeRenderContext final : public Tavi::RenderContext {
public:
    // A started render context.
    FakeRenderContext() : RenderContext(ari::GraphicsAPI::NULL_RENDER_DEVICE) {
        installed_.emplace(*this);
        Tavi::RenderContextTestAccess::markInitialized(*this);
        installed_->publish();
    }
    // A render context before start-up, its submission object made with `threadMode`.
    explicit FakeRenderContext(Tavi::GPUSubmissionThreadMode threadMode) : RenderContext(threadMode) {
        installed_.emplace(*this);
    }
    ~FakeRenderContext() override {
        installed_->endBorrows();
        EXPECT_EQ(fini(), StepAnswer::DONE);
        installed_.reset();
    }

    void deleteResource(ari::Resource* resource) override {
        ++deletions;
        delete resource;
    }

    void createInternalManaged() override { internalCalls.emplace_back("createInternalManaged"); }
    void releaseInternalManaged() override { internalCalls.emplace_back("releaseInternalManaged"); }
    Tavi::DeviceCallback::Created createInternalUnmanaged() override {
        internalCalls.emplace_back("createInternalUnmanaged");
        return Tavi::DeviceCallback::Created::SETTLED;
    }
    void releaseInternalUnmanaged() override { internalCalls.emplace_back("releaseInternalUnmanaged"); }

    int creations = 0;
    int deletions = 0;
    bool refuse = false;
    std::vector<std::string> names;
    std::vector<std::string> internalCalls;

private:
    std::optional<Tavi::InstalledRenderContext> installed_;

protected:
    ari::OpStatus createDeviceVertexDeclaration(ari::VertexDeclaration&, const char* name) override {
        ++creations;
        names.emplace_back(name);
        return refuse ? ari::OpStatus::FAIL : ari::OpStatus::OK;
    }
};
