#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ari/buffer.hpp"
#include "ari/resource_view.hpp"
#include "effect_fixtures.hpp"
#include "testing/log_capture.hpp"
#include "uniform_blocks.hpp"
#include "xjfx/interface.hpp"
#include "xjfx/shared_constant_storage.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace shared_constant_storage_test {

namespace {

using meshfold::testing::LogCapture;
using xjfx_test::Block;
using xjfx_test::expectFatal;
using xjfx_test::FakeRenderContext;
using xjfx_test::Member;
using namespace Xjfx;

// Five names, "Time" twice: the second entry (type 3) is ignored.
const SharedConstantDecl DECLARATIONS[] = {
    {0, "Time", ConstantForm::value(4)},
    {1, "Screen", ConstantForm::value(16)},
    {2, "ViewProjection", ConstantForm::value(64)},
    {3, "Time", ConstantForm::value(16)},
    {3, "ObjectColor", ConstantForm::value(16)},
    END_OF_CONSTANTS,
};
constexpr int32_t TIME = 0;
constexpr int32_t SCREEN = 1;

// Gives its constant the bytes a test sets; counts its updates and its destruction.
class ValueHandler final : public SemanticHandler {
public:
    explicit ValueHandler(uint32_t size, bool* destroyed = nullptr) : SemanticHandler(size), destroyed_(destroyed) {}
    ~ValueHandler() override {
        if (destroyed_ != nullptr)
            *destroyed_ = true;
    }
    bool update(SharedConstantValue& value) override {
        ++updates;
        value.assign(bytes.data(), bytes.size());
        return true;
    }
    std::vector<unsigned char> bytes;
    int updates = 0;

private:
    bool* destroyed_;
};

// The host as the renderer's effect interface is: handlers per constant, type 0 refreshed with
// flag bit 0, one constant on demand.
class TestHost final : public Interface {
public:
    explicit TestHost(RenderContextInterface& renderContext) : Interface(renderContext, DECLARATIONS) {}
    ~TestHost() override {
        for (auto& [id, handler] : handlers)
            handler->destroy();
    }

    ValueHandler& handle(int32_t handlerId) {
        auto*& handler = handlers[handlerId];
        if (handler == nullptr)
            handler = new ValueHandler(getSharedConstantStorage().getSemanticDesc(handlerId).form.size());
        return *handler;
    }

    void updateSharedConstants(SharedConstantStorage::Context& context, uint32_t flags) override {
        if ((flags & 1) == 0)
            return;
        SharedConstantStorage& storage = getSharedConstantStorage();
        for (const SharedConstant& constant : storage.constants()) {
            if (storage.getSemanticDesc(constant.id()).typeId != 0)
                continue;
            const auto found = handlers.find(constant.id());
            if (found != handlers.end())
                context.update(constant, *found->second);
            else
                context.clear(constant);
        }
        context.updateSharedUniformBuffers(0);
    }
    void updateSharedConstant(SharedConstantStorage::Context& context, int32_t handlerId) override {
        const auto found = handlers.find(handlerId);
        if (found != handlers.end())
            context.update(getSharedConstantStorage().constants()[static_cast<std::size_t>(handlerId)], *found->second);
    }

    std::map<int32_t, ValueHandler*> handlers;
};

// A render command context as far as shared constants go.
class TestContext final : public Context {
public:
    using Context::Context;
    ari::UniformBufferDataPair updateUniformBufferBinding(const UniformBufferBinding&) override { return {}; }
    ari::GraphicsPipelineStateBinding* createGraphicsPipelineStateBinding(const ari::GraphicsPipelineState*) override {
        return nullptr;
    }
    ari::ComputePipelineStateBinding* createComputePipelineStateBinding(const ari::ComputePipelineState*) override {
        return nullptr;
    }
};

// A 48-byte shared block: "Time" at 0 (4 bytes), a member without semantic at 4, "Screen" at 16
// and a member whose semantic is not registered at 32.
Block frameBlock(uint32_t lead = 1) {
    return Block("Frame",
                 {{.name = "time", .semantic = "Time", .offset = 0, .dataUsedBytes = 4, .type = 3},
                  {.name = "pad", .semantic = "", .offset = 4, .dataUsedBytes = 12, .type = 3},
                  {.name = "screen", .semantic = "Screen", .offset = 16, .dataUsedBytes = 16, .type = 3, .elements = 4},
                  {.name = "tint", .semantic = "Unknown", .offset = 32, .dataUsedBytes = 16, .type = 3, .elements = 4}},
                 48, lead);
}

std::vector<unsigned char> bytesOf(const void* data, std::size_t size) {
    const auto* begin = static_cast<const unsigned char*>(data);
    return {begin, begin + size};
}

struct SharedConstants : testing::Test {
    SharedConstants() { defaults.fill(0xAA); }

    // Declares the frame block as an effect does; the fixture keeps the share.
    Declaration registerFrame(uint32_t lead = 1) {
        const Block block = frameBlock(lead);
        return storage().registerSharedUB(block.name.c_str(), block.stringPool(), block.members, defaults.data(),
                                          block.blockSize, shares.emplace_back());
    }
    SharedConstantStorage& storage() { return host.getSharedConstantStorage(); }
    ShaderParameterBuffer& copyOf(TestContext& context, const Declaration& declId) {
        return *context.getSharedConstantContext().getSharedUniformBufferBinding(declId)->getShaderParameterBuffer();
    }

    FakeRenderContext renderContext;
    TestHost host{renderContext};
    std::array<unsigned char, 48> defaults{};
    std::vector<DeclarationSharePtr> shares;
};

TEST_F(SharedConstants, FirstRegistrationOfANameHolds) {
    EXPECT_EQ(storage().getSemanticCount(), 4u);
    EXPECT_EQ(storage().getSemanticHandleId("Time"), TIME);
    EXPECT_EQ(storage().getSemanticDesc(TIME).typeId, 0);
    EXPECT_EQ(storage().getSemanticHandleId("ObjectColor"), 3);
    EXPECT_EQ(storage().getSemanticDesc(3).typeId, 3);
    EXPECT_EQ(storage().getSemanticHandleId("Unknown"), -1);
    EXPECT_EQ(storage().getSemanticHandleId(static_cast<const char*>(nullptr)), -1);

    EXPECT_FALSE(storage().declEffectSemantic(2, "Screen", ConstantForm::value(16)));
    EXPECT_EQ(storage().getSemanticDesc(SCREEN).typeId, 1);
    EXPECT_TRUE(storage().declEffectSemantic(0, "Frame", ConstantForm::value(4)));
    EXPECT_EQ(storage().getSemanticHandleId("Frame"), 4);
}

// A render side sizes its values by the table: a constant registered after one exists would have
// no value there (an effect naming it ends the process at its first draw). The first render side
// closes the table; later registrations are refused with an ERROR and change nothing.
TEST_F(SharedConstants, TheTableClosesWhenTheFirstRenderSideExists) {
    EXPECT_TRUE(storage().declEffectSemantic(0, "Early", ConstantForm::value(4)));
    TestContext context(host);
    LogCapture log(ZQ::LogLevel::ERROR);
    EXPECT_FALSE(storage().declEffectSemantic(0, "Late", ConstantForm::value(4)));
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_EQ(storage().getSemanticHandleId("Late"), -1);
    EXPECT_EQ(storage().getSemanticCount(), 5u);
    TestContext second(host);
    EXPECT_FALSE(storage().declEffectSemantic(0, "Later", ConstantForm::value(4)));
    EXPECT_EQ(storage().getSemanticCount(), 5u);
}

// Loads look constants up on their threads while the table may still take registrations.
TEST_F(SharedConstants, ConcurrentRegistrationsAndLookups) {
    std::thread registrar([this] {
        for (int i = 0; i < 500; ++i)
            storage().declEffectSemantic(0, ("Constant" + std::to_string(i)).c_str(), ConstantForm::value(4));
    });
    int32_t found = -1;
    for (int i = 0; i < 500; ++i)
        found = std::max(
            found, storage().getSemanticHandleId(("Constant" + std::to_string(i)).c_str(), ConstantForm::value(4)));
    registrar.join();
    EXPECT_GE(found, -1);
    EXPECT_EQ(storage().getSemanticCount(), 504u);
}

TEST_F(SharedConstants, TwoEffectsShareOneBlockAndOneBinding) {
    const Declaration declId = registerFrame();
    EXPECT_EQ(registerFrame(9), declId); // the second effect's own pool
    // Items once; members without a registered semantic have none.
    EXPECT_EQ(storage().getUBItemCount(0), 1u);
    EXPECT_EQ(storage().getUBItemCount(1), 1u);
    EXPECT_EQ(storage().getUBItemCount(2), 0u);
    EXPECT_EQ(renderContext.uniformBuffers.size(), 1u);

    TestContext context(host);
    const std::shared_ptr<UniformBufferBinding> binding =
        context.getSharedConstantContext().getSharedUniformBufferBinding(declId);
    EXPECT_EQ(context.getSharedConstantContext().getSharedUniformBufferBinding(declId), binding);
    EXPECT_TRUE(host.getUniformBufferStorage().isBufferOf(declId, xjfx_test::reachedBuffer(*binding)));
    const ShaderParameterBuffer& copy = *binding->getShaderParameterBuffer();
    EXPECT_EQ(copy.getDataSize(), 48u);
    EXPECT_EQ(bytesOf(copy.getData(), 48), bytesOf(defaults.data(), 48));
    EXPECT_EQ(copy.getVersion(), 1u);
    EXPECT_EQ(copy.getMaxVersion(), 4096u);
}

TEST_F(SharedConstants, RefreshWritesFedMembersOnlyAndOnlyOnChange) {
    const Declaration declId = registerFrame();
    TestContext context(host);
    SharedConstantStorage::Context& shared = context.getSharedConstantContext();
    const float time = 1.5f;
    host.handle(TIME).bytes = bytesOf(&time, 4);

    host.updateSharedConstants(shared, 1);
    ShaderParameterBuffer& copy = copyOf(context, declId);
    EXPECT_EQ(bytesOf(copy.getData(), 4), bytesOf(&time, 4));
    // The unfed members keep the block's defaults.
    EXPECT_EQ(bytesOf(copy.getData() + 4, 44), std::vector<unsigned char>(44, 0xAA));
    EXPECT_EQ(copy.getVersion(), 1u); // still in the binding's dirty period

    // Unchanged values advance nothing.
    copy.clearDirty();
    host.updateSharedConstants(shared, 1);
    host.updateSharedConstants(shared, 1);
    EXPECT_EQ(copy.getVersion(), 1u);
    EXPECT_FALSE(copy.isDirty());
    EXPECT_EQ(host.handle(TIME).updates, 3);

    // Without flag bit 0 nothing is asked.
    host.updateSharedConstants(shared, 0);
    EXPECT_EQ(host.handle(TIME).updates, 3);

    // An empty constant leaves the copy untouched.
    shared.updateSharedUniformBuffers(1);
    EXPECT_EQ(bytesOf(copy.getData() + 16, 16), std::vector<unsigned char>(16, 0xAA));
    EXPECT_EQ(copy.getVersion(), 1u);

    // Screen refreshed by its type, on demand through the host.
    const float screen[4] = {640, 480, 1 / 640.0f, 1 / 480.0f};
    host.handle(SCREEN).bytes = bytesOf(screen, 16);
    host.updateSharedConstant(shared, SCREEN);
    EXPECT_EQ(shared.getSharedConstant(storage().constantNamed("Screen")).size, 16u);
    shared.updateSharedUniformBuffers(1);
    EXPECT_EQ(bytesOf(copy.getData() + 16, 16), bytesOf(screen, 16));
    EXPECT_EQ(copy.getVersion(), 2u);
    EXPECT_TRUE(copy.isDirty());
}

// A member of a shared block is fed only by a constant declared as a value of the member's size:
// one that names a constant of another size is recorded for no refresh, whoever declares the block.
TEST_F(SharedConstants, OnlyAValueOfTheMembersSizeFeedsIt) {
    const struct {
        const char* semantic;
        uint32_t extent;
        std::size_t fedItems;
    } cases[] = {{"Time", 4, 1}, {"Time", 16, 0}, {"Screen", 4, 0}, {"Screen", 16, 1}, {"ViewProjection", 16, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.semantic) + " of " + std::to_string(c.extent) + " bytes");
        FakeRenderContext renderContext;
        TestHost fresh(renderContext);
        const Block block("Only", {{.name = "m", .semantic = c.semantic, .dataUsedBytes = 16, .extent = c.extent}}, 16);
        DeclarationSharePtr share;
        fresh.getSharedConstantStorage().registerSharedUB(block.name.c_str(), block.stringPool(), block.members,
                                                          nullptr, 16, share);
        std::size_t items = 0;
        for (int32_t type = 0; type < 4; ++type)
            items += fresh.getSharedConstantStorage().getUBItemCount(type);
        EXPECT_EQ(items, c.fedItems);
    }
}

// A handler that produces more bytes than its constant declares is refused at the write (one
// ERROR): neither its member nor the next one takes any of them, and both keep their defaults.
TEST_F(SharedConstants, AValueLongerThanItsConstantNeverReachesTheBlock) {
    const Declaration declId = registerFrame();
    TestContext context(host);
    const double longTime = 2.0; // 8 bytes for a 4-byte constant
    host.handle(TIME).bytes = bytesOf(&longTime, 8);
    LogCapture log(ZQ::LogLevel::ERROR);
    host.updateSharedConstants(context.getSharedConstantContext(), 1);
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_EQ(context.getSharedConstantContext().getSharedConstant(storage().constantNamed("Time")).data, nullptr);
    const ShaderParameterBuffer& copy = copyOf(context, declId);
    EXPECT_EQ(bytesOf(copy.getData(), 8), std::vector<unsigned char>(8, 0xAA));
}

// A member fed by a constant that does not lie inside its block is refused when the block is
// registered (an ERROR, no item), so the refresh writes nothing past the block's copy; the members
// inside are fed.
TEST_F(SharedConstants, MembersOutsideTheirBlockAreRefusedAtRegistration) {
    const struct {
        const char* name;
        Member member;
    } cases[] = {
        {"past the block",
         {.name = "late", .semantic = "Screen", .offset = 240, .dataUsedBytes = 16, .type = 3, .elements = 4}},
        {"running over the end",
         {.name = "over", .semantic = "Screen", .offset = 8, .dataUsedBytes = 16, .type = 3, .elements = 4}},
        {"space wrapping in 32 bits",
         {.name = "wrap", .semantic = "Screen", .offset = 0xFFFFFFF8u, .dataUsedBytes = 16, .type = 3, .elements = 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRenderContext freshContext;
        TestHost fresh{freshContext};
        const Block block(
            "Small", {{.name = "time", .semantic = "Time", .offset = 0, .dataUsedBytes = 4, .type = 3}, c.member}, 16);
        const std::array<unsigned char, 16> blockDefaults{};
        DeclarationSharePtr share;
        meshfold::testing::LogCapture log;
        const Declaration declId = fresh.getSharedConstantStorage().registerSharedUB(
            block.name.c_str(), block.stringPool(), block.members, blockDefaults.data(), block.blockSize, share);
        EXPECT_TRUE(log.contains("outside its block")) << log.text();
        EXPECT_EQ(fresh.getSharedConstantStorage().getUBItemCount(0), 1u);
        EXPECT_EQ(fresh.getSharedConstantStorage().getUBItemCount(1), 0u);
        TestContext context(fresh);
        const float time = 3.0f;
        const std::array<float, 4> screen{1.0f, 2.0f, 3.0f, 4.0f};
        fresh.handle(TIME).bytes = bytesOf(&time, 4);
        SharedConstantStorage::Context& constants = context.getSharedConstantContext();
        ASSERT_TRUE(constants.writeValue(fresh.getSharedConstantStorage().constantNamed("Screen"), screen.data(),
                                         sizeof(screen)));
        fresh.updateSharedConstants(constants, 1);
        constants.updateSharedUniformBuffers(1);
        const ShaderParameterBuffer& copy =
            *constants.getSharedUniformBufferBinding(declId)->getShaderParameterBuffer();
        EXPECT_EQ(bytesOf(copy.getData(), 4), bytesOf(&time, 4));
    }
}

// A binding the context handed out stays readable after the refresh that releases the context's
// copy (its declaration dropped) and after the device's objects go; the context keeps no copy.
TEST_F(SharedConstants, AHandedOutBindingOutlivesTheContextsCopy) {
    const struct {
        const char* name;
        std::function<void(SharedConstants&, SharedConstantStorage::Context&)> release;
    } cases[] = {
        {"declaration dropped, then a refresh",
         [](SharedConstants& test, SharedConstantStorage::Context& constants) {
             test.shares.clear();
             constants.updateSharedUniformBuffers(0);
         }},
        {"device objects deleted",
         [](SharedConstants&, SharedConstantStorage::Context& constants) { constants.deleteManagedObjects(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shares.clear();
        const Declaration declId = registerFrame();
        TestContext context(host);
        SharedConstantStorage::Context& constants = context.getSharedConstantContext();
        const std::shared_ptr<UniformBufferBinding> held = constants.getSharedUniformBufferBinding(declId);
        ASSERT_NE(held, nullptr);
        c.release(*this, constants);
        EXPECT_EQ(constants.getSharedCopyCount(), 0u);
        EXPECT_EQ(held->getShaderParameterBuffer()->getDataSize(), 48u);
        EXPECT_EQ(bytesOf(held->getShaderParameterBuffer()->getData(), 4), std::vector<unsigned char>(4, 0xAA));
    }
}

TEST_F(SharedConstants, TypesWithoutItemsHaveNothingToRefresh) {
    // The host refreshes type 0 from the first frame on, before any effect declared a shared block.
    TestContext context(host);
    host.handle(TIME).bytes = {1, 2, 3, 4};
    host.updateSharedConstants(context.getSharedConstantContext(), 1);
    context.getSharedConstantContext().updateSharedUniformBuffers(7);
    EXPECT_EQ(host.getUniformBufferStorage().getDeclarationCount(), 0u);
}

TEST_F(SharedConstants, ManagedObjectsRebuildBindingsWithFreshRanges) {
    const Declaration declId = registerFrame();
    TestContext first(host);
    TestContext second(host);
    const float time = 3.0f;
    host.handle(TIME).bytes = bytesOf(&time, 4);
    host.updateSharedConstants(first.getSharedConstantContext(), 1);
    host.updateSharedConstants(second.getSharedConstantContext(), 1);
    EXPECT_EQ(copyOf(first, declId).getMaxVersion(), 4096u);
    EXPECT_EQ(copyOf(second, declId).getMaxVersion(), 8192u);

    // The device goes: buffers and bindings are dropped, values stay; a refresh meanwhile has no
    // buffer to bind and makes nothing.
    host.getUniformBufferStorage().deleteManagedObjects();
    first.getSharedConstantContext().deleteManagedObjects();
    renderContext.deviceUsable = false;
    host.updateSharedConstants(first.getSharedConstantContext(), 1);
    EXPECT_EQ(host.getUniformBufferStorage().getNextVersion(declId), 8192u);

    renderContext.deviceUsable = true;
    host.getUniformBufferStorage().createManagedObjects();
    first.getSharedConstantContext().createManagedObjects();
    host.updateSharedConstants(first.getSharedConstantContext(), 1);
    const ShaderParameterBuffer& rebuilt = copyOf(first, declId);
    EXPECT_EQ(rebuilt.getMaxVersion(), 12288u);
    EXPECT_EQ(rebuilt.getVersion(), 8193u);
    EXPECT_EQ(bytesOf(rebuilt.getData(), 4), bytesOf(&time, 4));
    EXPECT_TRUE(host.getUniformBufferStorage().isBufferOf(
        declId, xjfx_test::reachedBuffer(*first.getSharedConstantContext().getSharedUniformBufferBinding(declId))));
}

TEST_F(SharedConstants, ConstantsShowTheirValues) {
    TestContext context(host);
    SharedConstantStorage::Context& shared = context.getSharedConstantContext();
    EXPECT_EQ(shared.getSharedConstant(storage().constantNamed("Time")).data, nullptr);
    EXPECT_EQ(shared.getSharedConstant(storage().constantNamed("Time")).size, 0u);
    const std::vector<unsigned char> bytes(64, 0x5A);
    const SharedConstant viewProjection = storage().constantNamed("ViewProjection");
    ASSERT_EQ(viewProjection.id(), 2);
    ASSERT_TRUE(shared.writeValue(viewProjection, bytes.data(), bytes.size()));
    const auto constant = shared.getSharedConstant(viewProjection);
    EXPECT_EQ(bytesOf(constant.data, constant.size), bytes);
    ASSERT_TRUE(shared.clear(viewProjection));
    EXPECT_EQ(shared.getSharedConstant(viewProjection).data, nullptr);
}

// Every write names its form and a constant of the render side's own table, and a constant takes
// only the form its entry declares: a value of its size, or a view of its kind. A write in another
// form is refused with one ERROR and empties the constant it names, which then reads as empty in
// every form; a write naming a constant of another host's table (even one of the same id and form)
// or none is refused with one ERROR and changes nothing.
TEST(SharedConstantWrites, AConstantTakesOnlyTheFormItsEntryDeclares) {
    enum : int32_t { FOG, VIEW_PROJECTION, DEPTH, OUTPUT, COUNT };
    const SharedConstantDecl table[] = {{0, "FogParams", ConstantForm::value(16)},
                                        {0, "ViewProjection", ConstantForm::value(64)},
                                        {0, "DepthTexture", ConstantForm::shaderResourceView()},
                                        {0, "Output", ConstantForm::unorderedAccessView()},
                                        END_OF_CONSTANTS};
    ari::Buffer buffer(64, ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE,
                       ari::UsageFlags::NONE, ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, "views");
    ari::ShaderResourceView srv(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "srv");
    ari::UnorderedAccessView uav(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "uav");
    const float fog[4] = {1.0f, 2.0f, 0.0f, 0.0f};
    const std::vector<unsigned char> long64(64, 0x11);
    FakeRenderContext renderContext;
    // Another host with the same table: its constants have the ids and forms of the render side's.
    UniformBufferStorage otherBlocks(renderContext);
    SharedConstantStorage otherHost(otherBlocks, table);
    const std::vector<SharedConstant> foreign = otherHost.constants();
    // The render side's own constant of an id.
    const auto own = [](const SharedConstantStorage::Context& c, int32_t id) {
        return c.getStorage().constants()[static_cast<std::size_t>(id)];
    };

    // Each constant set in its own form, as a render side holds them before the hostile write.
    const auto fill = [&](SharedConstantStorage::Context& c) {
        ASSERT_TRUE(c.writeValue(own(c, FOG), fog, sizeof(fog)));
        ASSERT_TRUE(c.writeValue(own(c, VIEW_PROJECTION), long64.data(), long64.size()));
        ASSERT_TRUE(c.writeView(own(c, DEPTH), &srv));
        ASSERT_TRUE(c.writeView(own(c, OUTPUT), &uav));
    };
    const auto isEmpty = [&](const SharedConstantStorage::Context& c, int32_t id) {
        return c.getSharedConstant(own(c, id)).data == nullptr && c.getShaderResourceView(own(c, id)) == nullptr &&
               c.getUnorderedAccessView(own(c, id)) == nullptr;
    };
    ValueHandler fogHandler(16);
    fogHandler.bytes = bytesOf(fog, sizeof(fog));
    // A handler that declares four bytes and gives sixteen.
    ValueHandler lyingHandler(4);
    lyingHandler.bytes = bytesOf(fog, sizeof(fog));

    const struct {
        const char* name;
        int32_t target; // the constant the write names; COUNT for none of the table
        std::function<bool(SharedConstantStorage::Context&)> write;
    } hostile[] = {
        {"value shorter than declared", FOG, [&](auto& c) { return c.writeValue(own(c, FOG), fog, 8); }},
        {"value longer than declared", FOG, [&](auto& c) { return c.writeValue(own(c, FOG), long64.data(), 64); }},
        {"empty value", VIEW_PROJECTION, [&](auto& c) { return c.writeValue(own(c, VIEW_PROJECTION), fog, 0); }},
        {"value into a shader-resource view", DEPTH,
         [&](auto& c) { return c.writeValue(own(c, DEPTH), fog, sizeof(fog)); }},
        {"pointer-sized value into a shader-resource view", DEPTH,
         [&](auto& c) {
             const ari::ShaderResourceView* pointer = &srv;
             return c.writeValue(own(c, DEPTH), &pointer, sizeof(pointer));
         }},
        {"value into an unordered-access view", OUTPUT,
         [&](auto& c) { return c.writeValue(own(c, OUTPUT), fog, sizeof(fog)); }},
        {"shader-resource view into a value", FOG, [&](auto& c) { return c.writeView(own(c, FOG), &srv); }},
        {"unordered-access view into a value", FOG, [&](auto& c) { return c.writeView(own(c, FOG), &uav); }},
        {"unordered-access view into a shader-resource view", DEPTH,
         [&](auto& c) { return c.writeView(own(c, DEPTH), &uav); }},
        {"shader-resource view into an unordered-access view", OUTPUT,
         [&](auto& c) { return c.writeView(own(c, OUTPUT), &srv); }},
        {"handler of four floats into a shader-resource view", DEPTH,
         [&](auto& c) { return c.update(own(c, DEPTH), fogHandler); }},
        {"handler of four floats into a value of 64 bytes", VIEW_PROJECTION,
         [&](auto& c) { return c.update(own(c, VIEW_PROJECTION), fogHandler); }},
        {"handler giving more than it declares", FOG, [&](auto& c) { return c.update(own(c, FOG), lyingHandler); }},
        {"value of the declared size to another table's constant", COUNT,
         [&](auto& c) { return c.writeValue(foreign[FOG], fog, sizeof(fog)); }},
        {"shader-resource view to another table's constant", COUNT,
         [&](auto& c) { return c.writeView(foreign[DEPTH], &srv); }},
        {"unordered-access view to another table's constant", COUNT,
         [&](auto& c) { return c.writeView(foreign[OUTPUT], &uav); }},
        {"handler to another table's constant", COUNT, [&](auto& c) { return c.update(foreign[FOG], fogHandler); }},
        {"emptying another table's constant", COUNT, [&](auto& c) { return c.clear(foreign[VIEW_PROJECTION]); }},
        {"value to no constant", COUNT, [&](auto& c) { return c.writeValue(SharedConstant(), fog, sizeof(fog)); }},
        {"view to no constant", COUNT, [&](auto& c) { return c.writeView(SharedConstant(), &uav); }},
        {"handler to no constant", COUNT, [&](auto& c) { return c.update(SharedConstant(), fogHandler); }},
        {"emptying no constant", COUNT, [&](auto& c) { return c.clear(SharedConstant()); }},
    };
    for (const auto& c : hostile) {
        UniformBufferStorage blocks(renderContext);
        SharedConstantStorage storage(blocks, table);
        SharedConstantStorage::Context context(storage);
        fill(context);
        LogCapture log(ZQ::LogLevel::ERROR);
        EXPECT_FALSE(c.write(context)) << c.name;
        EXPECT_EQ(log.lines().size(), 1u) << c.name << "\n" << log.text();
        for (int32_t id = 0; id < COUNT; ++id)
            EXPECT_EQ(isEmpty(context, id), id == c.target) << c.name << ", constant " << id;
        // The same write again is refused without a second ERROR.
        EXPECT_FALSE(c.write(context)) << c.name;
        EXPECT_EQ(log.lines().size(), 1u) << c.name;
    }

    // Each entry point in the declared form writes, and each read gives only its own form.
    UniformBufferStorage blocks(renderContext);
    SharedConstantStorage storage(blocks, table);
    SharedConstantStorage::Context context(storage);
    const std::vector<SharedConstant> constants = storage.constants();
    ASSERT_EQ(constants.size(), std::size_t{COUNT});
    EXPECT_EQ(storage.constantNamed("DepthTexture"), constants[DEPTH]);
    EXPECT_TRUE(storage.constantNamed("Unknown").isNone());
    EXPECT_NE(constants[FOG], foreign[FOG]);
    LogCapture log(ZQ::LogLevel::ERROR);
    EXPECT_TRUE(context.update(constants[FOG], fogHandler));
    EXPECT_EQ(bytesOf(context.getSharedConstant(constants[FOG]).data, context.getSharedConstant(constants[FOG]).size),
              fogHandler.bytes);
    EXPECT_TRUE(context.writeView(constants[DEPTH], &srv));
    EXPECT_EQ(context.getShaderResourceView(constants[DEPTH]), &srv);
    EXPECT_EQ(context.getUnorderedAccessView(constants[DEPTH]), nullptr);
    EXPECT_EQ(context.getSharedConstant(constants[DEPTH]).data, nullptr);
    EXPECT_TRUE(context.writeView(constants[OUTPUT], &uav));
    EXPECT_EQ(context.getUnorderedAccessView(constants[OUTPUT]), &uav);
    EXPECT_EQ(context.getShaderResourceView(constants[OUTPUT]), nullptr);
    EXPECT_EQ(context.getShaderResourceView(constants[FOG]), nullptr);
    EXPECT_TRUE(context.writeView(constants[DEPTH], static_cast<ari::ShaderResourceView*>(nullptr)));
    EXPECT_EQ(context.getShaderResourceView(constants[DEPTH]), nullptr);
    EXPECT_TRUE(context.clear(constants[OUTPUT]));
    EXPECT_EQ(context.getUnorderedAccessView(constants[OUTPUT]), nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.text();

    // A read of another table's constant, or of none, answers empty in every form, even where the
    // render side's constant of that id holds a value; it is told once.
    ASSERT_TRUE(context.writeView(constants[DEPTH], &srv));
    for (const SharedConstant& other : {foreign[FOG], foreign[DEPTH], foreign[OUTPUT], SharedConstant()}) {
        EXPECT_EQ(context.getSharedConstant(other).data, nullptr);
        EXPECT_EQ(context.getShaderResourceView(other), nullptr);
        EXPECT_EQ(context.getUnorderedAccessView(other), nullptr);
    }
    EXPECT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_EQ(context.getShaderResourceView(constants[DEPTH]), &srv);
    EXPECT_EQ(bytesOf(context.getSharedConstant(constants[FOG]).data, context.getSharedConstant(constants[FOG]).size),
              fogHandler.bytes);
}

TEST(SemanticHandler, DestroyDeletesTheHandler) {
    bool destroyed = false;
    SemanticHandler* handler = new ValueHandler(4, &destroyed);
    handler->destroy();
    EXPECT_TRUE(destroyed);
}

TEST(SharedConstantStorageDeathTest, BrokenPreconditionsAreFatal) {
    const struct {
        const char* name;
        std::function<void(TestHost&, TestContext&)> use;
        const char* text;
    } cases[] = {
        {"negative handler id", [](TestHost& h, TestContext&) { h.getSharedConstantStorage().getSemanticDesc(-1); },
         "handlerId >= 0"},
        {"handler id past the registry",
         [](TestHost& h, TestContext&) { h.getSharedConstantStorage().getSemanticDesc(4); },
         "size_t(handlerId) < descsByHandlerId_.size()"},
        {"no block",
         [](TestHost&, TestContext& c) { c.getSharedConstantContext().getSharedUniformBufferBinding(Declaration()); },
         "!declaration.isNone()"},
        {"negative update type",
         [](TestHost&, TestContext& c) { c.getSharedConstantContext().updateSharedUniformBuffers(-1); },
         "perType >= 0"},
        {"registered constant of a negative type",
         [](TestHost&, TestContext&) {
             FakeRenderContext renderContext;
             UniformBufferStorage blocks(renderContext);
             const SharedConstantDecl table[] = {{0x80000000u, "Negative", ConstantForm::value(4)}, END_OF_CONSTANTS};
             SharedConstantStorage storage(blocks, table);
             const Block block("Odd", {{.name = "n", .semantic = "Negative"}}, 16);
             DeclarationSharePtr share;
             storage.registerSharedUB(block.name.c_str(), block.stringPool(), block.members, nullptr, 16, share);
         },
         "typeId >= 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFatal(
            [&] {
                FakeRenderContext renderContext;
                TestHost host(renderContext);
                TestContext context(host);
                c.use(host, context);
            },
            c.text);
    }
}

TEST(SharedConstantStorage, ConcurrentRegistrationAndRefresh) {
    FakeRenderContext renderContext;
    TestHost host(renderContext);
    host.handle(TIME).bytes = {1, 2, 3, 4};
    TestContext context(host);
    constexpr int BLOCKS = 32;
    std::vector<DeclarationSharePtr> shares(BLOCKS);
    std::vector<Declaration> declarations(BLOCKS);
    std::thread loader([&] {
        for (std::size_t i = 0; i < BLOCKS; ++i) {
            const Block block("Frame" + std::to_string(i), {{.name = "time", .semantic = "Time", .dataUsedBytes = 4}},
                              16);
            declarations[i] = host.getSharedConstantStorage().registerSharedUB(block.name.c_str(), block.stringPool(),
                                                                               block.members, nullptr, 16, shares[i]);
        }
    });
    for (int i = 0; i < BLOCKS; ++i)
        host.updateSharedConstants(context.getSharedConstantContext(), 1);
    loader.join();
    host.updateSharedConstants(context.getSharedConstantContext(), 1);
    for (const Declaration& declaration : declarations) {
        const ShaderParameterBuffer& copy =
            *context.getSharedConstantContext().getSharedUniformBufferBinding(declaration)->getShaderParameterBuffer();
        EXPECT_EQ(bytesOf(copy.getData(), 4), (std::vector<unsigned char>{1, 2, 3, 4}));
    }
}

// Effects on one thread drop the only user of a shared block and declare a block of another size,
// which takes the dropped index, while render contexts on other threads refresh the blocks' items.
// Every refresh binds each item's own declaration or nothing: never a copy sized for one
// declaration bound to another, nor a dropped block's member written into the block now at its
// index.
TEST(SharedConstantStorage, ConcurrentDropsAndNewDeclarationsOfAnIndexMeetRefreshes) {
    FakeRenderContext renderContext;
    UniformBufferStorage blocks(renderContext);
    SharedConstantStorage shared(blocks, DECLARATIONS);
    const Block small("Small", {{.name = "time", .semantic = "Time", .offset = 0, .dataUsedBytes = 4}}, 16);
    const Block big("Big", {{.name = "time", .semantic = "Time", .offset = 240, .dataUsedBytes = 4}}, 256);
    constexpr int ROUNDS = 1000;
    constexpr std::size_t CONTEXTS = 2;
    std::atomic<bool> stop{false};
    std::vector<std::thread> renderers;
    std::array<int, CONTEXTS> wrong{};
    for (std::size_t r = 0; r < CONTEXTS; ++r) {
        renderers.emplace_back([&, r] {
            SharedConstantStorage::Context context(shared);
            context.writeValue(shared.constantNamed("Time"), "\x01\x02\x03\x04", 4);
            while (!stop.load()) {
                context.updateSharedUniformBuffers(0);
                // A block this thread declares: its copy, when there is one, is of its size, and
                // the bytes before Big's member (where Small's member lies) hold Big's zeros.
                for (const Block* block : {&small, &big}) {
                    DeclarationSharePtr share;
                    const Declaration declaration = shared.registerSharedUB(
                        block->name.c_str(), block->stringPool(), block->members, nullptr, block->blockSize, share);
                    context.updateSharedUniformBuffers(0);
                    const std::shared_ptr<UniformBufferBinding> binding =
                        context.getSharedUniformBufferBinding(declaration);
                    if (binding == nullptr)
                        continue;
                    const ShaderParameterBuffer& copy = *binding->getShaderParameterBuffer();
                    const unsigned char zeros[4] = {};
                    if (copy.getDataSize() != block->blockSize ||
                        (block == &big && std::memcmp(copy.getData(), zeros, 4) != 0))
                        ++wrong[r];
                }
            }
        });
    }
    for (int round = 0; round < ROUNDS; ++round) {
        for (const Block* block : {&small, &big}) {
            DeclarationSharePtr share;
            shared.registerSharedUB(block->name.c_str(), block->stringPool(), block->members, nullptr, block->blockSize,
                                    share);
            std::this_thread::yield();
        }
    }
    stop = true;
    for (std::thread& renderer : renderers)
        renderer.join();
    for (std::size_t r = 0; r < CONTEXTS; ++r)
        EXPECT_EQ(wrong[r], 0) << "context " << r;
    EXPECT_EQ(blocks.getDeclarationCount(), 0u);
}

} // namespace

} // namespace shared_constant_storage_test
