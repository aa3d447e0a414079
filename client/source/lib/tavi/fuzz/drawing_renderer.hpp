// Shared by the renderer's harnesses that draw what they load: the renderer started as its tests
// start it (on the null device, its device created on a headless window) over the scratch root;
// a 64 x 64 colour target with a writable depth target, so that every draw meets the render API's
// check of the views it reads against the depth it writes, a texture to draw from and a buffer
// whose views every view parameter is set to; and, per input, a frame over a fresh effect host
// whose updates are switched on, with a render command context that draws into those targets and
// records draws and dispatches as a renderer does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "../tests/render_context_test_access.hpp"
#include "ari/resource_view.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/materials/material.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/render_target.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/quad_effects.hpp"
#include "xjfx/effect.hpp"

namespace tavi_fuzz {

// Writes the bytes as the compiled file of the effect of source name `source` under the scratch
// root (its name follows the started renderer's graphics API).
inline void writeCompiledEffect(const std::string& source, const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = meshfold::fuzz::scratchDirectory() / Tavi::EffectHelpers::fxoName(source);
    std::filesystem::create_directories(path.parent_path());
    if (!meshfold::fuzz::writeFile(path, data, size)) {
        std::abort();
    }
}

class DrawingRenderer {
public:
    // Starts the renderer once per process, over the resource root the harness mounted on the
    // scratch directory; its end would end the process.
    static DrawingRenderer& start() {
        static DrawingRenderer* renderer = new DrawingRenderer();
        return *renderer;
    }

    Tavi::RenderContext& rc() { return renderer_.rc(); }

    Tavi::RenderTarget colour{"fuzz/target"};
    Tavi::RenderTarget depth{"fuzz/depth"};
    Tavi::RenderTarget source{"fuzz/source"};
    Tavi::ResourcePtr<ari::Buffer> views;
    Tavi::ResourcePtr<ari::ShaderResourceView> srv;
    Tavi::ResourcePtr<ari::UnorderedAccessView> uav;

private:
    static meshfold::testing::HeadlessRenderer::Options options() {
        meshfold::testing::HeadlessRenderer::Options options;
        options.quadEffects = false;
        options.createDevice = false;
        return options;
    }
    static Tavi::RenderTargetParams targetParams(ari::ResourceFormat format, ari::BindType bindType) {
        Tavi::RenderTargetParams params;
        params.m_origWidth = 64;
        params.m_origHeight = 64;
        params.m_format = format;
        params.m_bindType = bindType;
        return params;
    }

    DrawingRenderer() : renderer_(options()) {
        // Device creation loads the quad's effects: the writer-made ones, under the scratch root.
        for (const auto& [name, effect] : meshfold::testing::fullscreenQuadEffects()) {
            const std::string bytes = effect.bytes();
            writeCompiledEffect(name, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
        if (!renderer_.initialized() || !renderer_.createDevice()) {
            std::abort();
        }
        // The quad of the start-up lets its effects go: they were made over the first effect host,
        // which the first frame replaces, and the inputs of a harness may take their place.
        Tavi::RenderContextTestAccess::makeFullscreenQuad(rc());
        Tavi::PrimitiveVertexFormat::init(false);
        const ari::BindType colourBinding = ari::BindType::SHADER_RESOURCE | ari::BindType::RENDER_TARGET;
        if (!colour.createWithParams(targetParams(ari::ResourceFormat::A8R8G8B8, colourBinding)) ||
            !depth.createWithParams(targetParams(ari::ResourceFormat::D24S8,
                                                 ari::BindType::DEPTH_STENCIL | ari::BindType::SHADER_RESOURCE)) ||
            !source.createWithParams(targetParams(ari::ResourceFormat::A8R8G8B8, colourBinding))) {
            std::abort();
        }
        Tavi::RenderContext& context = rc();
        views = context
                    .createBuffer(nullptr, 256, ari::UsageFlags::NONE,
                                  ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS,
                                  ari::Pool::GPU_READ_WRITE, ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16,
                                  0, "fuzz/views")
                    .take();
        srv = context.createShaderResourceView(views.get(), ari::ResourceFormat::UNKNOWN, 0, 16, 0, "fuzz/srv").take();
        uav = context.createUnorderedAccessView(views.get(), ari::ResourceFormat::UNKNOWN, 0, 16, 0, "fuzz/uav").take();
        if (!srv || !uav || !source.srvForDrawing().surface.valid()) {
            std::abort();
        }
        context.flushDeferredDeletions();
    }

    meshfold::testing::HeadlessRenderer renderer_;
};

// The renderer's buffer views as an effect context takes them: the renderer owns them for the
// whole run, the context's hold owns nothing.
template <class View>
std::shared_ptr<View> held(View* view) {
    return std::shared_ptr<View>(std::shared_ptr<void>{}, view);
}

// One input's drawing: a fresh effect host, so that the declarations of earlier inputs do not pile
// up, with its updates switched on, as a running renderer has them, and a render command context
// over it drawing into the colour and depth targets (the render context's own one, made over the
// first host, is not used by the harnesses). What the input's objects held is released when the
// frame goes, as a frame's end releases it.
class DrawingFrame {
public:
    explicit DrawingFrame(DrawingRenderer& renderer) : renderer_(renderer) {
        Tavi::RenderContextTestAccess::createEffectInterface(renderer.rc());
        renderer.rc().effectInterface()->setUpdatesEnabled(true);
        commands_ = renderer.rc().createRenderCommandContext(0, 16, 4096);
        commands_->reset();
        commands_->setRenderTarget(&renderer.colour, &renderer.depth);
    }
    ~DrawingFrame() {
        commands_->clearCommandList();
        commands_.reset();
        renderer_.rc().flushDeferredDeletions();
    }
    DrawingFrame(const DrawingFrame&) = delete;
    DrawingFrame& operator=(const DrawingFrame&) = delete;

    Tavi::RenderCommandContext& commands() { return *commands_; }

    // Draws and dispatches the context's technique as a renderer does: every view parameter set,
    // every pass recorded as a non-indexed draw of one triangle and as a dispatch of one thread
    // group through the render command context, whose commands check every binding as they are
    // recorded.
    void drawAndDispatch(Tavi::ManagedEffect& effect, Tavi::ManagedEffectContext& context) {
        const auto setViews = [&] {
            for (const Tavi::EffectParameter& parameter : effect.parameters()) {
                const auto type = static_cast<Xjfx::EffectParameterType>(parameter.getDesc().type_);
                if (type == Xjfx::EffectParameterType::SHADER_RESOURCE) {
                    context.set(&parameter,
                                Tavi::HeldView<ari::ShaderResourceView>(held(renderer_.srv.get()), nullptr));
                } else if (type == Xjfx::EffectParameterType::UNORDERED_ACCESS) {
                    context.set(&parameter,
                                Tavi::HeldView<ari::UnorderedAccessView>(held(renderer_.uav.get()), nullptr));
                }
            }
        };
        setViews();
        commands_->drawPrimitive(&context, static_cast<std::uint32_t>(ari::PrimitiveType::TRIANGLE_LIST), 0, 1, 0, 0);
        setViews();
        commands_->dispatch(&context, 1, 1, 1);
        commands_->clearCommandList();
    }

    // Applies a material as the renderer draws one: its values and textures written into the
    // drawing context, whether or not the effect could be bound, then drawn by its Color pass.
    void drawMaterial(const Tavi::Material& material) {
        material.applyMaterial(*commands_);
        if (Tavi::ManagedEffectContext* context = material.applyMaterialByPass(*commands_, Tavi::RenderPass::Color)) {
            drawAndDispatch(context->effect(), *context);
        }
    }

private:
    DrawingRenderer& renderer_;
    Tavi::RenderCommandContextPtr commands_;
};

} // namespace tavi_fuzz
