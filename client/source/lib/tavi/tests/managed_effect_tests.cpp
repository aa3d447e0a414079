#include "tavi/effects/managed_effect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "managed_effect_fixture.hpp"
#include "render_context_test_access.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/effect.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace managed_effect_tests {

namespace {

// A marker address written as a view: it owns nothing and is never dereferenced.
template <class View>
Tavi::HeldView<View> markerView(View* view) {
    return Tavi::HeldView<View>(std::shared_ptr<View>(std::shared_ptr<void>{}, view), nullptr);
}

using meshfold::testing::literalPattern;
using meshfold::testing::LogCapture;
using meshfold::testing::logToStandardError;
using Tavi::ManagedEffectPtr;

using TaviManagedEffect = ManagedEffectFixture;
using TaviManagedEffectDeathTest = ManagedEffectFixture;

std::vector<std::string> namesOf(const auto& handles) {
    std::vector<std::string> names;
    for (const auto& handle : handles)
        names.push_back(handle.getName());
    return names;
}

TEST_F(TaviManagedEffect, LoadsItsCompiledFileAndListsTechniquesAndParameters) {
    writeEffect(WATER, sample().bytes());
    LogCapture log;
    const ManagedEffectPtr effect = loaded(WATER);
    EXPECT_TRUE(log.lines().empty()) << log.text();
    EXPECT_TRUE(effect->hasCompiledEffect());

    EXPECT_EQ(namesOf(effect->techniques()), std::vector<std::string>{"Main"});
    EXPECT_EQ(namesOf(effect->parameters()),
              (std::vector<std::string>{"diffuse", "output", "scale", "tint", "colors", "weights", "pair", "dir",
                                        "last", "Mat", "spread", "Tail"}));
    for (const Tavi::EffectParameter& parameter : effect->parameters())
        EXPECT_TRUE(parameter.isValid()) << parameter.getName();

    Tavi::EffectTechnique* main = effect->getTechniqueByName("Main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main, &effect->techniques()[0]);
    EXPECT_EQ(main->getEffect(), effect.get());
    EXPECT_TRUE(main->isValid());
    // Exact, case-sensitive matches only.
    EXPECT_EQ(effect->getTechniqueByName("main"), nullptr);
    EXPECT_EQ(effect->getTechniqueByName("Mai"), nullptr);
    EXPECT_EQ(effect->getParameterByName("tint")->getSemantic(), "TINT");
    EXPECT_EQ(effect->getParameterByName("Tint"), nullptr);
    // Two parameters of one semantic: the first in the effect's order.
    EXPECT_EQ(effect->getParameterBySemantic("TINT"), effect->getParameterByName("tint"));
    EXPECT_EQ(effect->getParameterBySemantic("NONE"), nullptr);
    // A parameter without a semantic has the empty one.
    EXPECT_EQ(effect->getParameterBySemantic(""), effect->getParameterByName("diffuse"));
}

TEST_F(TaviManagedEffect, FilesThatCannotBeReadOrAreNoEffectsLeaveItEmpty) {
    const std::string unread = "ASSET: [Tavi] ManagedEffect: failed to read effect 'shaders/water.fx'\n";
    const std::string noSignature = "ASSET: [Tavi] ManagedEffect: 'shaders/water.fx' has incorrect XJFX signature\n";
    const struct {
        const char* name;
        const char* bytes; // null: no file
        std::size_t size;
        std::vector<std::string> lines;
    } cases[] = {
        {"missing", nullptr, 0, {unread}},
        {"empty", "", 0, {"ERROR: [ResMgr] WinFileSystem: No data in shaders/water.win.dx11.fxo\n", unread}},
        {"exactly the signature", "ARIE", 4, {noSignature}},
        {"shorter", "ARI", 3, {noSignature}},
        {"other magic", "ARIS and more bytes", 19, {noSignature}},
    };
    for (const auto& c : cases) {
        removeEffect(WATER);
        if (c.bytes != nullptr)
            writeEffect(WATER, std::string(c.bytes, c.size));
        LogCapture log;
        ManagedEffectPtr effect(Tavi::ManagedEffect::makeUnshared(idOf(WATER)));
        EXPECT_FALSE(effect->load()) << c.name;
        EXPECT_EQ(log.lines(), c.lines) << c.name;
        EXPECT_FALSE(effect->hasCompiledEffect()) << c.name;
        EXPECT_TRUE(effect->techniques().empty() && effect->parameters().empty()) << c.name;
    }
}

// A damaged file is an ERROR and a failed load, never the end of the process; a reload keeps the
// last good version with its handles and drawing contexts.
TEST_F(TaviManagedEffect, ADamagedFileKeepsTheLastGoodVersion) {
    const std::vector<std::string> errors = damagedLines();
    writeEffect(WATER, damaged());
    {
        LogCapture log;
        ManagedEffectPtr effect(Tavi::ManagedEffect::makeUnshared(idOf(WATER)));
        EXPECT_FALSE(effect->load());
        EXPECT_EQ(log.lines(), errors);
        EXPECT_FALSE(effect->hasCompiledEffect());
        EXPECT_TRUE(effect->techniques().empty());
    }

    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    const Xjfx::Effect* compiled = &effect->getInternalEffect();
    Tavi::ManagedEffectContext* context = effect->getContext(3);
    writeEffect(WATER, damaged());
    LogCapture log;
    EXPECT_FALSE(effect->reload());
    EXPECT_EQ(log.lines(), errors);
    EXPECT_EQ(&effect->getInternalEffect(), compiled);
    EXPECT_EQ(effect->getContext(3), context);
    EXPECT_TRUE(effect->hasCompiledEffect());
    EXPECT_TRUE(effect->getTechniqueByName("Main")->isValid());
    EXPECT_FALSE(effect->getInternalEffect().getTechniqueByName("Main").isNull());
}

TEST_F(TaviManagedEffect, AReloadOfAMissingFileKeepsTheLoadedEffect) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    Tavi::ManagedEffectContext* context = effect->getContext(0);
    removeEffect(WATER);
    LogCapture log;
    EXPECT_FALSE(effect->reload());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ASSET: [Tavi] ManagedEffect: failed to read effect 'shaders/water.fx'\n"});
    EXPECT_EQ(effect->getContext(0), context);
    EXPECT_TRUE(effect->getTechniqueByName("Main")->isValid());
    EXPECT_TRUE(effect->hasCompiledEffect());
}

TEST_F(TaviManagedEffect, ReleaseKeepsTheHandleObjectsAndReloadResolvesThemAgain) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    Tavi::EffectTechnique* main = effect->getTechniqueByName("Main");
    Tavi::EffectParameter* tint = effect->getParameterByName("tint");

    effect->release();
    EXPECT_FALSE(effect->hasCompiledEffect());
    EXPECT_TRUE(effect->getInternalEffect().getTechniqueByName("Main").isNull());
    EXPECT_EQ(effect->getTechniqueByName("Main"), main);
    EXPECT_EQ(effect->getParameterByName("tint"), tint);
    EXPECT_EQ(tint->getDesc().name_, tint->getName().c_str());

    EXPECT_TRUE(effect->reload());
    EXPECT_TRUE(effect->hasCompiledEffect());
    EXPECT_EQ(effect->getTechniqueByName("Main"), main);
    EXPECT_EQ(main->getHandle(), effect->getInternalEffect().getTechniqueByName("Main"));
    EXPECT_EQ(tint->getHandle(), effect->getInternalEffect().getParameterByName("tint"));
    EXPECT_EQ(effect->getContext(0)->currentTechnique(), main);
}

TEST_F(TaviManagedEffect, ATechniqueThatLeavesTheFileKeepsItsObjectWithANullHandle) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    Tavi::EffectTechnique* main = effect->getTechniqueByName("Main");

    writeEffect(WATER, renamedTechnique("Other"));
    ASSERT_TRUE(effect->reload());
    EXPECT_FALSE(main->isValid());
    EXPECT_EQ(main->getName(), "Main");
    // The handle objects and their tables are those of the first load.
    EXPECT_EQ(effect->getTechniqueByName("Main"), main);
    EXPECT_EQ(effect->getTechniqueByName("Other"), nullptr);
    EXPECT_FALSE(main->hasAnnotation("count"));
    EXPECT_FALSE(main->getAnnotation<int>("count").has_value());

    writeEffect(WATER, sample().bytes());
    ASSERT_TRUE(effect->reload());
    EXPECT_TRUE(main->isValid());
}

// While the device is unusable a refused file is accepted as an empty effect, which the effect
// manager reloads once the device is back; an effect first loaded so gets its handles then.
TEST_F(TaviManagedEffect, WithoutAUsableDeviceARefusedFileLeavesAnEmptyEffect) {
    // The started context's device, as one whose re-creation after a loss failed.
    const auto lose = [this] {
        spy_.script.deviceStatus = ari::OpStatus::FAIL;
        Tavi::RenderContextTestAccess::storeDeviceState(context_, Tavi::DeviceState::RECREATION_FAILED);
    };
    const auto recover = [this] {
        spy_.script.deviceStatus = ari::OpStatus::OK;
        Tavi::RenderContextTestAccess::storeDeviceState(context_, Tavi::DeviceState::NOT_CREATED);
    };
    writeEffect(WATER, damaged());
    lose();
    ManagedEffectPtr effect;
    manager_->get(effect, WATER);
    ASSERT_TRUE(effect);
    EXPECT_FALSE(effect->hasCompiledEffect());
    EXPECT_TRUE(effect->techniques().empty());

    recover();
    writeEffect(WATER, sample().bytes());
    (void)manager_->createManagedObjects();
    EXPECT_TRUE(effect->hasCompiledEffect());
    ASSERT_NE(effect->getTechniqueByName("Main"), nullptr);
    EXPECT_TRUE(effect->getTechniqueByName("Main")->isValid());

    // A loaded effect whose reload is refused while the device is lost is emptied.
    lose();
    writeEffect(WATER, damaged());
    EXPECT_TRUE(effect->reload());
    EXPECT_FALSE(effect->hasCompiledEffect());
    EXPECT_FALSE(effect->getTechniqueByName("Main")->isValid());
    recover();
}

// A required lookup of a name the compiled file lacks answers null with an ERROR; it never ends
// the process.
TEST_F(TaviManagedEffect, RequiredLookupsOfNamesTheFileLacksAnswerNullWithAnError) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    ASSERT_TRUE(effect->hasCompiledEffect());
    const struct {
        const char* name;
        const void* (*lookUp)(Tavi::ManagedEffect& effect);
        const char* line;
    } cases[] = {
        {"technique", [](Tavi::ManagedEffect& e) -> const void* { return e.getTechniqueByName("Nope", true); },
         "ERROR: [Tavi] ManagedEffect: shaders/water.fx has no technique Nope; nothing is drawn with it\n"},
        {"parameter", [](Tavi::ManagedEffect& e) -> const void* { return e.getParameterByName("nope", true); },
         "ERROR: [Tavi] ManagedEffect: shaders/water.fx has no parameter nope; nothing is drawn with it\n"},
        {"semantic", [](Tavi::ManagedEffect& e) -> const void* { return e.getParameterBySemantic("NOPE", true); },
         "ERROR: [Tavi] ManagedEffect: shaders/water.fx has no parameter with semantic NOPE; nothing is drawn with "
         "it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(c.lookUp(*effect), nullptr);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

TEST_F(TaviManagedEffect, DrawingContextsPerRenderCommandContext) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    Tavi::ManagedEffectContext* last = effect->getContext(11);
    EXPECT_EQ(effect->getContext(11), last);
    EXPECT_TRUE(last->isBound());
    EXPECT_NE(effect->getContext(0), last);
    // A render command context reaches the drawing context of its own index.
    const auto recorder = Tavi::rc().createRenderCommandContext(5, 4, 1024);
    EXPECT_EQ(recorder->getEffectContext(effect.get()), effect->getContext(5));

    Tavi::EffectTechnique* main = effect->getTechniqueByName("Main");
    EXPECT_EQ(last->currentTechnique(), main);
    EXPECT_FALSE(last->beginCalled());
    last->begin();
    EXPECT_EQ(last->numPasses(), 2u);
    last->beginPass(0);
    last->beginPass(1);
    EXPECT_EQ((*last->holdBinding(*recorder)).curPass_, &(*last->holdBinding(*recorder)).curTech_->passes[1]);

    // Values go into the binding's copy; a parameter no shader uses is skipped.
    last->set(effect->getParameterByName("tint"), std::array<float, 4>{9, 8, 7, 6});
    last->set(effect->getParameterByName("scale"), 2.5f);
    const std::vector<uint8_t> before((*last->holdBinding(*recorder)).shaderParamStorage.get(),
                                      (*last->holdBinding(*recorder)).shaderParamStorage.get() +
                                          (*last->holdBinding(*recorder)).totalNumBytesShaderParamStorage);
    last->set(effect->getParameterByName("last"), 1.0f);
    const auto held = last->holdBinding(*recorder);
    const Xjfx::ShaderParameterBuffer& mat = held->shaderParamBuffers[0];
    float tint[4] = {};
    float scale = 0;
    std::memcpy(tint, mat.getData() + 16, sizeof(tint));
    std::memcpy(&scale, mat.getData(), sizeof(scale));
    EXPECT_EQ(std::vector<float>(tint, tint + 4), (std::vector<float>{9, 8, 7, 6}));
    EXPECT_EQ(scale, 2.5f);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), (*last->holdBinding(*recorder)).shaderParamStorage.get()));

    auto* view = reinterpret_cast<ari::ShaderResourceView*>(&scale);
    last->set(effect->getParameterByName("diffuse"), markerView(view));
    EXPECT_EQ((*last->holdBinding(*recorder)).srvs[0], view);
    std::vector<std::shared_ptr<const void>> kept;
    last->end([&kept](std::shared_ptr<const void> owner) { kept.push_back(std::move(owner)); });
    EXPECT_FALSE(last->beginCalled());
    EXPECT_EQ((*last->holdBinding(*recorder)).srvs[0], nullptr);
}

// A technique begun step-wise belongs to the binding it was begun on: a walk between its steps
// drops that binding, and the later steps do nothing, also when the context was asked for (and
// bound again) in between. The technique the user selected stays selected across the rebinding,
// and the next `begin` starts it on the new binding.
TEST_F(TaviManagedEffect, StepsOfATechniqueBegunBeforeAWalkDoNothingAfterTheContextIsBoundAgain) {
    meshfold::testing::EffectImageWriter image = sample();
    image.techniques.push_back({"Second", -1, {meshfold::testing::EffectPass{"q0"}}});
    writeEffect(WATER, image.bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    Tavi::EffectTechnique* second = effect->getTechniqueByName("Second", true);
    const struct {
        const char* name;
        bool (*walk)(Tavi::ManagedEffect&);
    } walks[] = {
        {"release and reload", [](Tavi::ManagedEffect& e) { return (e.release(), e.reload()); }},
        {"reload", [](Tavi::ManagedEffect& e) { return e.reload(); }},
    };
    const auto recorder = Tavi::rc().createRenderCommandContext(0, 4, 1024);
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        Tavi::ManagedEffectContext* context = effect->getContext(0);
        context->currentTechnique(second);
        ASSERT_TRUE(context->begin());
        ASSERT_TRUE(walk.walk(*effect));
        ASSERT_EQ(effect->getContext(0), context);
        EXPECT_TRUE(context->isBound());
        EXPECT_EQ(context->currentTechnique(), second);
        EXPECT_FALSE(context->beginCalled());
        const auto* untouched = (*context->holdBinding(*recorder)).curPass_;
        context->beginPass(0);
        EXPECT_EQ((*context->holdBinding(*recorder)).curPass_, untouched);
        context->end([](std::shared_ptr<const void>) {});

        ASSERT_TRUE(context->begin());
        EXPECT_EQ(context->numPasses(), 1u);
        context->beginPass(0);
        EXPECT_EQ((*context->holdBinding(*recorder)).curPass_, &(*context->holdBinding(*recorder)).curTech_->passes[0]);
        context->end([](std::shared_ptr<const void>) {});
    }
}

// The renderer writes values into "Screen" and the camera constants: a file whose view or
// unordered view takes one of them as a view is refused at load (its bytes would be bound as a
// view pointer at the first draw); a view semantic the renderer does not write is accepted.
TEST_F(TaviManagedEffect, AViewOfAValueConstantIsRefusedAtLoad) {
    const struct {
        const char* what;
        bool unordered;
        const char* semantic;
        bool loads;
    } cases[] = {
        {"a view of Screen", false, "Screen", false},
        {"an unordered view of ViewProjection", true, "ViewProjection", false},
        {"a view of Time", false, "Time", false},
        {"a view of DepthTexture", false, "DepthTexture", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        meshfold::testing::EffectImageWriter w = sample();
        (c.unordered ? w.unorderedAccessViews : w.shaderResourceViews)[0].semantic = c.semantic;
        writeEffect(WATER, w.bytes());
        LogCapture log(ZQ::LogLevel::ERROR, "%v");
        const ManagedEffectPtr effect(Tavi::ManagedEffect::makeUnshared(idOf(WATER)));
        EXPECT_EQ(effect->load(), c.loads);
        EXPECT_EQ(effect->hasCompiledEffect(), c.loads);
        EXPECT_EQ(log.lines().size(), c.loads ? 0u : 2u) << log.text();
    }
}

// The effect runtime takes up to 65,536 techniques, the handle objects number them in 16 bits: a
// file with one more than those numbers is refused with an ERROR, not ended on.
TEST_F(TaviManagedEffect, MoreTechniquesThanHandlesNumberAreRefused) {
    for (const std::size_t count : {std::size_t{65535}, std::size_t{65536}}) {
        SCOPED_TRACE(count);
        meshfold::testing::EffectImageWriter w = sample();
        w.techniques.resize(count, w.techniques.front());
        writeEffect(WATER, w.bytes());
        LogCapture log(ZQ::LogLevel::ERROR, "%v");
        const ManagedEffectPtr effect(Tavi::ManagedEffect::makeUnshared(idOf(WATER)));
        const bool loads = count <= 65535;
        EXPECT_EQ(effect->load(), loads);
        EXPECT_EQ(effect->techniques().size(), loads ? count : 0u);
        EXPECT_EQ(log.lines().size(), loads ? 0u : 1u) << log.text();
    }
}

// Every write of the context meets the parameter as loaded in one check: a parameter of another
// kind, size or array layout than the overload writes is left unset, with one ERROR per parameter,
// instead of ending the process in the effect runtime.
TEST_F(TaviManagedEffect, WritesOfAnotherKindOrSizeLeaveTheParameterUnset) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    Tavi::ManagedEffectContext& context = *effect->getContext(3);
    ASSERT_TRUE(context.isBound());
    const auto recorder = Tavi::rc().createRenderCommandContext(3, 4, 1024);
    float marker = 0;
    auto* srv = reinterpret_cast<ari::ShaderResourceView*>(&marker);
    auto* uav = reinterpret_cast<ari::UnorderedAccessView*>(&marker);
    const std::array<float, 8> bytes{77, 77, 77, 77, 77, 77, 77, 77};
    using Write = std::function<void(Tavi::ManagedEffectContext&, const Tavi::EffectParameter*)>;
    const std::vector<std::pair<const char*, Write>> writes = {
        {"bool", [](auto& c, auto* p) { c.set(p, true); }},
        {"int", [](auto& c, auto* p) { c.set(p, int32_t{77}); }},
        {"uint", [](auto& c, auto* p) { c.set(p, uint32_t{77}); }},
        {"float", [](auto& c, auto* p) { c.set(p, 77.0f); }},
        {"float4",
         [](auto& c, auto* p) {
             c.set(p, std::array<float, 4>{77, 77, 77, 77});
         }},
        {"matrix", [](auto& c, auto* p) { c.set(p, std::array<float, 16>{77}); }},
        {"8 bytes", [&bytes](auto& c, auto* p) { c.set(p, bytes.data(), 8); }},
        {"32 bytes", [&bytes](auto& c, auto* p) { c.set(p, bytes.data(), 32); }},
        {"view", [srv](auto& c, auto* p) { c.set(p, markerView(srv)); }},
        {"unordered view", [uav](auto& c, auto* p) { c.set(p, markerView(uav)); }},
    };
    // Which writes each parameter takes: "scale" float, "tint" float4, "colors" float4[3],
    // "weights" float[4] padded to 16 bytes each (written only as bytes, at most its 64-byte slot),
    // "diffuse" and "output" views.
    const std::vector<std::pair<const char*, std::vector<const char*>>> takes = {
        {"scale", {"bool", "int", "uint", "float", "float4"}},
        {"tint", {"float4", "8 bytes"}},
        {"colors", {"8 bytes", "32 bytes"}},
        {"weights", {"8 bytes", "32 bytes", "matrix"}},
        {"diffuse", {"view"}},
        {"output", {"unordered view"}},
    };
    LogCapture log(ZQ::LogLevel::ERROR, "%v");
    for (const auto& [name, accepted] : takes) {
        const Tavi::EffectParameter* parameter = effect->getParameterByName(name, true);
        for (const auto& [what, write] : writes) {
            const std::vector<uint8_t> before((*context.holdBinding(*recorder)).shaderParamStorage.get(),
                                              (*context.holdBinding(*recorder)).shaderParamStorage.get() +
                                                  (*context.holdBinding(*recorder)).totalNumBytesShaderParamStorage);
            const std::vector<ari::ShaderResourceView*> srvs = (*context.holdBinding(*recorder)).srvs;
            const std::vector<ari::UnorderedAccessView*> uavs = (*context.holdBinding(*recorder)).uavs;
            write(context, parameter);
            const bool changed =
                !std::equal(before.begin(), before.end(), (*context.holdBinding(*recorder)).shaderParamStorage.get()) ||
                srvs != (*context.holdBinding(*recorder)).srvs || uavs != (*context.holdBinding(*recorder)).uavs;
            const bool expected = std::find_if(accepted.begin(), accepted.end(), [what = what](const char* a) {
                                      return std::string(a) == what;
                                  }) != accepted.end();
            EXPECT_EQ(changed, expected) << name << " written as " << what;
            std::fill((*context.holdBinding(*recorder)).srvs.begin(), (*context.holdBinding(*recorder)).srvs.end(),
                      nullptr);
            std::fill((*context.holdBinding(*recorder)).uavs.begin(), (*context.holdBinding(*recorder)).uavs.end(),
                      nullptr);
            std::copy(before.begin(), before.end(), (*context.holdBinding(*recorder)).shaderParamStorage.get());
        }
        const std::string quoted = std::string("parameter '") + name + "'";
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&quoted](const std::string& line) { return line.find(quoted) != std::string::npos; }),
                  1)
            << name;
    }
}

// A drawing context made while the effect is released has no binding to write into: writes are
// skipped instead of reaching the effect runtime's tables that do not exist.
TEST_F(TaviManagedEffect, AContextOfAReleasedEffectTakesNoWrites) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    effect->release();
    Tavi::ManagedEffectContext* context = nullptr;
    {
        LogCapture log;
        context = effect->getContext(2);
        EXPECT_EQ(log.lines().size(), 1u) << log.text(); // the effect runtime's ERROR
    }
    EXPECT_FALSE(context->isBound());
    float scale = 0;
    context->set(effect->getParameterByName("tint"), std::array<float, 4>{9, 8, 7, 6});
    context->set(effect->getParameterByName("scale"), 2.5f);
    context->set(effect->getParameterByName("diffuse"), markerView(reinterpret_cast<ari::ShaderResourceView*>(&scale)));
    EXPECT_TRUE(context->holdBinding(*Tavi::rc().createRenderCommandContext(2, 4, 1024))->srvs.empty());

    ASSERT_TRUE(effect->reload());
    EXPECT_TRUE(effect->getContext(2)->isBound());
}

TEST_F(TaviManagedEffectDeathTest, Misuse) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    const ManagedEffectPtr other = loaded(WATER);
    const struct {
        const char* name;
        void (*misuse)(Tavi::ManagedEffect& effect, Tavi::ManagedEffect& other, StartedRenderContext& context);
        const char* text;
    } cases[] = {
        {"context index 12", [](auto& e, auto&, auto&) { e.getContext(12); },
         "ASSERTION FAILED: contextIndex < MAX_RENDER_COMMAND_CONTEXTS"},
        {"second load", [](auto& e, auto&, auto&) { e.load(); },
         "ASSERTION FAILED: no handle objects before the first load"},
        {"technique of another effect",
         [](auto& e, auto& o, auto&) { e.getContext(0)->currentTechnique(o.getTechniqueByName("Main")); },
         "ASSERTION FAILED: technique && technique->getEffect() == &effect_"},
        {"parameter of another effect",
         [](auto& e, auto& o, auto&) { e.getContext(0)->set(o.getParameterByName("scale"), 1.0f); },
         "ASSERTION FAILED: &effect_ == handle->getEffect()"},
        {"pass before begin", [](auto& e, auto&, auto&) { e.getContext(0)->beginPass(0); },
         "ASSERTION FAILED: beginCalled()"},
        {"pass past the technique",
         [](auto& e, auto&, auto&) {
             e.getContext(0)->begin();
             e.getContext(0)->beginPass(2);
         },
         "ASSERTION FAILED: pass < numPasses_"},
        {"render command context without an effect",
         [](auto&, auto&, auto&) { Tavi::rc().createRenderCommandContext(5, 4, 1024)->getEffectContext(nullptr); },
         "ASSERTION FAILED: effect"},
        {"end before begin", [](auto& e, auto&, auto&) { e.getContext(0)->end([](std::shared_ptr<const void>) {}); },
         "ASSERTION FAILED: beginCalled()"},
    };
    for (const auto& c : cases) {
        EXPECT_DEATH(
            {
                logToStandardError();
                c.misuse(*effect, *other, context_);
            },
            literalPattern(c.text))
            << c.name;
    }
}

} // namespace

} // namespace managed_effect_tests
