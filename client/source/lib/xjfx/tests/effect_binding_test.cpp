#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/interface.hpp"
#include "xjfx/status.hpp"

namespace {

using meshfold::testing::EffectImageWriter;
using meshfold::testing::EffectPass;
using meshfold::testing::EffectUniformBuffer;
using meshfold::testing::f32s;
using meshfold::testing::literalPattern;
using meshfold::testing::LogCapture;
using meshfold::testing::logToStandardError;
using meshfold::testing::parameterEffect;
using meshfold::testing::typedEffect;
using xjfx_test::FakeRenderContext;
using xjfx_test::TestHost;
using xjfx_test::u32s;
using namespace Xjfx;

// An effect loaded with a host, as the system always loads them.
struct Hosted {
    explicit Hosted(const EffectImageWriter& w, bool deviceUsable = true) : bytes(w.bytes()) {
        renderContext.deviceUsable = deviceUsable;
        status = effect.init(&host, bytes.data(), bytes.size());
    }
    FakeRenderContext renderContext;
    TestHost host{renderContext};
    std::string bytes;
    Effect effect{nullptr, "bound"};
    int32_t status = 0;
};

// "$Selection" (8 bytes of defaults), "$Global" (a 64-byte matrix) and a shared buffer; techniques
// "Zeta" (one pass) and "Alpha" (two), a view of each kind.
EffectImageWriter boundEffect() {
    EffectImageWriter w = typedEffect();
    w.uniformBuffers = {
        {0, "$Selection", -1, {{0, "sel", {}, 0, 0}, {0, "sel2", {}, 0, 4}}, u32s({1, 2})},
        {0, "$Global", -1, {{0, "world", {}, 2, 0}}, std::string(64, '\x07')},
        {1, "Shared", -1, {{0, "sharedValue", "Time", 0, 0}}, std::string(16, '\0')},
    };
    w.shaderResourceViews = {{0, "diffuse", {}, -1, 4, 1}};
    w.unorderedAccessViews = {{0, "output", {}, -1, 5, 1}};
    w.techniques = {{"Zeta", -1, {EffectPass{"z0"}}}, {"Alpha", -1, {EffectPass{"a0"}, EffectPass{"a1"}}}};
    return w;
}

TEST(EffectBinding, HoldsTheOwnBufferCopiesInOneBlockInBufferOrder) {
    Hosted hosted(boundEffect());
    ASSERT_EQ(hosted.status, status::OK);
    const std::unique_ptr<EffectBinding> binding = hosted.effect.createEffectBinding();
    ASSERT_TRUE(binding);

    EXPECT_EQ(binding->totalNumBytesShaderParamStorage, 80u);
    ASSERT_EQ(binding->shaderParamBuffers.size(), 3u);
    const ShaderParameterBuffer& selection = binding->shaderParamBuffers[0];
    const ShaderParameterBuffer& global = binding->shaderParamBuffers[1];
    EXPECT_EQ(selection.getData(), binding->shaderParamStorage.get());
    EXPECT_EQ(selection.getDataSize(), 16u);
    EXPECT_EQ(global.getData(), binding->shaderParamStorage.get() + 16);
    EXPECT_EQ(global.getDataSize(), 64u);
    EXPECT_EQ(binding->shaderParamBuffers[2].getData(), nullptr);
    EXPECT_EQ(binding->shaderParamBuffers[2].getDataSize(), 0u);

    // The selection copy holds its defaults and is clean; the "$Global" copy took its
    // declaration's defaults and a version range of its own.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(selection.getData()), 16), u32s({1, 2, 0, 0}));
    EXPECT_FALSE(selection.isDirty());
    EXPECT_EQ(selection.getVersion(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(global.getData()), 64), std::string(64, '\x07'));
    EXPECT_TRUE(global.isDirty());
    EXPECT_EQ(global.getMaxVersion(), global.getVersion() - 1 + VERSION_RANGE);

    EXPECT_EQ(binding->uniformBufferBindingPtrs,
              (std::vector<UniformBufferBinding*>{nullptr, &binding->uniformBufferBindings[1], nullptr}));
    EXPECT_EQ(binding->uniformBufferBindings[1].getShaderParameterBuffer(), &binding->shaderParamBuffers[1]);
    EXPECT_EQ(binding->uniformBufferBindings[0].getShaderParameterBuffer(), nullptr);
    EXPECT_EQ(binding->srvs, std::vector<ari::ShaderResourceView*>{nullptr});
    EXPECT_EQ(binding->uavs, std::vector<ari::UnorderedAccessView*>{nullptr});
    EXPECT_GE(binding->memoryUsage(), sizeof(EffectBinding) + 80);

    // The technique whose name sorts first, at its first pass.
    ASSERT_NE(binding->curTech_, nullptr);
    EXPECT_STREQ(binding->curTech_->name, "Alpha");
    EXPECT_EQ(binding->curPass_, &binding->curTech_->passes[0]);
    binding->beginPass(1);
    EXPECT_STREQ(binding->curPass_->name, "a1");
    binding->setTechnique(hosted.effect.getTechniqueByName("Zeta"));
    EXPECT_STREQ(binding->curTech_->name, "Zeta");
    EXPECT_STREQ(binding->curPass_->name, "z0");

    // Two bindings of one effect have their own blocks and version ranges.
    const std::unique_ptr<EffectBinding> other = hosted.effect.createEffectBinding();
    ASSERT_TRUE(other);
    EXPECT_NE(other->shaderParamStorage.get(), binding->shaderParamStorage.get());
    EXPECT_NE(other->shaderParamBuffers[1].getVersion(), global.getVersion());
}

// Effects that declare own buffers of one layout share the declaration (and its GPU buffer), but
// each binding's copy starts from its own effect's defaults: "$Global" and an own block, for a
// second effect and for a later load of the first with edited defaults.
TEST(EffectBinding, OwnBufferCopiesStartFromTheirOwnEffectsDefaults) {
    const auto withDefaults = [](float value) {
        EffectImageWriter w = boundEffect();
        w.uniformBuffers[1].defaults = f32s({value, value, value, value}) + std::string(48, '\0');
        w.uniformBuffers.push_back({0, "Params", -1, {{0, "scale", {}, 0, 0}}, f32s({value, 0, 0, 0})});
        return w;
    };
    FakeRenderContext renderContext;
    TestHost host{renderContext};
    const std::string imageA = withDefaults(1).bytes();
    const std::string imageB = withDefaults(2).bytes();
    const std::string imageA3 = withDefaults(3).bytes();
    Effect a{nullptr, "a"};
    Effect b{nullptr, "b"};
    Effect a3{nullptr, "a, edited"};
    ASSERT_EQ(a.init(&host, imageA.data(), imageA.size()), status::OK);
    ASSERT_EQ(b.init(&host, imageB.data(), imageB.size()), status::OK);
    ASSERT_EQ(a3.init(&host, imageA3.data(), imageA3.size()), status::OK);
    // "$Global", "Params" and the shared block: one declaration per layout.
    EXPECT_EQ(host.getUniformBufferStorage().getDeclarationCount(), 3u);
    for (const auto& [effect, value] : {std::pair<Effect*, float>{&a, 1}, {&b, 2}, {&a3, 3}}) {
        const std::unique_ptr<EffectBinding> binding = effect->createEffectBinding();
        ASSERT_TRUE(binding);
        for (const std::size_t buffer : {std::size_t{1}, std::size_t{3}}) {
            float first = 0;
            std::memcpy(&first, binding->shaderParamBuffers.at(buffer).getData(), 4);
            EXPECT_EQ(first, value) << "buffer " << buffer;
        }
    }
}

// An effect loaded again and again, each time with one more member in its shared block (fed by
// "Time") and in its own block, then dropped: the blocks no live effect declares are dropped with
// all they keep (their buffers, keys and default bytes, their members neither walked nor copied by
// a refresh, the context's copies), their indices are given to later declarations, and a block
// declared again comes back with a buffer, its members and a fresh binding in the context.
TEST(EffectBinding, BlocksNoLiveEffectDeclaresAreRetired) {
    FakeRenderContext renderContext;
    TestHost host{renderContext};
    UniformBufferStorage& storage = host.getUniformBufferStorage();
    SharedConstantStorage& shared = host.getSharedConstantStorage();
    SharedConstantStorage::Context context(shared);
    const auto withMembers = [](uint32_t count) {
        EffectImageWriter w = boundEffect();
        EffectUniformBuffer own{0, "Own", -1, {}, std::string(16 * count, '\0')};
        EffectUniformBuffer block{1, "Shared", -1, {}, std::string(16 * count, '\0')};
        for (uint32_t i = 0; i < count; ++i) {
            own.variables.push_back({0, "o" + std::to_string(i), {}, 0, 16 * i});
            block.variables.push_back({0, "t" + std::to_string(i), "Time", 0, 16 * i});
        }
        w.uniformBuffers[2] = block;
        w.uniformBuffers.push_back(own);
        return w.bytes();
    };
    // The buffers the render context made and was not handed back.
    const auto inUse = [&renderContext] {
        return static_cast<uint32_t>(renderContext.uniformBuffers.size()) -
               static_cast<uint32_t>(renderContext.deleted);
    };
    std::string image;
    std::unique_ptr<Effect> effect;
    for (uint32_t members = 1; members <= 20; ++members) {
        const std::string next = withMembers(members);
        auto fresh = std::make_unique<Effect>(nullptr, "reloaded");
        ASSERT_EQ(fresh->init(&host, next.data(), next.size()), status::OK);
        effect = std::move(fresh);
        image = next;
        context.updateSharedUniformBuffers(0);
        // "$Global", "Own" and "Shared" of the live effect.
        EXPECT_EQ(inUse(), 3u) << members;
        EXPECT_EQ(shared.getUBItemCount(0), members);
        EXPECT_EQ(context.getSharedCopyCount(), 1u) << members;
        EXPECT_EQ(storage.getDeclarationCount(), 3u) << members;
        EXPECT_EQ(storage.getDefaultBytes(), 16u * members) << "the live shared block's defaults only";
    }
    // Two effects are live at a time while one replaces the other: their five blocks.
    EXPECT_EQ(storage.getIndexCount(), 5u);

    effect.reset();
    context.updateSharedUniformBuffers(0);
    EXPECT_EQ(inUse(), 0u);
    EXPECT_EQ(shared.getUBItemCount(0), 0u);
    EXPECT_EQ(storage.getDeclarationCount(), 0u);
    EXPECT_EQ(storage.getDefaultBytes(), 0u);
    EXPECT_EQ(context.getSharedCopyCount(), 0u);
    storage.deleteManagedObjects();
    storage.createManagedObjects();
    EXPECT_EQ(inUse(), 0u) << "a device reset makes no buffer of a retired block";

    // The last block declared again: in use, refreshed, and bound anew by the context.
    Effect again(nullptr, "again");
    ASSERT_EQ(again.init(&host, image.data(), image.size()), status::OK);
    EXPECT_EQ(inUse(), 3u);
    context.updateSharedUniformBuffers(0);
    EXPECT_EQ(shared.getUBItemCount(0), 20u);
    const Declaration declaration = again.getSharedUniformBuffers().at(0).declaration;
    EXPECT_TRUE(
        storage.isBufferOf(declaration, xjfx_test::reachedBuffer(*context.getSharedUniformBufferBinding(declaration))));
}

// An effect binding made while another thread releases and remakes the device's buffers is made
// whole, or refused with the effect's error: its own buffers' bindings are made in the scope that
// finds their buffers, never from a buffer found under an earlier look.
TEST(EffectBinding, ConcurrentReleasesLeaveABindingMadeOrRefused) {
    Hosted hosted(boundEffect());
    ASSERT_EQ(hosted.status, status::OK);
    LogCapture log;
    std::atomic<bool> stop{false};
    std::thread releases([&] {
        while (!stop.load()) {
            hosted.host.getUniformBufferStorage().deleteManagedObjects();
            hosted.host.getUniformBufferStorage().createManagedObjects();
        }
    });
    for (int i = 0; i < 5000; ++i) {
        if (const std::unique_ptr<EffectBinding> binding = hosted.effect.createEffectBinding()) {
            EXPECT_NE(binding->uniformBufferBindingPtrs[1], nullptr);
        }
    }
    stop = true;
    releases.join();
    for (const std::string& line : log.lines())
        EXPECT_NE(line.find("has an own uniform buffer the device has not made"), std::string::npos) << line;
}

TEST(EffectBinding, SpecialBuffersStayOwnWhateverTheirSharedFlag) {
    EffectImageWriter w = boundEffect();
    w.uniformBuffers[0].flags = 1;
    w.uniformBuffers[1].flags = 1;
    Hosted hosted(w);
    ASSERT_EQ(hosted.status, status::OK);
    const std::unique_ptr<EffectBinding> binding = hosted.effect.createEffectBinding();
    ASSERT_TRUE(binding);
    EXPECT_EQ(binding->totalNumBytesShaderParamStorage, 80u);
    EXPECT_EQ(binding->shaderParamBuffers[0].getDataSize(), 16u);
    EXPECT_EQ(binding->uniformBufferBindingPtrs[1], &binding->uniformBufferBindings[1]);
}

// An effect that cannot be bound gives no binding, with an ERROR, and a binding set up over it is
// never drawn. One refused by its own file stays so; one whose own uniform buffer the device has
// not made (gone, or refusing it without a loss) is set up whole by a later binding once the
// device makes the buffer, which the binding asks for again.
TEST(EffectBinding, EffectsThatCannotBeBoundGiveNoBinding) {
    struct Case {
        const char* name;
        std::function<void(EffectImageWriter&)> change;
        const char* line;
        std::function<void(FakeRenderContext&)> device = [](FakeRenderContext&) {};
        int32_t loaded = status::OK;
        bool boundOnceTheDeviceMakesBuffers = false;
    };
    const Case cases[] = {
        {"no technique", [](EffectImageWriter& w) { w.techniques.clear(); }, "has no technique (buffer 0)"},
        {"empty own buffer",
         [](EffectImageWriter& w) {
             w.uniformBuffers.push_back({0, "Empty", -1, {}, ""});
         },
         "has an own uniform buffer without bytes (buffer 3)"},
        {"a file whose load was refused after its techniques",
         [](EffectImageWriter& w) { w.uniformBuffers[1].variables[0].name = "sel"; },
         "was refused loading its file (buffer 0)", [](FakeRenderContext&) {}, status::INVALID_DATA},
        {"loaded while the device was gone", [](EffectImageWriter&) {},
         "has an own uniform buffer the device has not made (buffer 1)",
         [](FakeRenderContext& device) { device.deviceUsable = false; }, status::OK, true},
        {"its buffer refused by the usable device", [](EffectImageWriter&) {},
         "has an own uniform buffer the device has not made (buffer 1)",
         [](FakeRenderContext& device) { device.refuseBuffersWithoutALoss = true; }, status::OK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectImageWriter w = boundEffect();
        c.change(w);
        FakeRenderContext renderContext;
        c.device(renderContext);
        TestHost host{renderContext};
        const std::string bytes = w.bytes();
        Effect effect{nullptr, "bound"};
        ASSERT_EQ(effect.init(&host, bytes.data(), bytes.size()), c.loaded);
        {
            LogCapture log;
            EXPECT_EQ(effect.createEffectBinding(), nullptr);
            EXPECT_EQ(log.lines(),
                      std::vector<std::string>{std::string("ERROR: [Other] Xjfx::Effect::setupEffectBinding(): "
                                                           "the effect ") +
                                               c.line + "; it cannot be bound\n"});
        }
        EffectBinding binding(effect);
        EXPECT_FALSE(binding.init());
        EXPECT_NE(binding.setUp(), BindingSetUp::WHOLE);
        renderContext.deviceUsable = true;
        renderContext.refuseBuffersWithoutALoss = false;
        const std::unique_ptr<EffectBinding> later = effect.createEffectBinding();
        EXPECT_EQ(later != nullptr, c.boundOnceTheDeviceMakesBuffers);
        if (later) {
            EXPECT_EQ(later->setUp(), BindingSetUp::WHOLE);
        }
    }
}

TEST(EffectBindingDeathTest, MisuseIsFatal) {
    Hosted hosted(boundEffect());
    ASSERT_EQ(hosted.status, status::OK);
    const std::unique_ptr<EffectBinding> binding = hosted.effect.createEffectBinding();
    ASSERT_TRUE(binding);
    EXPECT_DEATH(
        {
            logToStandardError();
            binding->beginPass(2);
        },
        literalPattern("ASSERTION FAILED: pass < curTech_->passes.size()"));
    EXPECT_DEATH(
        {
            logToStandardError();
            binding->init();
        },
        literalPattern("ASSERTION FAILED: !curTech_"));
    Hosted another(boundEffect());
    EffectBinding foreign(another.effect);
    EXPECT_DEATH(
        {
            logToStandardError();
            hosted.effect.setupEffectBinding(foreign);
        },
        literalPattern("ASSERTION FAILED: &binding.effect_ == this"));
}

// --- Parameter access --------------------------------------------------------------------------

TEST(EffectParameters, DescribeTheEffectItsTechniquesAndParameters) {
    Hosted hosted(parameterEffect());
    ASSERT_EQ(hosted.status, status::OK);
    const Effect& effect = hosted.effect;

    EffectDesc desc;
    EXPECT_EQ(effect.getDesc(&desc), status::OK);
    EXPECT_STREQ(desc.creator, "XjFx compiler.");
    // Eight variables, two buffer parameters and two views.
    EXPECT_EQ(desc.parameters, 12u);
    EXPECT_EQ(desc.techniques, 1u);
    EXPECT_EQ(desc.shaders, 0u);

    EffectTechniqueDesc technique;
    EXPECT_EQ(effect.getTechniqueDesc(effect.getTechnique(0), &technique), status::OK);
    EXPECT_STREQ(technique.name, "Main");
    EXPECT_EQ(technique.passes, 2u);
    EXPECT_EQ(technique.annotations, 7u);

    struct Expected {
        const char* name;
        uint32_t classCode, typeCode, rows, columns, elements, annotations, structMembers, bytes;
    };
    const Expected parameters[] = {
        {"scale", 0, 4, 1, 1, 1, 2, 0, 4},    {"tint", 1, 4, 1, 4, 1, 0, 0, 16},  {"colors", 1, 4, 1, 4, 3, 0, 0, 48},
        {"weights", 0, 4, 1, 1, 4, 0, 0, 16}, {"pair", 5, 12, 1, 1, 1, 0, 2, 8},  {"dir", 1, 4, 1, 3, 1, 0, 0, 12},
        {"diffuse", 0, 6, 1, 1, 1, 7, 0, 0},  {"output", 0, 7, 1, 1, 1, 0, 0, 0}, {"Mat", 4, 12, 1, 1, 1, 0, 0, 8},
    };
    for (const Expected& e : parameters) {
        EffectParameterDesc p;
        p.annotations_ = 99;
        ASSERT_EQ(effect.getParameterDesc(effect.getParameterByName(e.name), &p), status::OK) << e.name;
        EXPECT_STREQ(p.name_, e.name);
        EXPECT_EQ(p.class_, e.classCode) << e.name;
        EXPECT_EQ(p.type_, e.typeCode) << e.name;
        EXPECT_EQ(p.rows_, e.rows) << e.name;
        EXPECT_EQ(p.columns_, e.columns) << e.name;
        EXPECT_EQ(p.elements_, e.elements) << e.name;
        EXPECT_EQ(p.annotations_, e.annotations) << e.name;
        EXPECT_EQ(p.structMembers_, e.structMembers) << e.name;
        EXPECT_EQ(p.bytes_, e.bytes) << e.name;
        EXPECT_EQ(p.flags_, 0u);
        EXPECT_EQ(p.offset_, -1) << e.name;
    }
    EffectParameterDesc tint;
    effect.getParameterDesc(effect.getParameterByName("tint"), &tint);
    EXPECT_STREQ(tint.semantic_, "TINT");

    // A struct member reports its offset inside the struct.
    EffectParameterDesc member;
    ASSERT_EQ(effect.getParameterDesc(effect.getParameter(effect.getParameterByName("pair"), 1), &member), status::OK);
    EXPECT_STREQ(member.name_, "b");
    EXPECT_EQ(member.offset_, 4);
    EXPECT_EQ(member.bytes_, 4u);

    // Annotations by their value type; "annotations_" is left as it was.
    struct Annotated {
        const char* name;
        uint32_t classCode, typeCode, columns, bytes;
    };
    const Annotated annotations[] = {{"count", 0, 2, 1, 4}, {"limit", 0, 3, 1, 4}, {"gain", 0, 4, 1, 4},
                                     {"on", 0, 1, 1, 4},    {"label", 4, 5, 1, 3}, {"axis", 1, 4, 4, 16},
                                     {"none", 4, 12, 1, 0}};
    for (const Annotated& a : annotations) {
        EffectParameterDesc p;
        p.annotations_ = 99;
        ASSERT_EQ(effect.getParameterDesc(effect.getAnnotationByName(effect.getTechnique(0), a.name), &p), status::OK)
            << a.name;
        EXPECT_STREQ(p.name_, a.name);
        EXPECT_EQ(p.semantic_, nullptr);
        EXPECT_EQ(p.class_, a.classCode) << a.name;
        EXPECT_EQ(p.type_, a.typeCode) << a.name;
        EXPECT_EQ(p.columns_, a.columns) << a.name;
        EXPECT_EQ(p.bytes_, a.bytes) << a.name;
        EXPECT_EQ(p.rows_, 1u);
        EXPECT_EQ(p.elements_, 1u);
        EXPECT_EQ(p.annotations_, 99u);
        EXPECT_EQ(p.offset_, -1);
    }

    EffectParameterDesc untouched;
    untouched.bytes_ = 5;
    EXPECT_EQ(effect.getParameterDesc(effect.getTechnique(0), &untouched), status::INVALID_ARG);
    EXPECT_EQ(untouched.bytes_, 5u);
}

TEST(EffectParameters, AnnotationsByPositionAndName) {
    Hosted hosted(parameterEffect());
    ASSERT_EQ(hosted.status, status::OK);
    const Effect& effect = hosted.effect;
    const EffectHandle technique = effect.getTechnique(0);
    EXPECT_EQ(effect.getAnnotation(technique, 0), EffectHandle(HandleType::Annotation, 0));
    EXPECT_EQ(effect.getAnnotation(technique, 6), EffectHandle(HandleType::Annotation, 6));
    EXPECT_TRUE(effect.getAnnotation(technique, 7).isNull());
    EXPECT_EQ(effect.getAnnotationByName(technique, "gain"), EffectHandle(HandleType::Annotation, 2));
    EXPECT_TRUE(effect.getAnnotationByName(technique, "UIName").isNull());
    // A parameter's own list, a view's list, and parameters without a list.
    const EffectHandle scale = effect.getParameterByName("scale");
    EXPECT_EQ(effect.getAnnotation(scale, 0), EffectHandle(HandleType::Annotation, 7));
    EXPECT_EQ(effect.getAnnotationByName(scale, "UIName"), EffectHandle(HandleType::Annotation, 7));
    EXPECT_EQ(effect.getAnnotationByName(effect.getParameterByName("diffuse"), "label"),
              EffectHandle(HandleType::Annotation, 4));
    EXPECT_TRUE(effect.getAnnotation(effect.getParameterByName("tint"), 0).isNull());
    // Struct members and annotations carry no annotations.
    EXPECT_TRUE(effect.getAnnotation(effect.getParameter(effect.getParameterByName("pair"), 0), 0).isNull());
    EXPECT_TRUE(effect.getAnnotationByName(effect.getAnnotation(technique, 0), "count").isNull());

    const char* text = nullptr;
    EXPECT_EQ(effect.getString(effect.getAnnotation(scale, 0), text), status::OK);
    EXPECT_STREQ(text, "Scale");
    // A value type outside the format's list describes as type 0 and answers no typed read.
    const EffectHandle odd = effect.getAnnotation(scale, 1);
    EffectParameterDesc desc;
    ASSERT_EQ(effect.getParameterDesc(odd, &desc), status::OK);
    EXPECT_EQ(desc.class_, 4u);
    EXPECT_EQ(desc.type_, 12u);
    EXPECT_EQ(desc.bytes_, 0u);
    std::array<float, 16> matrix{};
    EXPECT_EQ(effect.getMatrix(odd, matrix), status::INVALID_ARG);
    EXPECT_EQ(matrix, (std::array<float, 16>{}));
}

// Each typed getter against an annotation of each value type: only its own type answers; any
// other leaves the output as it was.
TEST(EffectParameters, TypedGettersAnswerTheirAnnotationTypeOnly) {
    Hosted hosted(parameterEffect());
    ASSERT_EQ(hosted.status, status::OK);
    const Effect& effect = hosted.effect;
    const EffectHandle technique = effect.getTechnique(0);

    // Each getter writes its output, as bytes, into `out` (which holds a sentinel before).
    using Getter = std::function<int32_t(EffectHandle, std::string&)>;
    constexpr uint32_t NONE = 99;
    const auto as = [](auto value, std::string& out) {
        std::memcpy(out.data(), &value, std::min(out.size(), sizeof(value)));
    };
    struct Row {
        const char* getter;
        uint32_t answersType; // NONE: no annotation type
        Getter get;
    };
    const Row rows[] = {
        {"getBool(u32)", 4,
         [&](EffectHandle h, std::string& out) {
             uint32_t v = 0xEEEEEEEE;
             const int32_t r = effect.getBool(h, v);
             as(v, out);
             return r;
         }},
        {"getInt", 1,
         [&](EffectHandle h, std::string& out) {
             int32_t v = -2;
             const int32_t r = effect.getInt(h, v);
             as(v, out);
             return r;
         }},
        {"getUInt", 2,
         [&](EffectHandle h, std::string& out) {
             uint32_t v = 0xEEEEEEEE;
             const int32_t r = effect.getUInt(h, v);
             as(v, out);
             return r;
         }},
        {"getFloat", 3,
         [&](EffectHandle h, std::string& out) {
             float v = -2.0f;
             const int32_t r = effect.getFloat(h, v);
             as(v, out);
             return r;
         }},
        {"getVector", 6,
         [&](EffectHandle h, std::string& out) {
             std::array<float, 4> v{-2, -2, -2, -2};
             const int32_t r = effect.getVector(h, v);
             as(v, out);
             return r;
         }},
        {"getMatrix", NONE,
         [&](EffectHandle h, std::string& out) {
             std::array<float, 16> v{};
             v.fill(-2);
             const int32_t r = effect.getMatrix(h, v);
             as(v, out);
             return r;
         }},
        {"getString", 5,
         [&](EffectHandle h, std::string& out) {
             const char* v = "sentinel";
             const int32_t r = effect.getString(h, v);
             out = v;
             return r;
         }},
    };
    // Annotation positions 0..6 hold value types 1, 2, 3, 4, 5, 6 and 0.
    const uint32_t valueTypes[] = {1, 2, 3, 4, 5, 6, 0};
    const std::string answers[] = {u32s({7}), u32s({9}), f32s({1.5f}), u32s({1}), "abc", f32s({1, 2, 3, 4}), ""};
    for (const Row& row : rows) {
        std::string sentinel(64, '\0');
        // A technique is answered by no getter: the output keeps its starting value.
        EXPECT_EQ(row.get(technique, sentinel), status::INVALID_ARG) << row.getter;
        for (uint32_t position = 0; position < 7; ++position) {
            std::string out(64, '\0');
            const EffectHandle annotation = effect.getAnnotation(technique, position);
            const int32_t result = row.get(annotation, out);
            if (row.answersType == valueTypes[position]) {
                EXPECT_EQ(result, status::OK) << row.getter << " " << position;
                EXPECT_EQ(out.substr(0, answers[position].size()), answers[position]) << row.getter;
            } else {
                EXPECT_EQ(result, status::INVALID_ARG) << row.getter << " " << position;
                EXPECT_EQ(out, sentinel) << row.getter << " " << position;
            }
        }
    }
}

TEST(EffectParameters, ShaderParametersAnswerFromTheirDefaults) {
    Hosted hosted(parameterEffect());
    ASSERT_EQ(hosted.status, status::OK);
    const Effect& effect = hosted.effect;
    const EffectHandle scale = effect.getParameterByName("scale");
    float value = 0;
    EXPECT_EQ(effect.getFloat(scale, value), status::OK);
    EXPECT_EQ(value, 0.5f);
    std::array<float, 4> tint{};
    EXPECT_EQ(effect.getVector(effect.getParameterByName("tint"), tint), status::OK);
    EXPECT_EQ(tint, (std::array<float, 4>{1, 2, 3, 4}));
    EXPECT_EQ(effect.getDefaultShaderParameterValue(scale),
              effect.getUniformBufferDescs()[0].defaults.data()); // at offset 0 of "Mat"

    // A read longer than what is left of the buffer's defaults: the rest reads as zeros.
    std::array<float, 16> matrix{};
    matrix.fill(-1);
    EXPECT_EQ(effect.getMatrix(effect.getParameterByName("last"), matrix), status::OK);
    std::array<float, 16> expected{};
    expected[0] = 42;
    EXPECT_EQ(matrix, expected);

    const char* text = "kept";
    EXPECT_EQ(effect.getString(scale, text), status::INVALID_ARG);
    EXPECT_STREQ(text, "kept");

    // The bool form always writes: false for a kind it does not answer.
    bool flag = true;
    EXPECT_EQ(effect.getBool(effect.getParameterByName("diffuse"), flag), status::INVALID_ARG);
    EXPECT_FALSE(flag);
    EXPECT_EQ(effect.getBool(effect.getAnnotationByName(effect.getTechnique(0), "on"), flag), status::OK);
    EXPECT_TRUE(flag);
    EXPECT_EQ(effect.getBool(scale, flag), status::OK); // 0.5f is not 0
    EXPECT_TRUE(flag);
}

TEST(EffectParameters, GetValuePacksStridedArrays) {
    Hosted hosted(parameterEffect());
    ASSERT_EQ(hosted.status, status::OK);
    const Effect& effect = hosted.effect;
    const EffectHandle weights = effect.getParameterByName("weights");

    std::string out(20, '\x55');
    EXPECT_EQ(effect.getValue(weights, out.data(), 16), status::OK);
    EXPECT_EQ(out, f32s({10, 11, 12, 13}) + std::string(4, '\x55'));
    // Fewer bytes than the elements take: whole elements only.
    out.assign(20, '\x55');
    EXPECT_EQ(effect.getValue(weights, out.data(), 9), status::OK);
    EXPECT_EQ(out, f32s({10, 11}) + std::string(12, '\x55'));
    // Without a stride the bytes as they are, at most the parameter's.
    out.assign(20, '\x55');
    EXPECT_EQ(effect.getValue(effect.getParameterByName("tint"), out.data(), 20), status::OK);
    EXPECT_EQ(out, f32s({1, 2, 3, 4}) + std::string(4, '\x55'));
    out.assign(20, '\x55');
    EXPECT_EQ(effect.getValue(effect.getParameterByName("tint"), out.data(), 6), status::OK);
    EXPECT_EQ(out.substr(6), std::string(14, '\x55'));

    EXPECT_EQ(effect.getValue(effect.getParameterByName("diffuse"), out.data(), 4), status::INVALID_ARG);
    EXPECT_EQ(effect.getValue(effect.getTechnique(0), out.data(), 4), status::INVALID_ARG);
}

// A binding of the parameter effect (which has no selection buffer).
struct BoundParameters : Hosted {
    BoundParameters() : Hosted(parameterEffect()), binding(effect.createEffectBinding()) {}
    std::unique_ptr<EffectBinding> binding;
    ShaderParameterBuffer& mat() { return binding->shaderParamBuffers[0]; }
    std::string matBytes(uint32_t offset, uint32_t size) {
        return std::string(reinterpret_cast<const char*>(mat().getData()) + offset, size);
    }
};

TEST(EffectParameters, WritesGoIntoTheBindingsCopyAndAdvanceItsVersionOncePerChange) {
    BoundParameters bound;
    ASSERT_EQ(bound.status, status::OK);
    ASSERT_TRUE(bound.binding);
    const Effect& effect = bound.effect;
    EffectBinding& binding = *bound.binding;
    // An upload took the defaults.
    bound.mat().clearDirty();
    const uint32_t version = bound.mat().getVersion();

    const float two = 2.0f;
    const EffectHandle scale = effect.getParameterByName("scale");
    EXPECT_EQ(effect.setShaderParameter4B(binding, scale, UniformType::Float, &two), status::OK);
    EXPECT_EQ(bound.matBytes(0, 4), f32s({2}));
    EXPECT_EQ(bound.mat().getVersion(), version + 1);
    EXPECT_TRUE(bound.mat().isDirty());
    // The same value again, before and after an upload: no new version.
    EXPECT_EQ(effect.setShaderParameter4B(binding, scale, UniformType::Float, &two), status::OK);
    bound.mat().clearDirty();
    EXPECT_EQ(effect.setShaderParameter4B(binding, scale, UniformType::Float, &two), status::OK);
    EXPECT_EQ(bound.mat().getVersion(), version + 1);
    EXPECT_FALSE(bound.mat().isDirty());

    // 16 bytes into a 12-byte parameter write 12; the next parameter keeps its bytes.
    const std::string four = f32s({20, 21, 22, 23});
    EXPECT_EQ(effect.setShaderParameter16B(binding, effect.getParameterByName("dir"), UniformType::Float, four.data()),
              status::OK);
    EXPECT_EQ(bound.matBytes(160, 16), f32s({20, 21, 22, 42}));
    EXPECT_EQ(effect.setShaderParameter16B(binding, scale, UniformType::Float, four.data()), status::OK);
    EXPECT_EQ(bound.matBytes(0, 8), f32s({20, 0}));
    EXPECT_EQ(
        effect.setShaderParameter(binding, effect.getParameterByName("tint"), UniformType::Float, four.data(), 16),
        status::OK);
    EXPECT_EQ(bound.matBytes(16, 16), four);

    // Arrays: a strided array takes its elements apart; fewer bytes write fewer elements.
    const std::string three = f32s({30, 31, 32});
    EXPECT_EQ(effect.setShaderParameterArray(binding, effect.getParameterByName("weights"), three.data(), 12),
              status::OK);
    EXPECT_EQ(bound.matBytes(80, 64), f32s({30, 0, 0, 0, 31, 0, 0, 0, 32, 0, 0, 0, 13, 0, 0, 0}));
    const std::string colors(48, '\x09');
    EXPECT_EQ(effect.setShaderParameterArray(binding, effect.getParameterByName("colors"), UniformType::Float,
                                             colors.data(), 20),
              status::OK);
    EXPECT_EQ(bound.matBytes(32, 48), std::string(20, '\x09') + std::string(28, '\x01'));

    // Views go into the binding's tables by bind index.
    auto* srv = reinterpret_cast<ari::ShaderResourceView*>(0x1000);
    auto* uav = reinterpret_cast<ari::UnorderedAccessView*>(0x2000);
    effect.setSRV(binding, effect.getParameterByName("diffuse"), srv);
    effect.setUAV(binding, effect.getParameterByName("output"), uav);
    EXPECT_EQ(binding.srvs[0], srv);
    EXPECT_EQ(binding.uavs[0], uav);
    effect.setSRV(binding, effect.getParameterByName("diffuse"), nullptr);
    EXPECT_EQ(binding.srvs[0], nullptr);
}

TEST(EffectParameters, AParameterWhoseStridePassesItsCopyIsNotWritten) {
    BoundParameters bound;
    ASSERT_TRUE(bound.binding);
    const Effect& effect = bound.effect;
    const EffectHandle spread = effect.getParameterByName("spread");
    ASSERT_EQ(spread.getShaderParamSize(), 64);
    ASSERT_EQ(bound.binding->shaderParamBuffers[1].getDataSize(), 48u);
    const std::string values = f32s({1, 2});
    LogCapture log;
    EXPECT_EQ(effect.setShaderParameterArray(*bound.binding, spread, values.data(), 8), status::INVALID_ARG);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [Other] Xjfx::Effect: the parameter spread (bytes 0 to 64) "
                                                    "lies outside the binding's 48-byte copy of its uniform buffer; "
                                                    "nothing is written\n"});
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bound.binding->shaderParamBuffers[1].getData()), 8),
              std::string(8, '\0'));
}

TEST(EffectParametersDeathTest, WrongSizesAndKindsAreFatal) {
    BoundParameters bound;
    ASSERT_TRUE(bound.binding);
    const Effect& effect = bound.effect;
    EffectBinding& binding = *bound.binding;
    const std::string bytes(64, '\0');
    // A 20-byte parameter is more than the 16-byte write takes.
    EffectImageWriter w = parameterEffect();
    w.uniformBuffers[0].variables.push_back({0, "wide", {}, 0, 176, 5});
    w.uniformBuffers[0].defaults += std::string(32, '\0');
    Hosted wide(w);
    ASSERT_EQ(wide.status, status::OK);
    const std::unique_ptr<EffectBinding> wideBinding = wide.effect.createEffectBinding();
    ASSERT_TRUE(wideBinding);
    EXPECT_DEATH(
        {
            logToStandardError();
            wide.effect.setShaderParameter16B(*wideBinding, wide.effect.getParameterByName("wide"), UniformType::Float,
                                              bytes.data());
        },
        literalPattern("ASSERTION FAILED: size >= handle.getShaderParamSize()"));
    EXPECT_DEATH(
        {
            logToStandardError();
            effect.setShaderParameter4B(binding, effect.getParameterByName("tint"), UniformType::Float, bytes.data());
        },
        literalPattern("ASSERTION FAILED: size >= handle.getShaderParamSize()"));
    EXPECT_DEATH(
        {
            logToStandardError();
            effect.setShaderParameterArray(binding, effect.getParameterByName("tint"), bytes.data(), 20);
        },
        literalPattern("ASSERTION FAILED: size <= handle.getShaderParamSize()"));
    EXPECT_DEATH(
        {
            logToStandardError();
            effect.setShaderParameter(binding, effect.getParameterByName("tint"), UniformType::Int, bytes.data(), 16);
        },
        literalPattern("ASSERTION FAILED: var->desc->type->uType == srcType"));
    EXPECT_DEATH(
        {
            logToStandardError();
            effect.setSRV(binding, effect.getParameterByName("output"), nullptr);
        },
        literalPattern("ASSERTION FAILED: handle.getType() == HandleType::SRVParameter"));
    EXPECT_DEATH(
        {
            logToStandardError();
            (void)effect.getDefaultShaderParameterValue(effect.getParameterByName("diffuse"));
        },
        literalPattern("ASSERTION FAILED: handle.getType() == HandleType::ShaderParameter"));
    // A copy without storage (a shared buffer's entry of a binding) takes no value.
    ShaderParameterBuffer empty(0, true, {}, VERSION_RANGE);
    const auto& tint =
        *static_cast<const UBVariableDesc*>(effect.getParameterByHandle(effect.getParameterByName("tint"))->desc);
    EXPECT_DEATH(
        {
            logToStandardError();
            Effect::copyToShaderParamBuffer(empty, tint, bytes.data(), 16);
        },
        literalPattern("ASSERTION FAILED: shaderParamBuffer.getRawData()"));
}

} // namespace
