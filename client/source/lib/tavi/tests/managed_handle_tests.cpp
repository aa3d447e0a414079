#include "tavi/effects/managed_handle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "managed_effect_fixture.hpp"
#include "testing/fatal_text.hpp"
#include "xjfx/effect.hpp"
#include "xjfx/status.hpp"

namespace {

using meshfold::testing::literalPattern;
using meshfold::testing::logToStandardError;
using Tavi::ManagedEffectPtr;

using TaviEffectHandles = ManagedEffectFixture;
using TaviEffectHandlesDeathTest = ManagedEffectFixture;
using TaviEffectHandleThreads = ManagedEffectFixture;

TEST_F(TaviEffectHandles, AParameterNoShaderUsesHasAValidHandleButNoBindingHandle) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    const Tavi::EffectParameter* last = effect->getParameterByName("last");
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(last->isValid());
    EXPECT_EQ(last->getHandle().getResourceBindIndex(), 255);
    EXPECT_EQ(last->getBindingHandle(), Tavi::INVALID_HANDLE);

    const Tavi::EffectParameter* scale = effect->getParameterByName("scale");
    EXPECT_EQ(scale->getBindingHandle(), scale->getHandle());
    EXPECT_FALSE(scale->getBindingHandle().isNull());
}

// Copies own their strings: a vector that grows moves its parameters by copy, and every copy's
// description must name its own strings, which outlive the original and the compiled effect.
TEST_F(TaviEffectHandles, CopiedParametersDescribeThemselvesWithTheirOwnStrings) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    std::vector<Tavi::EffectParameter> copies;
    for (const Tavi::EffectParameter& parameter : effect->parameters())
        copies.push_back(parameter); // grows several times
    effect->release();
    ASSERT_EQ(copies.size(), effect->parameters().size());
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const Tavi::EffectParameter& copy = copies[i];
        EXPECT_EQ(copy.getDesc().name_, copy.getName().c_str());
        EXPECT_EQ(copy.getDesc().semantic_, copy.getSemantic().c_str());
        EXPECT_NE(copy.getDesc().name_, effect->parameters()[i].getDesc().name_);
        EXPECT_STREQ(copy.getDesc().name_, effect->parameters()[i].getName().c_str());
    }
    const Tavi::EffectParameter& tint = copies[effect->getParameterByName("tint") - &effect->parameters()[0]];
    EXPECT_STREQ(tint.getDesc().semantic_, "TINT");

    Tavi::EffectParameter assigned(*effect);
    EXPECT_STREQ(assigned.getDesc().name_, "");
    assigned = tint;
    EXPECT_EQ(assigned.getDesc().name_, assigned.getName().c_str());
    EXPECT_EQ(assigned.getName(), "tint");
}

// A handle object made outside the effect (a copy of one of the effect's own, one assigned, a
// struct member's, one made from the effect) holds the effect: it outlives the last pointer to it
// for as long as the handle lives, and goes with the handle. The effect's own handle objects hold
// no count of it.
TEST_F(TaviEffectHandles, AHandleMadeOutsideTheEffectHoldsItUntilItGoes) {
    writeEffect(WATER, sample().bytes());
    using Make = std::function<std::unique_ptr<Tavi::EffectHandle>(Tavi::ManagedEffect&)>;
    const struct {
        const char* name;
        Make make;
    } ways[] = {
        {"a copy of a technique",
         [](Tavi::ManagedEffect& effect) {
             return std::make_unique<Tavi::EffectTechnique>(*effect.getTechniqueByName("Main"));
         }},
        {"a copy of a parameter",
         [](Tavi::ManagedEffect& effect) {
             return std::make_unique<Tavi::EffectParameter>(*effect.getParameterByName("tint"));
         }},
        {"a parameter assigned",
         [](Tavi::ManagedEffect& effect) {
             auto assigned = std::make_unique<Tavi::EffectParameter>(*effect.getParameterByName("scale"));
             *assigned = *effect.getParameterByName("tint");
             return assigned;
         }},
        {"a struct member",
         [](Tavi::ManagedEffect& effect) {
             return std::make_unique<Tavi::EffectParameter>(effect.getParameterByName("pair")->getStructMember(1));
         }},
        {"one made from the effect",
         [](Tavi::ManagedEffect& effect) { return std::make_unique<Tavi::EffectParameter>(effect); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ManagedEffectPtr effect = loaded(WATER);
        const int32_t held = effect->refCount();
        std::unique_ptr<Tavi::EffectHandle> handle = way.make(*effect);
        EXPECT_EQ(effect->refCount(), held + 1);
        const std::string name = handle->getName();
        effect = nullptr;
        // Still whole: read through the handle only.
        EXPECT_EQ(handle->getEffect()->resourceId(), idOf(WATER));
        EXPECT_EQ(handle->getEffect()->refCount(), held);
        EXPECT_TRUE(handle->getEffect()->hasCompiledEffect());
        EXPECT_EQ(handle->getName(), name);
        handle.reset(); // the effect goes with it (a leak would be reported at exit)
    }
}

TEST_F(TaviEffectHandles, AnnotationsAreReadAsTypedOptionals) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    const Tavi::EffectTechnique& main = *effect->getTechniqueByName("Main");

    EXPECT_EQ(main.getAnnotation<int>("count"), 7);
    EXPECT_EQ(main.getAnnotation<unsigned int>("limit"), 9u);
    EXPECT_EQ(main.getAnnotation<float>("gain"), 1.5f);
    EXPECT_EQ(main.getAnnotation<bool>("on"), true);
    ASSERT_TRUE(main.getAnnotation<const char*>("label").has_value());
    EXPECT_STREQ(*main.getAnnotation<const char*>("label"), "abc");
    EXPECT_EQ((main.getAnnotation<std::array<float, 4>>("axis")), (std::array<float, 4>{1, 2, 3, 4}));
    // Missing, of another value type, or of a value type outside the format's list: nothing.
    EXPECT_FALSE(main.getAnnotation<int>("missing").has_value());
    EXPECT_FALSE(main.getAnnotation<float>("count").has_value());
    EXPECT_FALSE(main.getAnnotation<int>("none").has_value());
    EXPECT_FALSE((main.getAnnotation<std::array<float, 16>>("axis").has_value()));
    EXPECT_EQ(effect->getParameterByName("scale")->getAnnotation<const char*>("UIName").value_or(""),
              std::string("Scale"));

    EXPECT_TRUE(main.hasAnnotation("count"));
    EXPECT_FALSE(main.hasAnnotation("missing"));
    EXPECT_FALSE(main.hasAnnotation(nullptr));
    EXPECT_FALSE(effect->getParameterByName("tint")->hasAnnotation("count"));
}

TEST_F(TaviEffectHandles, DefaultValuesAndStructMembers) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    std::array<float, 4> tint{};
    EXPECT_TRUE(effect->getParameterByName("tint")->getDefaultValue(tint.data(), sizeof(tint)));
    EXPECT_EQ(tint, (std::array<float, 4>{1, 2, 3, 4}));
    // Views have no default value.
    EXPECT_FALSE(effect->getParameterByName("diffuse")->getDefaultValue(tint.data(), sizeof(tint)));

    const Tavi::EffectParameter& pair = *effect->getParameterByName("pair");
    EXPECT_EQ(pair.getDesc().class_, static_cast<uint32_t>(Xjfx::EffectParameterClass::STRUCT));
    ASSERT_EQ(pair.getDesc().structMembers_, 2u);
    const Tavi::EffectParameter b = pair.getStructMember(1);
    EXPECT_TRUE(b.isValid());
    EXPECT_EQ(b.getName(), "b");
    EXPECT_EQ(b.getDesc().name_, b.getName().c_str());
    EXPECT_EQ(b.getEffect(), effect.get());
    // Members are written through their struct.
    EXPECT_EQ(b.getBindingHandle(), Tavi::INVALID_HANDLE);
}

// A struct member whose type is a struct again describes itself as a struct, but the runtime
// hands out no handles for its members: asking for one gives an invalid parameter.
TEST_F(TaviEffectHandles, AMemberOfAStructMemberIsAnInvalidParameter) {
    meshfold::testing::EffectImageWriter w = sample();
    w.types.push_back({"Outer", 0, 5, 0, 0, 12, {{0, "x", {}, 0, 0}, {0, "inner", {}, 3, 4}}});
    w.uniformBuffers[0].variables[4].type = static_cast<uint32_t>(w.types.size() - 1); // "pair"
    writeEffect(WATER, w.bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    const Tavi::EffectParameter inner = effect->getParameterByName("pair")->getStructMember(1);
    ASSERT_TRUE(inner.isValid());
    EXPECT_EQ(inner.getName(), "inner");
    ASSERT_EQ(inner.getDesc().class_, static_cast<uint32_t>(Xjfx::EffectParameterClass::STRUCT));
    ASSERT_EQ(inner.getDesc().structMembers_, 2u);
    const Tavi::EffectParameter member = inner.getStructMember(0);
    EXPECT_FALSE(member.isValid());
    EXPECT_EQ(member.getName(), "");
}

TEST_F(TaviEffectHandles, ReloadFindsParametersByNameAndKeepsTheLastDescription) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    Tavi::EffectParameter* scale = effect->getParameterByName("scale");
    Tavi::EffectParameter* last = effect->getParameterByName("last");

    // A file without "scale": its handle becomes null, its name and description stay.
    meshfold::testing::EffectImageWriter w = sample();
    w.uniformBuffers[0].variables[0].name = "scale2";
    writeEffect(WATER, w.bytes());
    ASSERT_TRUE(effect->reload());
    EXPECT_FALSE(scale->isValid());
    EXPECT_EQ(scale->getBindingHandle(), Tavi::INVALID_HANDLE);
    EXPECT_EQ(scale->getName(), "scale");
    EXPECT_EQ(scale->getDesc().name_, scale->getName().c_str());
    EXPECT_EQ(scale->getDesc().bytes_, 4u);
    EXPECT_FALSE(scale->hasAnnotation("UIName"));
    EXPECT_TRUE(last->isValid());

    writeEffect(WATER, sample().bytes());
    ASSERT_TRUE(effect->reload());
    EXPECT_TRUE(scale->isValid());
    EXPECT_EQ(scale->getBindingHandle(), effect->getInternalEffect().getParameterByName("scale"));
}

// Handles whose validity the file decides (a member's annotation count, a name the next file lacks,
// a struct the next file has no more) reach no lookup of the runtime that would end the process:
// each entry point answers "none" for them, and a struct member answers the annotations its
// description counts.
TEST_F(TaviEffectHandles, HandlesTheLoadedEffectDoesNotOwnAnswerNone) {
    meshfold::testing::EffectImageWriter w = sample();
    w.types[3].members[1].annotationList = 1; // "b" of "Pair": "UIName" and one of no value type
    writeEffect(WATER, w.bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    const Xjfx::Effect& runtime = effect->getInternalEffect();
    Tavi::EffectParameter* pair = effect->getParameterByName("pair");
    Tavi::EffectParameter* scale = effect->getParameterByName("scale");
    const Tavi::EffectParameter b = pair->getStructMember(1);

    // Every annotation a description counts is one the runtime answers.
    ASSERT_EQ(b.getDesc().annotations_, 2u);
    for (uint32_t i = 0; i < b.getDesc().annotations_; ++i) {
        const Xjfx::EffectHandle annotation = runtime.getAnnotation(b.getHandle(), i);
        ASSERT_FALSE(annotation.isNull()) << i;
        Xjfx::EffectParameterDesc desc;
        EXPECT_EQ(runtime.getParameterDesc(annotation, &desc), Xjfx::status::OK) << i;
    }
    EXPECT_EQ(b.getAnnotation<const char*>("UIName").value_or(""), std::string("Scale"));

    // A file without "scale" and "pair", whose "Pair" has one member left.
    meshfold::testing::EffectImageWriter next = sample();
    next.uniformBuffers[0].variables[0].name = "scale2";
    next.uniformBuffers[0].variables[4].name = "pair2";
    next.types[3].members.pop_back();
    writeEffect(WATER, next.bytes());
    ASSERT_TRUE(effect->reload());

    float value = 0;
    const struct {
        const char* name;
        const Tavi::EffectParameter& parameter;
    } cases[] = {{"a parameter the file lacks", *scale},
                 {"a struct the file lacks", *pair},
                 {"a struct member kept from the last file", b}};
    for (const auto& c : cases) {
        EXPECT_FALSE(c.parameter.isValid()) << c.name;
        EXPECT_FALSE(c.parameter.getDefaultValue(&value, sizeof(value))) << c.name;
        EXPECT_FALSE(c.parameter.hasAnnotation("UIName")) << c.name;
        EXPECT_FALSE(c.parameter.getAnnotation<const char*>("UIName").has_value()) << c.name;
    }
    // "pair" keeps the last file's struct description but names nothing now: it has no members
    // (not the new file's top-level parameters either).
    ASSERT_EQ(pair->getDesc().class_, static_cast<uint32_t>(Xjfx::EffectParameterClass::STRUCT));
    EXPECT_FALSE(pair->getStructMember(0).isValid());
    EXPECT_FALSE(pair->getStructMember(1).isValid());
}

// Workers read handle objects of one effect (the effect's own, copies of them, a struct member kept
// from the first load) holding nothing, or inside the effect's read hold, and one writes through a
// drawing context, while the main thread reloads the effect from a file with and one without some
// of the names, and releases it. Every read answers for the effect as loaded before or after a
// walk: none reaches a compiled effect that is being replaced or emptied.
TEST_F(TaviEffectHandleThreads, HandlesAreReadOnWorkersWhileTheMainThreadReloadsAndReleases) {
    meshfold::testing::EffectImageWriter lacking = sample();
    lacking.uniformBuffers[0].variables[1].name = "tint2";
    lacking.uniformBuffers[0].variables[4].name = "pair2";
    const std::string files[] = {sample().bytes(), lacking.bytes()};
    writeEffect(WATER, files[0]);
    const ManagedEffectPtr effect = loaded(WATER);
    Tavi::EffectTechnique* main = effect->getTechniqueByName("Main");
    const Tavi::EffectParameter* tint = effect->getParameterByName("tint");
    const Tavi::EffectParameter* pair = effect->getParameterByName("pair");
    const Tavi::EffectParameter b = pair->getStructMember(1);

    const auto readAll = [&](uint32_t n) {
        const Tavi::EffectTechnique technique = *main;
        const Tavi::EffectParameter tintCopy = *tint;
        for (const Tavi::EffectTechnique* t : {static_cast<const Tavi::EffectTechnique*>(main), &technique}) {
            EXPECT_EQ(t->getAnnotation<int>("count").value_or(7), 7);
            (void)t->hasAnnotation("count");
            (void)t->getHandle();
        }
        for (const Tavi::EffectParameter* p : {tint, &tintCopy}) {
            std::array<float, 4> value{};
            if (p->getDefaultValue(value.data(), sizeof(value))) {
                EXPECT_EQ(value, (std::array<float, 4>{1, 2, 3, 4}));
            }
            EXPECT_EQ(p->getDesc().bytes_, 16u);
            (void)p->writableAs(Tavi::ParameterWrite::UpToSixteenBytes);
            (void)p->getBindingHandle();
        }
        const Tavi::EffectParameter member = pair->getStructMember(n % 2);
        if (member.isValid() && n % 2 == 1) {
            EXPECT_EQ(member.getName(), "b");
        }
        (void)b.getAnnotation<const char*>("UIName");
        (void)b.isValid();
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
        workers.emplace_back([&] {
            for (uint32_t n = 0; !stop.load(); ++n)
                readAll(n);
        });
    // A reader that holds the effect already: the handles' reads inside its hold take nothing again.
    workers.emplace_back([&] {
        for (uint32_t n = 0; !stop.load(); ++n) {
            const auto reading = effect->readLock();
            readAll(n);
        }
    });
    workers.emplace_back([&] {
        while (!stop.load()) {
            Tavi::ManagedEffectContext& context = *effect->getContext(1);
            context.set(tint, std::array<float, 4>{1, 2, 3, 4});
            (void)context.selectTechnique(main);
        }
    });
    for (int walk = 0; walk < 90; ++walk) {
        if (walk % 3 == 2) {
            EXPECT_TRUE(effect->release());
            continue;
        }
        writeEffect(WATER, files[walk % 3]);
        EXPECT_TRUE(effect->reload());
    }
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    writeEffect(WATER, files[0]);
    ASSERT_TRUE(effect->reload());
    EXPECT_TRUE(main->isValid());
    EXPECT_TRUE(tint->isValid());
}

TEST_F(TaviEffectHandlesDeathTest, Misuse) {
    writeEffect(WATER, sample().bytes());
    const ManagedEffectPtr effect = loaded(WATER);
    float value = 0;
    EXPECT_DEATH(
        {
            logToStandardError();
            effect->getParameterByName("scale")->getDefaultValue(nullptr, 4);
        },
        literalPattern("ASSERTION FAILED: pData && bytes"));
    EXPECT_DEATH(
        {
            logToStandardError();
            effect->getParameterByName("scale")->getDefaultValue(&value, 0);
        },
        literalPattern("ASSERTION FAILED: pData && bytes"));
    EXPECT_DEATH(
        {
            logToStandardError();
            effect->getParameterByName("scale")->getStructMember(0);
        },
        literalPattern("ASSERTION FAILED: desc_.class_ == Xjfx::EffectParameterClass::STRUCT"));
    EXPECT_DEATH(
        {
            logToStandardError();
            effect->getParameterByName("pair")->getStructMember(2);
        },
        literalPattern("ASSERTION FAILED: memberIndex < desc_.structMembers_"));
    EXPECT_DEATH(
        {
            logToStandardError();
            Tavi::EffectParameter(*effect, effect->getTechniqueByName("Main")->getHandle());
        },
        literalPattern("ASSERTION FAILED: getInternalEffect().getParameterDesc( handle, &desc_ ) == "
                       "ari::OpStatus::OK && \"invalid parameter handle\""));
}

} // namespace
