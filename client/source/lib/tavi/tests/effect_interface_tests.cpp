/*
 * Checks how named shared shader constants get their values: a static table names each constant
 * and its kind, an interface object gives each one an id and may hold a handler for it, and
 * handlers write bytes that are read back through a render context. Updates run over the frame
 * constants together or for one id, and do nothing until they are enabled. The interface owns the
 * handlers it is given, so tests pass raw pointers and count deletions. The clock, its frozen
 * state, the reverse-depth flag and the debug settings are shared by the whole process, so a
 * change made in one place shows in other objects.
 */
#include "tavi/effects/effect_interface.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "ari/buffer.hpp"
#include "ari/resource_view.hpp"
#include "cstdrq/watcher.hpp"
#include "effect_constants_fixture.hpp"
#include "fake_render_context.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"

namespace {

using Tavi::EffectInterface;
using Tavi::EffectInterfaceHelper;

// A handler that counts its updates and its deletion; it declares and gives `size` bytes, the
// first four `value`, the rest 0.
class CountingHandler final : public Xjfx::SemanticHandler {
public:
    // With size 16 and value 5 the handler holds the four bytes of 5 followed by twelve zeros. The
    // size also goes to the base class, as the declared size that registration compares with the
    // constant.
    explicit CountingHandler(int& deletions, uint32_t value = 7, uint32_t size = 4)
        : SemanticHandler(size), deletions_(&deletions), bytes_(size, 0) {
        // The smaller of the two sizes is copied: a 16-byte handler must not read past the four
        // bytes of `value`, and one under four bytes must not be written past its end.
        std::memcpy(bytes_.data(), &value, std::min<std::size_t>(size, sizeof(value)));
    }
    // The only sign a test gets that the interface has let a handler go, since the raw pointer it
    // kept says nothing about that.
    ~CountingHandler() override { ++*deletions_; }
    bool update(Xjfx::SharedConstantValue& value) override {
        ++updates;
        value.assign(bytes_.data(), bytes_.size());
        return true;
    }
    // Readable only while the handler lives; once it is replaced, removed or refused, the object
    // is gone.
    int updates = 0;

private:
    int* deletions_;
    std::vector<unsigned char> bytes_;
};

// Scans the first SHARED_CONSTANT_COUNT entries and not the whole array, because the array's last
// entry has a null name, from which no std::string may be built.
std::set<std::string> namesOfKind(uint32_t kind) {
    std::set<std::string> names;
    for (std::size_t i = 0; i < Tavi::SHARED_CONSTANT_COUNT; ++i)
        if (Tavi::SHARED_CONSTANTS[i].typeId == kind)
            names.insert(Tavi::SHARED_CONSTANTS[i].name);
    return names;
}

TEST(TaviSharedConstantTable, HoldsTheRenderersConstantsByKind) {
    // 166 constants and one closing entry.
    EXPECT_EQ(Tavi::SHARED_CONSTANTS.size(), 167u);
    // The null name is what marks the end. The closing entry's kind, 0, cannot do so, because real
    // constants have that kind too.
    EXPECT_EQ(Tavi::SHARED_CONSTANTS.back().name, nullptr);
    EXPECT_EQ(Tavi::SHARED_CONSTANTS.back().typeId, 0u);
    EXPECT_STREQ(Tavi::SHARED_CONSTANTS.front().name, "DebugLodColor");
    EXPECT_STREQ(Tavi::SHARED_CONSTANTS[Tavi::SHARED_CONSTANT_COUNT - 1].name, "CurrPrevNDCOffsets");

    // A name that occurs twice is inserted once, so the set would end up smaller than the table's
    // count.
    std::set<std::string> unique;
    for (std::size_t i = 0; i < Tavi::SHARED_CONSTANT_COUNT; ++i) {
        // Asserted rather than expected, so that the test stops before a null name reaches the
        // string conversion below.
        ASSERT_NE(Tavi::SHARED_CONSTANTS[i].name, nullptr) << i;
        // The kinds are 0 to 3, which lets the four checks below account for the whole table.
        EXPECT_LT(Tavi::SHARED_CONSTANTS[i].typeId, 4u) << i;
        unique.insert(Tavi::SHARED_CONSTANTS[i].name);
    }
    EXPECT_EQ(unique.size(), Tavi::SHARED_CONSTANT_COUNT);

    EXPECT_EQ(namesOfKind(1), std::set<std::string>{"Screen"});
    EXPECT_EQ(namesOfKind(2),
              (std::set<std::string>{"ViewProjection", "PrevFrameViewProjection", "InvViewProjection", "View",
                                     "PrevFrameView", "InvView", "Projection", "InvProjection", "FarPlane", "NearPlane",
                                     "CameraPos", "PrevFrameCameraPos", "CameraDirs", "ZoomFactor", "ClipPlaneEnable",
                                     "ClipPlane", "CurrPrevNDCOffsets"}));
    EXPECT_EQ(namesOfKind(3),
              (std::set<std::string>{"DebugLodColor", "GizmoColorMult", "DamageMapEnabled", "DamageMapDebug",
                                     "DamageMap", "WorldToShip", "CrackMap", "ObjectDissolve", "ObjectBlaze",
                                     "DissolvingEnable", "ShipWetnessMaskEnabled", "ShipSize", "WorldToShipWetness",
                                     "ShipWetnessMask", "ObjectHighlightColor", "ObjectHighlightNoiseColor",
                                     "HighlightingEnable", "ObjectIDMask"}));
    // What remains after one constant of kind 1, 17 of kind 2 and 18 of kind 3: 130 constants of
    // kind 0, the ones the frame update covers.
    EXPECT_EQ(namesOfKind(0).size(), 166u - 1u - 17u - 18u);
}

using TaviEffectInterface = tavi_test::EffectConstants;

// A constant's id is its index in the table, which other tests here rely on when they walk ids
// from 0. Reordering the table therefore changes ids.
TEST_F(TaviEffectInterface, DeclaresTheTableInOrderAndInstallsTheFrameHandlers) {
    ASSERT_EQ(storage().getSemanticCount(), Tavi::SHARED_CONSTANT_COUNT);
    for (std::size_t i = 0; i < Tavi::SHARED_CONSTANT_COUNT; ++i) {
        EXPECT_EQ(id(Tavi::SHARED_CONSTANTS[i].name), static_cast<int32_t>(i));
        EXPECT_EQ(storage().getSemanticDesc(static_cast<int32_t>(i)).typeId,
                  static_cast<int32_t>(Tavi::SHARED_CONSTANTS[i].typeId));
    }

    const struct {
        const char* name;
        // Held by reference because std::type_info cannot be copied; the objects typeid refers to
        // last until the program ends.
        const std::type_info& type;
    } handlers[] = {
        {"TimePrev", typeid(Tavi::TimePrevConstant)},
        {"Time", typeid(Tavi::TimeConstant)},
        {"DeltaTime", typeid(Tavi::DeltaTimeConstant)},
        {"FrameIdx", typeid(Tavi::FrameIdxConstant)},
        {"ReversedDepthBuffer", typeid(Tavi::ReverseDepthBufferConstant)},
        {"ReversedDepthBufferBranch", typeid(Tavi::ReverseDepthBufferConstant)},
        {"MipFilter", typeid(Tavi::MipFilterConstant)},
        {"MinMagFilter", typeid(Tavi::MinMagFilterConstant)},
        {"MaxAnisotropy", typeid(Tavi::MaxAnisotropyConstant)},
    };
    std::set<int32_t> frameIds;
    for (const auto& handler : handlers) {
        Xjfx::SemanticHandler* installed = effectInterface_.installedHandler(id(handler.name));
        ASSERT_NE(installed, nullptr) << handler.name;
        // Dereferencing the polymorphic pointer gives the type of the actual object, so a class
        // derived from the expected one would fail as well.
        EXPECT_EQ(typeid(*installed), handler.type) << handler.name;
        frameIds.insert(id(handler.name));
    }
    // The two constants share a handler class but need an object each: the interface deletes the
    // handler of each constant, and a shared one would be deleted twice.
    EXPECT_NE(effectInterface_.installedHandler(id("ReversedDepthBuffer")),
              effectInterface_.installedHandler(id("ReversedDepthBufferBranch")));
    // Compares whole sets, so a frame handler installed beyond the nine listed above fails here
    // too.
    EXPECT_EQ(effectInterface_.handlerIds(0), frameIds);
    for (uint32_t kind = 1; kind < 4; ++kind)
        EXPECT_TRUE(effectInterface_.handlerIds(kind).empty()) << kind;
    EXPECT_EQ(effectInterface_.installedHandler(id("Screen")), nullptr);
    EXPECT_FALSE(effectInterface_.updatesEnabled());
}

TEST_F(TaviEffectInterface, UpdatesDoNothingUntilEnabled) {
    // "Time" takes bytes 0 to 3 of the block and "FrameIdx" bytes 4 to 7. The block still reading
    // 0xAAAAAAAA below means nothing was copied into it.
    const uint8_t* block = sharedBlock("Frame", {{"Time", 0}, {"FrameIdx", 4}}, 16);
    EffectInterfaceHelper::advance(0.5f);

    // Both ways to update are tried, since each has to respect the switch.
    effectInterface_.updateSharedConstants(context_, 1);
    effectInterface_.updateSharedConstant(context_, id("Time"));
    EXPECT_TRUE(bytes("Time").empty());
    EXPECT_TRUE(bytes("FrameIdx").empty());
    EXPECT_EQ(at<uint32_t>(block, 0), 0xAAAAAAAAu);

    // Enabled, but flag bit 0 not set.
    effectInterface_.setUpdatesEnabled(true);
    // 2 is binary 10, so bit 0, which asks for the frame constants, is clear.
    effectInterface_.updateSharedConstants(context_, 2);
    EXPECT_TRUE(bytes("Time").empty());
    EXPECT_EQ(at<uint32_t>(block, 4), 0xAAAAAAAAu);
}

TEST_F(TaviEffectInterface, FrameUpdateWritesEveryFrameConstantAndRefreshesTheFrameBlocks) {
    const uint8_t* frame = sharedBlock("Frame", {{"Time", 0}, {"FrameIdx", 4}, {"ReversedDepthBuffer", 8}}, 16);
    const uint8_t* screen = sharedBlock("ScreenBlock", {{"Screen", 0, 16}}, 16);
    effectInterface_.setUpdatesEnabled(true);
    // Two steps make total, previous and delta differ: 0.5 + 0.25 = 0.75 now, 0.5 before, 0.25
    // between, at frame 2. These fractions are exact in binary, so the floats can be compared with
    // ==.
    EffectInterfaceHelper::advance(0.5f);
    EffectInterfaceHelper::advance(0.25f);

    effectInterface_.updateSharedConstants(context_, 1);
    // Comparing with a one-element vector checks the length of the stored value along with its
    // content.
    EXPECT_EQ(values<float>("Time"), std::vector<float>{0.75f});
    EXPECT_EQ(values<float>("TimePrev"), std::vector<float>{0.5f});
    EXPECT_EQ(values<float>("DeltaTime"), std::vector<float>{0.25f});
    EXPECT_EQ(values<uint32_t>("FrameIdx"), std::vector<uint32_t>{2});
    EXPECT_EQ(values<uint32_t>("ReversedDepthBuffer"), std::vector<uint32_t>{1});
    EXPECT_EQ(values<uint32_t>("ReversedDepthBufferBranch"), std::vector<uint32_t>{1});
    // The fake render context's filtering is all zero before any setting is applied.
    EXPECT_EQ(values<uint32_t>("MipFilter"), std::vector<uint32_t>{0});
    EXPECT_EQ(values<uint32_t>("MinMagFilter"), std::vector<uint32_t>{0});
    EXPECT_EQ(values<uint32_t>("MaxAnisotropy"), std::vector<uint32_t>{0});

    EXPECT_EQ(at<float>(frame, 0), 0.75f);
    EXPECT_EQ(at<uint32_t>(frame, 4), 2u);
    EXPECT_EQ(at<uint32_t>(frame, 8), 1u);
    // Bytes 12 to 15 belong to no constant of the block, so the refresh must leave them as they
    // were.
    EXPECT_EQ(at<uint32_t>(frame, 12), 0xAAAAAAAAu);
    // "Screen" is the one constant of kind 1, so a block holding nothing else is not refreshed by
    // a frame update.
    EXPECT_EQ(at<uint32_t>(screen, 0), 0xAAAAAAAAu);

    // Both depth constants follow the one flag.
    EffectInterface::setReverseDepthBuffer(false);
    effectInterface_.updateSharedConstants(context_, 1);
    EXPECT_EQ(values<uint32_t>("ReversedDepthBuffer"), std::vector<uint32_t>{0});
    EXPECT_EQ(values<uint32_t>("ReversedDepthBufferBranch"), std::vector<uint32_t>{0});
    EXPECT_EQ(at<uint32_t>(frame, 8), 0u);
}

// Freezing affects what the time handlers write, not the clock: it goes on from 1 to 1 + 2 = 3
// while zeros are written, and the full 3 appears once the freeze is lifted.
TEST_F(TaviEffectInterface, FrozenShaderTimeWritesZeroWhileTheFrameIndexCounts) {
    effectInterface_.setUpdatesEnabled(true);
    EffectInterfaceHelper::advance(1.0f);
    EffectInterfaceHelper::setShaderTimeFrozen(true);
    EffectInterfaceHelper::advance(2.0f);

    // The freeze shows only when an update runs; setting the flag alone rewrites no constant.
    effectInterface_.updateSharedConstants(context_, 1);
    EXPECT_EQ(values<float>("Time"), std::vector<float>{0.0f});
    EXPECT_EQ(values<float>("TimePrev"), std::vector<float>{0.0f});
    EXPECT_EQ(values<float>("DeltaTime"), std::vector<float>{0.0f});
    EXPECT_EQ(values<uint32_t>("FrameIdx"), std::vector<uint32_t>{2});
    // The clock itself went on.
    EXPECT_EQ(EffectInterface::shaderTime(), 3.0f);

    EffectInterfaceHelper::setShaderTimeFrozen(false);
    effectInterface_.updateSharedConstant(context_, id("Time"));
    EXPECT_EQ(values<float>("Time"), std::vector<float>{3.0f});
    EXPECT_EQ(values<float>("TimePrev"), std::vector<float>{0.0f}); // one constant only
}

TEST_F(TaviEffectInterface, HandlersAreReplacedAndRemoved) {
    int deletions = 0;
    auto* first = new CountingHandler(deletions, 1);
    auto* second = new CountingHandler(deletions, 2);
    EXPECT_TRUE(effectInterface_.registerSemanticHandler("Time", first));
    EXPECT_EQ(deletions, 0); // the built-in handler is not counted
    EXPECT_TRUE(effectInterface_.registerSemanticHandler("Time", second));
    // Replacing a handler deletes the previous one at once, so `first` must not be used from here
    // on.
    EXPECT_EQ(deletions, 1);
    // Installing the installed handler again keeps it.
    EXPECT_TRUE(effectInterface_.registerSemanticHandler("Time", second));
    EXPECT_EQ(deletions, 1);

    effectInterface_.setUpdatesEnabled(true);
    effectInterface_.updateSharedConstants(context_, 1);
    // The repeated registration above did not delete `second`, so it can still be read, and one
    // frame update calls it once.
    EXPECT_EQ(second->updates, 1);
    EXPECT_EQ(values<uint32_t>("Time"), std::vector<uint32_t>{2});

    // A handler for a constant of another kind: updated one by one, never by the frame update.
    auto* perObject = new CountingHandler(deletions, 3);
    effectInterface_.registerSemanticHandler("ObjectIDMask", perObject);
    // The id is listed under the kind the table gives the constant; the handler has no say in it.
    EXPECT_EQ(effectInterface_.handlerIds(3), std::set<int32_t>{id("ObjectIDMask")});
    effectInterface_.updateSharedConstants(context_, 1);
    EXPECT_EQ(perObject->updates, 0);
    effectInterface_.updateSharedConstant(context_, id("ObjectIDMask"));
    EXPECT_EQ(values<uint32_t>("ObjectIDMask"), std::vector<uint32_t>{3});

    // Null removes the handler and keeps the id: its value is emptied by the next frame update.
    effectInterface_.registerSemanticHandler("Time", nullptr);
    // The second deletion is that of `second`, which is now a dangling pointer.
    EXPECT_EQ(deletions, 2);
    EXPECT_EQ(effectInterface_.installedHandler(id("Time")), nullptr);
    EXPECT_EQ(effectInterface_.handlerIds(0).count(id("Time")), 1u);
    effectInterface_.updateSharedConstants(context_, 1);
    EXPECT_TRUE(bytes("Time").empty());
    effectInterface_.updateSharedConstant(context_, id("Time")); // nothing to call
    EXPECT_TRUE(bytes("Time").empty());
}

// Covers two constants whose built-in handlers are replaced and one, "Wind", that starts without a
// handler. Each counted handler must go exactly once: fewer than 3 means a leak, more a double
// delete.
TEST(TaviEffectInterfaceLifetime, DeletesEveryHandlerOnce) {
    FakeRenderContext renderContext;
    int deletions = 0;
    {
        EffectInterface effectInterface(renderContext);
        effectInterface.registerSemanticHandler("DeltaTime", new CountingHandler(deletions));
        effectInterface.registerSemanticHandler("Time", new CountingHandler(deletions));
        effectInterface.registerSemanticHandler("Wind", new CountingHandler(deletions));
    }
    EXPECT_EQ(deletions, 3);
}

TEST(TaviEffectInterfaceLifetime, PublishesTheRenderDebugSettingsOncePerProcess) {
    FakeRenderContext renderContext;
    meshfold::testing::LogCapture log;
    // Making, destroying and making again would show a second attempt to publish the same paths,
    // or a removal by the first object's destructor: the log must stay empty and the paths must
    // still answer.
    auto first = std::make_unique<EffectInterface>(renderContext);
    first.reset();
    EffectInterface second(renderContext);
    EXPECT_EQ(log.lines(), std::vector<std::string>{});

    const Watchers::RootPtr root = Watchers::rootWatcher();
    EXPECT_EQ(root->getAsString(nullptr, "Render/Debug lighting/wireframe"), "false");
    EXPECT_EQ(root->getAsString(nullptr, "Render/Debug lighting/debug albedo value"), "-1");
    EXPECT_EQ(root->getAsString(nullptr, "Render/Reverse depth buffer"), "true");
    EXPECT_EQ(root->getAsString(nullptr, "Render/ClientUnderwaterMode"), "true");
    EXPECT_EQ(root->getChild("Render/ClientUnderwaterMode")->comment(), "Enable client rendering optimization mode");
    const auto hint = root->getChild("Render/Lighting/Debug mode")->displayHint();
    ASSERT_TRUE(std::holds_alternative<Watchers::LabelList>(hint));
    EXPECT_EQ(std::get<Watchers::LabelList>(hint).back(),
              (std::pair<std::string, std::string>{"per-pixel overdraw", "4"}));

    // Writes reach the process-wide values.
    ASSERT_TRUE(root->setFromString(nullptr, "Render/Debug lighting/scene component", "3"));
    EXPECT_EQ(EffectInterface::defaultRenderDebugSettings().sceneComponent, 3u);
    EXPECT_TRUE(EffectInterface::showsDebugSceneComponent());
    ASSERT_TRUE(root->setFromString(nullptr, "Render/Freeze Shader Time", "true"));
    EXPECT_TRUE(EffectInterfaceHelper::shaderTimeFrozen());
    ASSERT_TRUE(root->setFromString(nullptr, "Render/Reverse depth buffer", "false"));
    EXPECT_FALSE(EffectInterface::reverseDepthBuffer());

    // These settings outlive the test, so they are put back for whatever runs next in the same
    // process.
    EffectInterface::defaultRenderDebugSettings() = Tavi::RenderDebugSettings{};
    EffectInterfaceHelper::reset();
    EffectInterface::setReverseDepthBuffer(true);
    EXPECT_FALSE(EffectInterface::showsDebugSceneComponent());
}

TEST(TaviEffectInterfaceDeathTest, OnlyTableConstantsTakeHandlers) {
    FakeRenderContext renderContext;
    EffectInterface effectInterface(renderContext);
    Xjfx::SharedConstantStorage::Context context(effectInterface.getSharedConstantStorage());
    // Turned on so that the ids are checked on the path a working update takes.
    effectInterface.setUpdatesEnabled(true);
    // EXPECT_DEATH runs the block in a child process and matches what the child writes to standard
    // error, so the log is sent there first. The parent's interface is untouched, which lets the
    // cases share it. The texts contain parentheses, which a regular expression would take as
    // groups, hence literalPattern.
    const auto fatal = [](const std::function<void()>& use, const std::string& text) {
        EXPECT_DEATH(
            {
                meshfold::testing::logToStandardError();
                use();
            },
            meshfold::testing::literalPattern("ASSERTION FAILED: " + text));
    };
    // A name outside the table has no valid id, and this is caught even when the handler is null
    // and there is nothing to install.
    fatal([&] { effectInterface.registerSemanticHandler("NotAConstant", nullptr); }, "id >= 0");
    fatal([&] { effectInterface.updateSharedConstant(context, 200); }, "size_t(handlerId) < getSemanticCount()");
    // 166 is the first id past the end: the table's closing entry is not a constant and gets no
    // id.
    fatal([&] { effectInterface.updateSharedConstant(context, static_cast<int32_t>(Tavi::SHARED_CONSTANT_COUNT)); },
          "size_t(handlerId) < getSemanticCount()");
    // Converted to size_t, -1 becomes the largest value of that type, so the one upper-bound
    // comparison refuses negative ids as well.
    fatal([&] { effectInterface.updateSharedConstant(context, -1); }, "size_t(handlerId) < getSemanticCount()");
}

// With updates on, asking for any constant of the table answers: those above the last one with a
// handler ("ViewProjection", "Screen", "DepthTexture", ...) are left as they are.
TEST(TaviEffectInterfaceUpdates, EveryConstantOfTheTableAnswers) {
    FakeRenderContext renderContext;
    EffectInterface effectInterface(renderContext);
    Xjfx::SharedConstantStorage::Context context(effectInterface.getSharedConstantStorage());
    effectInterface.setUpdatesEnabled(true);
    const Xjfx::SharedConstantStorage& storage = effectInterface.getSharedConstantStorage();
    const int32_t screen = storage.getSemanticHandleId("Screen");
    const float size[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    // "Screen" has no handler, so a value is put in by hand. If an update emptied constants
    // without a handler, its size would drop to 0 in the loop below.
    ASSERT_TRUE(context.writeValue(storage.constantNamed("Screen"), size, sizeof(size)));
    for (int32_t id = 0; id < static_cast<int32_t>(Tavi::SHARED_CONSTANT_COUNT); ++id) {
        effectInterface.updateSharedConstant(context, id);
        const bool handled = effectInterface.installedHandler(id) != nullptr;
        // Holds in both directions: a constant with a handler must have received a value, and one
        // without must still be empty, "Screen" excepted.
        EXPECT_EQ(context.getSharedConstant(storage.constants()[static_cast<std::size_t>(id)]).size != 0,
                  handled || id == screen)
            << id;
    }
    EXPECT_EQ(context.getSharedConstant(storage.constantNamed("Screen")).size, 16u);
}

// A handler declares the form it produces, a value of its size, and is installed only for a constant
// of that form: one for a view constant, or for a value of another size, is refused at installation
// with one ERROR (and deleted), and the constant keeps what it held, in every render side, with no
// ERROR at the updates. One of the constant's form writes its bytes.
TEST(TaviEffectInterfaceUpdates, AHandlerWritesOnlyTheFormOfItsConstant) {
    // 64 bytes in elements of 16 give the 4 elements the view covers. Buffer and view are declared
    // outside the loop because the contexts of each case keep pointing at the view.
    ari::Buffer buffer(64, ari::BindType::SHADER_RESOURCE | ari::BindType::UNORDERED_ACCESS, ari::Pool::GPU_READ_WRITE,
                       ari::UsageFlags::NONE, ari::BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16, 0, "depth");
    ari::ShaderResourceView depth(&buffer, ari::ResourceFormat::UNKNOWN, 0, 4, 0, "depth");
    const float fog[4] = {1.0f, 2.0f, 0.0f, 0.0f};
    // The size must match exactly, so both a larger one (16 for "Time") and a smaller one (4 for
    // "FogParams") are refused. The "DepthTexture" rows show that no size makes a value handler
    // fit a view, not even 8, where its bytes could pass for a pointer.
    const struct {
        const char* name;
        uint32_t handlerBytes;
        bool installed; // and then its bytes are the constant's value after the updates
    } cases[] = {
        {"Time", 4, true},          // a value of 4 bytes
        {"Time", 16, false},        //
        {"FogParams", 16, true},    // a value of 16 bytes
        {"FogParams", 4, false},    //
        {"DepthTexture", 4, false}, // a shader-resource view
        {"DepthTexture", 8, false}, //   with a pointer's size
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.name) + " with a handler of " + std::to_string(c.handlerBytes);
        FakeRenderContext renderContext;
        EffectInterface effectInterface(renderContext);
        const Xjfx::SharedConstantStorage& storage = effectInterface.getSharedConstantStorage();
        const Xjfx::SharedConstant constant = storage.constantNamed(c.name);
        // Two render sides, each holding a value (or view) of the constant's form before.
        std::vector<std::unique_ptr<Xjfx::SharedConstantStorage::Context>> contexts;
        // The contexts are built on the interface's storage and declared after the interface, so
        // they are destroyed before it.
        for (int i = 0; i < 2; ++i) {
            auto& context = *contexts.emplace_back(
                std::make_unique<Xjfx::SharedConstantStorage::Context>(effectInterface.getSharedConstantStorage()));
            if (constant.form().kind() == Xjfx::ConstantKind::ShaderResourceView) {
                ASSERT_TRUE(context.writeView(constant, &depth));
            } else if (std::string(c.name) == "FogParams") {
                ASSERT_TRUE(context.writeValue(constant, fog, sizeof(fog)));
            }
        }
        // "Time" holds the built-in handler's bytes.
        const std::vector<unsigned char> before = [&] {
            // Updates stay enabled for the rest of the case. "FogParams" and "DepthTexture" have
            // no handler yet, so this update leaves them as they were filled above.
            effectInterface.setUpdatesEnabled(true);
            effectInterface.updateSharedConstant(*contexts[0], constant.id());
            const auto value = contexts[0]->getSharedConstant(constant);
            const auto* bytes = static_cast<const unsigned char*>(value.data);
            // Copied out, because the updates further down may overwrite the bytes the pointer
            // leads to.
            return std::vector<unsigned char>(bytes, bytes + value.size);
        }();
        int deletions = 0;
        meshfold::testing::LogCapture log(ZQ::LogLevel::ERROR);
        // Ownership passes whatever the answer is: a refused handler is deleted inside the call,
        // so the caller must not delete it after a false.
        EXPECT_EQ(effectInterface.registerSemanticHandler(c.name, new CountingHandler(deletions, 5, c.handlerBytes)),
                  c.installed)
            << name;
        EXPECT_EQ(deletions, c.installed ? 0 : 1) << name;
        EXPECT_EQ(log.lines().size(), c.installed ? 0u : 1u) << name << "\n" << log.text();
        for (const auto& context : contexts) {
            // The frame update reaches the constant as one of kind 0 and the second call reaches
            // it by id, so a refused handler has two chances to show up.
            effectInterface.updateSharedConstants(*context, 1);
            effectInterface.updateSharedConstant(*context, constant.id());
            const auto value = context->getSharedConstant(constant);
            const auto* bytes = static_cast<const unsigned char*>(value.data);
            const std::vector<unsigned char> held(bytes, bytes + value.size);
            if (c.installed) {
                // Asserted before the copy below, which reads four bytes and would run past a
                // shorter value.
                ASSERT_EQ(held.size(), c.handlerBytes) << name;
                uint32_t written = 0;
                std::memcpy(&written, held.data(), 4);
                EXPECT_EQ(written, 5u) << name;
            } else if (context == contexts[0]) {
                // Only the first side is compared, since the snapshot was taken from it. The clock
                // does not move in between, so the built-in handler writes the same bytes for
                // "Time" again; had the refusal removed that handler, the frame update would have
                // emptied the value.
                EXPECT_EQ(held, before) << name;
            }
            // A view constant keeps the view it was given; no handler's bytes are read as one.
            EXPECT_EQ(context->getShaderResourceView(constant),
                      constant.form().kind() == Xjfx::ConstantKind::ShaderResourceView ? &depth : nullptr)
                << name;
        }
        // The same count as right after the registration: the updates in both contexts added no
        // ERROR.
        EXPECT_EQ(log.lines().size(), c.installed ? 0u : 1u) << name << "\n" << log.text();
    }
}

} // namespace
