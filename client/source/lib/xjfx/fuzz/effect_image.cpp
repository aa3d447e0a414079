// Fuzz harness of the compiled effect image reader and of effect loading. The first input byte is
// a switch, the rest is the image: with bit 0 set the image's checksum is made good before
// reading, so that mutations reach the section walk instead of ending at the checksum test. The
// image is read once without and once with a device; an accepted image has every record of every
// section decoded, its type and annotation tables built, every annotation value read and, with the
// device, every shader made from its blob and its bindings checked against the resource index
// lists. Then the image is loaded as an effect, without and with a render context and host: every
// parameter is looked up by index, name and semantic with its struct members, every pass's
// shaders, render state and samplers are chosen and every selection program run over two
// selection buffers (the "$Selection" defaults and bytes of the input), as is every word of the
// program section taken as a program. With the host the effect describes every technique,
// parameter, struct member and annotation with every typed value, is bound, has bytes of the
// input written into each used parameter and view, and is drawn as a renderer draws it: with every
// view set, every pass of every technique evaluated and recorded as a draw and a dispatch into a
// command list of the render API (which checks every binding as it records), for each selection
// value a caller can set and for values that match no candidate, with shared constants longer than
// the variables they feed. Last every shared constant of the host gets a value that the shared blocks the effect
// declared take in.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <zlib.h>

#include "effect_draw.hpp"
#include "fuzz_render_context.hpp"
#include "effect_image_seal.hpp"
#include "ari/buffer.hpp"
#include "ari/shader.hpp"
#include "xjfx/annotation_table.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/interface.hpp"
#include "xjfx/render_context_interface.hpp"
#include "xjfx/shader.hpp"
#include "xjfx/status.hpp"
#include "xjfx/type_table.hpp"

namespace {

volatile std::uint8_t g_sink;

// A host with shared constants of every update type, some of them semantics the sample effects use.
class FuzzHost final : public Xjfx::Interface {
public:
    explicit FuzzHost(Xjfx::RenderContextInterface& renderContext) : Interface(renderContext, CONSTANTS) {}
    void updateSharedConstants(Xjfx::SharedConstantStorage::Context&, std::uint32_t) override {}
    void updateSharedConstant(Xjfx::SharedConstantStorage::Context&, std::int32_t) override {}

    // It writes values into all but "EnvMap" and "Output", which hold views.
    static constexpr Xjfx::SharedConstantDecl CONSTANTS[] = {{0, "ViewProjection", Xjfx::ConstantForm::value(64)},
                                                             {0, "SCALE", Xjfx::ConstantForm::value(4)},
                                                             {1, "Screen", Xjfx::ConstantForm::value(16)},
                                                             {2, "Time", Xjfx::ConstantForm::value(4)},
                                                             {3, "EnvMap", Xjfx::ConstantForm::shaderResourceView()},
                                                             {3, "Output", Xjfx::ConstantForm::unorderedAccessView()},
                                                             Xjfx::END_OF_CONSTANTS};
};

// Writes a value of its declared size into every value constant and refreshes every update
// type, so that each value is copied into the shared blocks the effect declared.
void refreshSharedBlocks(FuzzHost& host) {
    Xjfx::SharedConstantStorage::Context context(host.getSharedConstantStorage());
    for (const Xjfx::SharedConstant& constant : host.getSharedConstantStorage().constants()) {
        const Xjfx::ConstantForm form = constant.form();
        if (form.kind() != Xjfx::ConstantKind::Value) {
            continue;
        }
        const std::vector<std::uint8_t> bytes(form.size(), static_cast<std::uint8_t>(constant.id() + 1));
        context.writeValue(constant, bytes.data(), bytes.size());
    }
    for (std::int32_t type = 0; type < 4; ++type) {
        context.updateSharedUniformBuffers(type);
    }
}

void touch(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : bytes) {
        sum = static_cast<std::uint8_t>(sum + byte);
    }
    g_sink = sum;
}

void walk(const Xjfx::EffectImage& image) {
    using namespace Xjfx;
    touch(image.stringPool());
    touch(image.selectionPrograms());
    touch(image.selectionTables());
    // The effect's copy of the string pool, which names point into.
    const std::vector<std::uint8_t> pool(image.stringPool().begin(), image.stringPool().end());
    const char* poolText = reinterpret_cast<const char*>(pool.data());
    TypeTable types;
    types.init(image, poolText);
    for (std::uint32_t i = 0; i < types.getStructMemberCount(); ++i) {
        g_sink = static_cast<std::uint8_t>(types.getStructMember(i).type->uniformType);
    }
    AnnotationTable annotations;
    annotations.init(image, poolText);
    touch(annotations.getValues());
    for (std::uint32_t i = 0; i < image.selectionVariableCount(); ++i) {
        touch(image.selectionVariable(i).candidates);
    }
    for (std::uint32_t i = 0; i < image.renderStateCount(); ++i) {
        g_sink = image.renderState(i)[31];
    }
    for (std::uint32_t i = 0; i < image.samplerCount(); ++i) {
        g_sink = static_cast<std::uint8_t>(image.sampler(i).packed);
    }
    for (ViewKind kind : {ViewKind::ShaderResource, ViewKind::UnorderedAccess}) {
        for (std::uint32_t i = 0; i < image.viewCount(kind); ++i) {
            g_sink = static_cast<std::uint8_t>(types.getType(image.view(kind, i).type).uniformType);
        }
    }
    for (std::uint32_t t = 0; t < image.techniqueCount(); ++t) {
        for (std::uint32_t p = 0; p < image.technique(t).passCount; ++p) {
            g_sink = static_cast<std::uint8_t>(image.pass(t, p).renderState);
        }
    }
    for (std::uint32_t b = 0; b < image.uniformBufferCount(); ++b) {
        touch(image.uniformBuffer(b).defaults);
        for (std::uint32_t v = 0; v < image.uniformBuffer(b).variableCount; ++v) {
            g_sink = static_cast<std::uint8_t>(types.getType(image.bufferVariable(b, v).type).elementSize);
        }
    }
    xjfx_fuzz::FuzzRenderContext renderContext;
    for (std::uint32_t i = 0; i < image.shaderCount(); ++i) {
        Shader shader;
        const std::span<const std::uint8_t> blob = image.shaderBlob(i);
        if (shader.init(&renderContext, blob.data(), blob.size(), "") >= 0) {
            g_sink = static_cast<std::uint8_t>(image.checkShaderBindings(i, shader));
        }
    }
}

void choose(const Xjfx::Effect& effect, std::span<const std::uint8_t> selection) {
    for (const Xjfx::Technique& technique : effect.getTechniques()) {
        for (const Xjfx::Pass& pass : technique.passes) {
            ari::RenderState state;
            g_sink = static_cast<std::uint8_t>(effect.selectRenderState(pass.renderStateResIdx, selection, state));
            for (std::int32_t selector :
                 {pass.psResIdx, pass.vsResIdx, pass.csResIdx, pass.dsResIdx, pass.hsResIdx, pass.gsResIdx}) {
                const Xjfx::Shader* shader = effect.selectShader(selector, selection);
                if (shader == nullptr) {
                    continue;
                }
                for (const Xjfx::ShaderBinding& binding : shader->getSamplerBindings()) {
                    g_sink = static_cast<std::uint8_t>(effect.selectSampler(binding.resIdx, selection) != nullptr);
                }
            }
        }
    }
    std::uint32_t index = 0;
    for (const std::vector<std::int32_t>* list :
         {&effect.getSamplersInfo(), &effect.getRenderStatesInfo(), &effect.getShadersInfo()}) {
        for (std::int32_t entry : *list) {
            g_sink = static_cast<std::uint8_t>(effect.evaluateByteCode(selection, entry, index));
        }
    }
    for (std::size_t p = 0; p < effect.getByteCode().size() && p < 256; p += 4) {
        g_sink = static_cast<std::uint8_t>(
            effect.evaluateByteCode(selection, static_cast<std::int32_t>(Xjfx::PROGRAM_REFERENCE + p), index));
    }
}

// Reads every description, annotation and typed value an effect gives of a handle.
void describe(const Xjfx::Effect& effect, Xjfx::EffectHandle handle) {
    Xjfx::EffectParameterDesc desc;
    if (handle.getType() != Xjfx::HandleType::Technique) {
        g_sink =
            static_cast<std::uint8_t>(static_cast<std::uint32_t>(effect.getParameterDesc(handle, &desc)) + desc.bytes_);
    }
    std::uint32_t word = 0;
    bool flag = false;
    std::int32_t integer = 0;
    float real = 0;
    std::array<float, 4> vector{};
    std::array<float, 16> matrix{};
    const char* text = nullptr;
    for (std::int32_t result :
         {effect.getBool(handle, word), effect.getBool(handle, flag), effect.getInt(handle, integer),
          effect.getUInt(handle, word), effect.getFloat(handle, real), effect.getVector(handle, vector),
          effect.getMatrix(handle, matrix)}) {
        g_sink = static_cast<std::uint8_t>(result);
    }
    if (effect.getString(handle, text) == Xjfx::status::OK) {
        g_sink = static_cast<std::uint8_t>(std::strlen(text));
    }
    if (handle.getType() == Xjfx::HandleType::Annotation) {
        return;
    }
    for (std::uint32_t i = 0;; ++i) {
        const Xjfx::EffectHandle annotation = effect.getAnnotation(handle, i);
        if (annotation.isNull()) {
            break;
        }
        describe(effect, annotation);
        Xjfx::EffectParameterDesc annotationDesc;
        g_sink = static_cast<std::uint8_t>(effect.getParameterDesc(annotation, &annotationDesc));
        if (annotationDesc.name_ != nullptr) {
            g_sink =
                static_cast<std::uint8_t>(effect.getAnnotationByName(handle, annotationDesc.name_).getVariableIndex());
        }
    }
}

// Reads what the effect tells of itself, binds it, and writes bytes of the input into every used
// parameter and view of the binding the way a material does.
void bindAndWrite(Xjfx::Effect& effect, FuzzHost& host, std::span<const std::uint8_t> input) {
    Xjfx::EffectDesc effectDesc;
    g_sink = static_cast<std::uint8_t>(effect.getDesc(&effectDesc));
    for (std::uint16_t t = 0; t < effect.getTechniques().size(); ++t) {
        Xjfx::EffectTechniqueDesc desc;
        g_sink = static_cast<std::uint8_t>(
            static_cast<std::uint32_t>(effect.getTechniqueDesc(effect.getTechnique(t), &desc)) + desc.annotations);
        describe(effect, effect.getTechnique(t));
    }
    std::vector<std::uint8_t> value(0x10000);
    std::copy_n(input.begin(), std::min(input.size(), value.size()), value.begin());
    for (std::uint32_t i = 0; i < effect.getVariables().size(); ++i) {
        const Xjfx::EffectHandle handle = effect.getParameter({}, i);
        describe(effect, handle);
        for (std::uint32_t member = 0; member < 4; ++member) {
            const Xjfx::EffectHandle memberHandle = effect.getParameter(handle, member);
            if (!memberHandle.isNull()) {
                describe(effect, memberHandle);
            }
        }
        g_sink = static_cast<std::uint8_t>(effect.getValue(handle, value.data(), 0x10000));
    }
    const std::unique_ptr<Xjfx::EffectBinding> binding = effect.createEffectBinding();
    if (!binding) {
        return;
    }
    for (std::uint32_t i = 0; i < effect.getVariables().size(); ++i) {
        const Xjfx::EffectHandle handle = effect.getParameter({}, i);
        if (!effect.isParameterUsed(handle)) {
            continue;
        }
        const Xjfx::VariableDesc& desc = *effect.getVariables()[i].desc;
        switch (handle.getType()) {
        case Xjfx::HandleType::SRVParameter:
            effect.setSRV(*binding, handle, nullptr);
            break;
        case Xjfx::HandleType::UAVParameter:
            effect.setUAV(*binding, handle, nullptr);
            break;
        case Xjfx::HandleType::ShaderParameter: {
            const std::uint16_t size = handle.getShaderParamSize();
            const auto type = static_cast<Xjfx::UniformType>(desc.type->uniformType);
            g_sink = static_cast<std::uint8_t>(effect.setShaderParameterArray(*binding, handle, value.data(), size));
            g_sink =
                static_cast<std::uint8_t>(effect.setShaderParameterArray(*binding, handle, value.data() + 4, size / 2));
            if (desc.arrayStride == 0 || desc.elements == 1) {
                g_sink =
                    static_cast<std::uint8_t>(effect.setShaderParameter(*binding, handle, type, value.data(), size));
                if (size == 4) {
                    g_sink =
                        static_cast<std::uint8_t>(effect.setShaderParameter4B(*binding, handle, type, value.data()));
                }
                if (size == 4 || size == 8 || size == 12 || size == 16) {
                    g_sink =
                        static_cast<std::uint8_t>(effect.setShaderParameter16B(*binding, handle, type, value.data()));
                }
            }
            break;
        }
        default:
            break;
        }
    }
    for (std::uint16_t t = 0; t < effect.getTechniques().size(); ++t) {
        if (effect.getTechniques()[t].passes.empty()) {
            continue;
        }
        binding->setTechnique(effect.getTechnique(t));
        for (std::uint32_t p = 0; p < binding->curTech_->passes.size(); ++p) {
            binding->beginPass(p);
            g_sink = static_cast<std::uint8_t>(effect.selectShader(binding->curPass_->psResIdx, *binding) != nullptr);
        }
    }
    if (effect.getSelectionBufferIndex() >= 0) {
        g_sink = static_cast<std::uint8_t>(
            effect.getAndCacheSelectionBufferHash(binding.get(), effect.getSelectionBufferIndex()));
    }
    meshfold::fuzz::DrawContext context(host);
    context.fillSharedConstants(host.getSharedConstantStorage().getSemanticCount());
    const meshfold::fuzz::DrawCounts counts = meshfold::fuzz::drawEveryPass(effect, *binding, context, 16);
    g_sink = static_cast<std::uint8_t>(counts.bound + counts.skipped);
}

void loadEffect(const std::vector<std::uint8_t>& bytes) {
    xjfx_fuzz::FuzzRenderContext renderContext;
    FuzzHost host(renderContext);
    for (Xjfx::RenderContextInterface* context : {static_cast<Xjfx::RenderContextInterface*>(nullptr),
                                                  static_cast<Xjfx::RenderContextInterface*>(&renderContext)}) {
        std::unique_ptr<Xjfx::Effect> effect;
        Xjfx::Interface* const effectHost = context == nullptr ? nullptr : &host;
        if (Xjfx::CreateEffect(context, effectHost, bytes.data(), bytes.size(), "fuzz", effect) != Xjfx::status::OK) {
            continue;
        }
        for (std::uint32_t i = 0; i < effect->getVariables().size(); ++i) {
            const Xjfx::EffectHandle handle = effect->getParameter({}, i);
            const Xjfx::VariableDesc& desc = *effect->getVariables()[i].desc;
            g_sink = static_cast<std::uint8_t>(effect->getParameterByName(desc.name) == handle);
            if (desc.semantic != nullptr) {
                g_sink = static_cast<std::uint8_t>(effect->getParameterBySemantic(desc.semantic).getType());
            }
            for (std::uint32_t member = 0; member < 4; ++member) {
                g_sink = static_cast<std::uint8_t>(effect->getParameter(handle, member).getVariableIndex());
            }
        }
        for (const Xjfx::Technique& technique : effect->getTechniques()) {
            g_sink = static_cast<std::uint8_t>(effect->getTechniqueByName(technique.name).getVariableIndex());
        }
        const std::int32_t selectionBuffer = effect->getSelectionBufferIndex();
        if (selectionBuffer >= 0) {
            choose(*effect, effect->getUniformBufferDescs()[static_cast<std::size_t>(selectionBuffer)].defaults);
        }
        // Bytes of the input as a selection buffer, most of whose values match no candidate.
        choose(*effect, std::span<const std::uint8_t>(bytes).last(std::min<std::size_t>(bytes.size(), 64)));
        if (effectHost != nullptr) {
            bindAndWrite(*effect, host, bytes);
        }
        effect->clear();
    }
    refreshSharedBlocks(host);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // A copy of exactly the image's bytes, so that any read past them is seen.
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    if ((data[0] & 1) != 0) {
        meshfold::fuzz::sealEffectImage(bytes);
    }
    for (bool withDevice : {false, true}) {
        Xjfx::EffectImage image;
        if (image.read(bytes.data(), bytes.size(), withDevice) == Xjfx::status::OK) {
            walk(image);
        }
    }
    loadEffect(bytes);
    return 0;
}
