// Fuzz harness of managed effects: the input is a compiled effect file, read as the renderer reads
// it, through a resource root mounted on the scratch directory, into a managed effect of the
// renderer started as its tests start it (on the null device, its device created on a headless
// window). The first input byte is a switch, the rest is the file: with bit 0 set the image's
// checksum is made good first, so that mutations reach the effect runtime's section walk. A loaded
// effect has every technique and parameter handle described, every annotation read as each value
// type, every default value and struct member read, and every technique with passes begun, passed
// through and ended on a drawing context, then drawn and dispatched through a render command
// context that draws into a colour target and a writable depth target with the effect host's
// updates switched on, every pass recorded as a draw and a dispatch (with every view parameter set,
// as a caller sets them); a material is made of it and asked for its vertex shader and the
// registered vertex format that fits the shader's input signature, applied to a drawing context
// and drawn by its Color pass; the fullscreen quad takes the file as its five effects and draws
// with them, before and after their reload and after its release; then the effect is reloaded, released (and drawn
// through a context of the released effect) and reloaded again and its handles found again and
// drawn again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../../xjfx/fuzz/effect_image_seal.hpp"
#include "../tests/render_context_test_access.hpp"
#include "drawing_renderer.hpp"
#include "fuzz_support.hpp"
#include "scratch_root.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/materials/material.hpp"
#include "tavi/materials/material_manager.hpp"
#include "tavi/primitive_vertex_format.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/render_context.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/shader.hpp"

namespace {

const std::string kSource = "shaders/fuzz.fx";
const std::string kCompiled = "shaders/fuzz.win.dx11.fxo";
ResourceID g_id;
volatile std::uint8_t g_sink;

tavi_fuzz::DrawingRenderer* g_renderer = nullptr;
// The drawing of the current input.
tavi_fuzz::DrawingFrame* g_frame = nullptr;

void touch(const char* text) {
    if (text != nullptr) {
        for (const char* c = text; *c != '\0'; ++c) {
            g_sink = static_cast<std::uint8_t>(g_sink + static_cast<std::uint8_t>(*c));
        }
    }
}

// Reads every annotation of a handle as every value type.
void readAnnotations(const Tavi::EffectHandle& handle, std::uint32_t count) {
    const Xjfx::Effect& effect = handle.getEffect()->getInternalEffect();
    for (std::uint32_t i = 0; i < count && i < 64; ++i) {
        Xjfx::EffectParameterDesc desc;
        if (effect.getParameterDesc(effect.getAnnotation(handle.getHandle(), i), &desc) != 0 || desc.name_ == nullptr) {
            continue;
        }
        const std::string name = desc.name_;
        g_sink = static_cast<std::uint8_t>(g_sink + handle.hasAnnotation(name.c_str()));
        g_sink = static_cast<std::uint8_t>(g_sink + handle.getAnnotation<bool>(name.c_str()).value_or(false));
        g_sink = static_cast<std::uint8_t>(g_sink + handle.getAnnotation<int>(name.c_str()).value_or(0));
        g_sink = static_cast<std::uint8_t>(g_sink + handle.getAnnotation<unsigned int>(name.c_str()).value_or(0));
        g_sink = static_cast<std::uint8_t>(g_sink + (handle.getAnnotation<float>(name.c_str()).value_or(0) > 0));
        touch(handle.getAnnotation<const char*>(name.c_str()).value_or(nullptr));
        g_sink = static_cast<std::uint8_t>(
            g_sink +
            (handle.getAnnotation<std::array<float, 4>>(name.c_str()).value_or(std::array<float, 4>{})[3] > 0));
        g_sink = static_cast<std::uint8_t>(
            g_sink +
            (handle.getAnnotation<std::array<float, 16>>(name.c_str()).value_or(std::array<float, 16>{})[15] > 0));
    }
}

void readParameter(const Tavi::EffectParameter& parameter, int depth) {
    touch(parameter.getDesc().name_);
    touch(parameter.getDesc().semantic_);
    if (!parameter.isValid()) {
        return;
    }
    readAnnotations(parameter, parameter.getDesc().annotations_);
    // The size a description gives comes from the file: the buffer is the caller's choice.
    std::array<std::uint8_t, 4096> value{};
    if (parameter.getDefaultValue(value.data(), static_cast<std::uint32_t>(value.size()))) {
        g_sink = static_cast<std::uint8_t>(g_sink + value[0]);
    }
    if (depth < 2 && parameter.getDesc().class_ == static_cast<std::uint32_t>(Xjfx::EffectParameterClass::STRUCT)) {
        for (std::uint32_t i = 0; i < parameter.getDesc().structMembers_ && i < 16; ++i) {
            readParameter(parameter.getStructMember(i), depth + 1);
        }
    }
}

void walk(Tavi::ManagedEffect& effect) {
    for (const Tavi::EffectParameter& parameter : effect.parameters()) {
        readParameter(parameter, 0);
        if (effect.getParameterByName(parameter.getName()) == nullptr ||
            effect.getParameterBySemantic(parameter.getSemantic()) == nullptr) {
            std::abort();
        }
    }
    Tavi::ManagedEffectContext* context = effect.getContext(Tavi::MAX_RENDER_COMMAND_CONTEXTS - 1);
    for (const Tavi::EffectTechnique& technique : effect.techniques()) {
        if (effect.getTechniqueByName(technique.getName()) == nullptr) {
            std::abort();
        }
        if (!technique.isValid()) {
            continue;
        }
        Xjfx::EffectTechniqueDesc desc;
        effect.getInternalEffect().getTechniqueDesc(technique.getHandle(), &desc);
        touch(desc.name);
        readAnnotations(technique, desc.annotations);
        // Drawn as a renderer draws it: found by its name, through the passes of the technique
        // found, which is the first of that name when names repeat.
        Tavi::EffectTechnique* drawn = effect.getTechniqueByName(technique.getName());
        if (!drawn->isValid()) {
            continue;
        }
        effect.getInternalEffect().getTechniqueDesc(drawn->getHandle(), &desc);
        if (desc.passes == 0) {
            continue;
        }
        context->currentTechnique(drawn);
        context->begin();
        for (std::uint32_t pass = 0; pass < desc.passes; ++pass) {
            context->beginPass(pass);
        }
        context->end(g_frame->commands().keeper());
        g_frame->drawAndDispatch(effect, *context);
    }
}

// As the renderer uses an effect for its materials: a material of the effect's defaults, its vertex
// shader and the vertex format that fits that shader's input signature.
void makeMaterial(Tavi::ManagedEffectPtr effect) {
    SmartPointer<Tavi::Material> material = Tavi::MaterialManager::borrow()->create(std::move(effect));
    if (material) {
        const bool used = material->useVertexShader([](const Xjfx::Shader& shader) {
            g_sink = static_cast<std::uint8_t>(g_sink + (shader.getInputSignature() != nullptr ? 1 : 0));
        });
        g_sink = static_cast<std::uint8_t>(g_sink + (used ? 1 : 0));
        const Tavi::PrimitiveVertexFormat* format = material->getPrimitiveVertexFormat();
        g_sink = format != nullptr ? static_cast<std::uint8_t>(format->m_gpuFormatName.size()) : 0;
        g_frame->drawMaterial(*material);
    }
}

// The fullscreen quad's effects replaced by the input: the file is written under the quad's five
// effect names and a quad is made over them (which keeps none of its effects, after an ERROR, when
// the file lacks what it needs of one), drawn with, its effects reloaded and drawn with again,
// released and drawn with again (recording nothing then).
void drawThroughTheQuad(const std::vector<std::uint8_t>& file) {
    for (const char* source : {Tavi::FullscreenQuad::QUAD_CLEAR_EFFECT, Tavi::FullscreenQuad::DEPTH_RESOLVE_EFFECT,
                               Tavi::FullscreenQuad::STENCIL_TEXTURE_EFFECT, Tavi::FullscreenQuad::DEPTH_UNPACK_EFFECT,
                               Tavi::FullscreenQuad::DEPTH_BINOCULAR_MASK_EFFECT}) {
        tavi_fuzz::writeCompiledEffect(source, file.data(), file.size());
    }
    Tavi::FullscreenQuad& quad = Tavi::RenderContextTestAccess::makeFullscreenQuad(g_renderer->rc());
    if (quad.createUnmanagedObjects() != Tavi::DeviceCallback::Created::SETTLED) {
        std::abort(); // the healthy null device makes the quad's buffers
    }
    // Effects the input leaves unloadable leave the quad drawing nothing, which the draws below drive.
    (void)quad.createManagedObjects();
    Tavi::RenderCommandContext& commands = g_frame->commands();
    const auto draw = [&quad, &commands] {
        quad.clearChannel(commands, {1.0f, 0.5f, 0.25f, 1.0f});
        quad.clearDepth(commands, 1.0f);
        const ari::Rect rect(1, 2, 33, 34);
        quad.drawTexture(commands, g_renderer->source.srvForDrawing(), true, &rect, 1);
        quad.drawTexture(commands, g_renderer->source.srvForDrawing(), false);
        quad.drawDepthBinocularMaskRT(commands);
    };
    draw();
    commands.clearCommandList();
    // Reloaded, each effect has the quad's lookups made again at the quad's next draw with it.
    for (Tavi::ManagedEffect* effect : {quad.quadClearEffect(), quad.depthResolveEffect(), quad.stencilTextureEffect(),
                                        quad.depthUnpackEffect(), quad.depthBinocularMaskEffect()}) {
        if (effect != nullptr) {
            effect->reload();
        }
    }
    draw();
    commands.clearCommandList();
    quad.deleteManagedObjects();
    quad.deleteUnmanagedObjects();
    draw();
    if (commands.getListSize() != 0) {
        std::abort(); // without its device objects the quad records nothing
    }
    Tavi::RenderContextTestAccess::makeFullscreenQuad(g_renderer->rc());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_id = tavi_fuzz::mountScratchRoot(kSource);
    g_renderer = &tavi_fuzz::DrawingRenderer::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        meshfold::fuzz::sealEffectImage(bytes);
    }
    if (!meshfold::fuzz::writeFile(meshfold::fuzz::scratchDirectory() / kCompiled, bytes.data(), bytes.size())) {
        std::abort();
    }
    tavi_fuzz::DrawingFrame frame(*g_renderer);
    g_frame = &frame;
    {
        Tavi::ManagedEffectPtr effect(Tavi::ManagedEffect::makeUnshared(g_id));
        if (effect->load()) {
            walk(*effect);
            makeMaterial(effect);
            drawThroughTheQuad(bytes);
            if (!effect->reload()) {
                std::abort(); // the same file again
            }
            effect->release();
            // A drawing context of the released effect still names the technique it was made with.
            frame.drawAndDispatch(*effect, *effect->getContext(0));
            effect->reload();
            walk(*effect);
        }
    }
    g_frame = nullptr;
    return 0;
}
