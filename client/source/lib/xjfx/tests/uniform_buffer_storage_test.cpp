#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ari/buffer.hpp"
#include "effect_fixtures.hpp"
#include "testing/log_capture.hpp"
#include "uniform_blocks.hpp"
#include "xjfx/uniform_buffer_binding.hpp"
#include "xjfx/uniform_buffer_storage.hpp"

namespace {

using xjfx_test::Block;
using xjfx_test::expectFatal;
using xjfx_test::FakeRenderContext;
using xjfx_test::Member;
using xjfx_test::reachedBuffer;
using namespace Xjfx;

// Two members of a 32-byte block: a float4 with a semantic and a float.
std::vector<Member> sampleMembers() {
    return {{.name = "color", .semantic = "Tint", .offset = 0, .dataUsedBytes = 16, .type = 3, .elements = 4},
            {.name = "scale", .semantic = "", .offset = 16, .dataUsedBytes = 16, .type = 3}};
}

// Declares an own block as an effect does; the declaration lives while the answer's share does.
UniformBufferStorage::Declared declare(UniformBufferStorage& storage, const Block& block,
                                       const unsigned char* defaults = nullptr) {
    return storage.declare(BlockUse::Own, block.name.c_str(), block.stringPool(), block.members, defaults,
                           block.blockSize);
}

std::pair<int32_t, bool> idOf(const UniformBufferStorage::Declared& declared) {
    return {declared.declaration.index(), declared.created};
}

// A user's CPU copy with the bytes it owns.
struct Copy {
    explicit Copy(uint32_t size)
        : bytes(size, 0xCD), buffer(0, false, ZQ::BufferPtr<unsigned char>(bytes.data(), size), VERSION_RANGE) {}
    std::vector<unsigned char> bytes;
    ShaderParameterBuffer buffer;
};

TEST(UniformBufferStorage, SameBlockFromTwoEffectsIsOneDeclaration) {
    FakeRenderContext renderContext;
    UniformBufferStorage storage(renderContext);
    const Block first("PerObject", sampleMembers(), 32);
    const Block second("PerObject", sampleMembers(), 32, 7); // another effect's pool
    std::array<unsigned char, 32> firstDefaults{};
    std::array<unsigned char, 32> secondDefaults{};
    firstDefaults.fill(0x11);
    secondDefaults.fill(0x22);

    const auto declared = declare(storage, first, firstDefaults.data());
    EXPECT_EQ(idOf(declared), (std::pair{0, true}));
    const auto again = declare(storage, second, secondDefaults.data());
    EXPECT_EQ(idOf(again), (std::pair{0, false}));
    EXPECT_EQ(again.share, declared.share);
    const Declaration declaration = declared.declaration;
    EXPECT_EQ(storage.getDeclarationCount(), 1u);
    ASSERT_EQ(renderContext.uniformBuffers.size(), 1u);
    EXPECT_EQ(renderContext.uniformBuffers[0].initialData, nullptr);
    EXPECT_EQ(renderContext.uniformBuffers[0].sizeInBytes, 32u);
    EXPECT_EQ(renderContext.uniformBuffers[0].label, "Xjfx/UniformBufferStorage/addDeclarations");
    ASSERT_TRUE(storage.hasBuffer(declaration));
    EXPECT_EQ(storage.getBlockSize(declaration), 32u);

    // An own block's copies start from each user's own defaults: the declaration keeps none.
    EXPECT_EQ(storage.getDefaultBytes(), 0u);
    Copy copy(32);
    const UniformBufferBinding binding =
        storage.createUniformBufferBinding(declaration, copy.buffer, secondDefaults.data()).value();
    EXPECT_EQ(copy.bytes, std::vector<unsigned char>(secondDefaults.begin(), secondDefaults.end()));
    EXPECT_TRUE(storage.isBufferOf(declaration, reachedBuffer(binding)));
    EXPECT_EQ(reachedBuffer(binding)->getSizeInBytes(), 32u);
    EXPECT_EQ(binding.getDeclId(), 0u);
    EXPECT_EQ(binding.getShaderParameterBuffer(), &copy.buffer);
}

// Whose a block is, and a shared block's defaults, are part of what makes its declaration: an own
// block and a shared block of one layout, or shared blocks with other defaults (an edited file
// reloaded), are declarations of their own, each shared one with its own defaults.
TEST(UniformBufferStorage, UseAndSharedDefaultsAreInTheKey) {
    std::array<unsigned char, 32> ones{};
    std::array<unsigned char, 32> threes{};
    ones.fill(1);
    threes.fill(3);
    const struct {
        const char* name;
        BlockUse firstUse;
        const unsigned char* firstDefaults;
        BlockUse secondUse;
        const unsigned char* secondDefaults;
        bool oneDeclaration;
    } cases[] = {
        {"own then shared", BlockUse::Own, ones.data(), BlockUse::Shared, ones.data(), false},
        {"shared then own", BlockUse::Shared, ones.data(), BlockUse::Own, ones.data(), false},
        {"shared, defaults edited", BlockUse::Shared, ones.data(), BlockUse::Shared, threes.data(), false},
        {"shared, without and with defaults", BlockUse::Shared, nullptr, BlockUse::Shared, ones.data(), false},
        {"shared, equal defaults", BlockUse::Shared, ones.data(), BlockUse::Shared, ones.data(), true},
        {"own, other defaults", BlockUse::Own, ones.data(), BlockUse::Own, threes.data(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRenderContext renderContext;
        UniformBufferStorage storage(renderContext);
        const Block block("PerView", sampleMembers(), 32);
        const auto first =
            storage.declare(c.firstUse, block.name.c_str(), block.stringPool(), block.members, c.firstDefaults, 32);
        const auto second =
            storage.declare(c.secondUse, block.name.c_str(), block.stringPool(), block.members, c.secondDefaults, 32);
        EXPECT_EQ(first.declaration == second.declaration, c.oneDeclaration);
        EXPECT_EQ(second.created, !c.oneDeclaration);
        for (const auto& [declared, use, defaults] :
             {std::tuple{&first, c.firstUse, c.firstDefaults}, std::tuple{&second, c.secondUse, c.secondDefaults}}) {
            if (use != BlockUse::Shared)
                continue;
            Copy copy(32);
            ASSERT_TRUE(storage.createUniformBufferBinding(declared->declaration, copy.buffer,
                                                           UniformBufferStorage::DECLARATION_DEFAULTS));
            if (defaults != nullptr) {
                EXPECT_EQ(copy.bytes, std::vector<unsigned char>(defaults, defaults + 32));
            }
        }
    }
}

TEST(UniformBufferStorage, EachDifferenceInTheKeyGivesANewDeclaration) {
    const struct {
        const char* name;
        void (*change)(std::string& blockName, std::vector<Member>& members, uint32_t& size);
        bool newDeclaration;
    } cases[] = {
        {"offset", [](std::string&, std::vector<Member>& m, uint32_t&) { m[1].offset = 20; }, true},
        {"type content", [](std::string&, std::vector<Member>& m, uint32_t&) { m[1].typeContent = "float4"; }, true},
        {"type index of an equal type",
         [](std::string&, std::vector<Member>& m, uint32_t&) {
             m[1].type = 1;
             m[1].typeContent = "type 3";
         },
         false},
        {"element count", [](std::string&, std::vector<Member>& m, uint32_t&) { m[1].elements = 2; }, true},
        {"array stride", [](std::string&, std::vector<Member>& m, uint32_t&) { m[1].arrayStride = 12; }, true},
        {"member name", [](std::string&, std::vector<Member>& m, uint32_t&) { m[1].name = "scalf"; }, true},
        {"semantic", [](std::string&, std::vector<Member>& m, uint32_t&) { m[0].semantic = "Tone"; }, true},
        {"no semantic", [](std::string&, std::vector<Member>& m, uint32_t&) { m[0].semantic.clear(); }, true},
        {"block name", [](std::string& n, std::vector<Member>&, uint32_t&) { n = "PerObjekt"; }, true},
        {"block size", [](std::string&, std::vector<Member>&, uint32_t& s) { s = 48; }, true},
        {"used bytes", [](std::string&, std::vector<Member>& m, uint32_t&) { m[1].dataUsedBytes = 4; }, false},
        {"flags", [](std::string&, std::vector<Member>& m, uint32_t&) { m[1].flags = 3; }, false},
        {"annotations", [](std::string&, std::vector<Member>& m, uint32_t&) { m[1].annotationList = 5; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRenderContext renderContext;
        UniformBufferStorage storage(renderContext);
        const auto first = declare(storage, Block("PerObject", sampleMembers(), 32));
        ASSERT_EQ(first.declaration.index(), 0);
        std::string name = "PerObject";
        std::vector<Member> members = sampleMembers();
        uint32_t size = 32;
        c.change(name, members, size);
        const auto second = declare(storage, Block(name, members, size));
        EXPECT_EQ(idOf(second), (std::pair{c.newDeclaration ? 1 : 0, c.newDeclaration}));
        EXPECT_EQ(renderContext.uniformBuffers.size(), c.newDeclaration ? 2u : 1u);
        if (c.newDeclaration) {
            EXPECT_EQ(renderContext.uniformBuffers.back().sizeInBytes, size);
        }
    }
}

TEST(UniformBufferStorage, BindingsDrawDisjointVersionRanges) {
    FakeRenderContext renderContext;
    UniformBufferStorage storage(renderContext);
    const auto declared = declare(storage, Block("PerObject", sampleMembers(), 32));
    const Declaration declaration = declared.declaration;

    // Without defaults the copy is zero-filled; the range start is advanced once.
    Copy first(32);
    ASSERT_TRUE(
        storage.createUniformBufferBinding(declaration, first.buffer, UniformBufferStorage::DECLARATION_DEFAULTS));
    EXPECT_EQ(first.bytes, std::vector<unsigned char>(32, 0));
    EXPECT_EQ(first.buffer.getVersion(), 1u);
    EXPECT_EQ(first.buffer.getMaxVersion(), 4096u);
    EXPECT_TRUE(first.buffer.isDirty());

    Copy second(32);
    ASSERT_TRUE(
        storage.createUniformBufferBinding(declaration, second.buffer, UniformBufferStorage::DECLARATION_DEFAULTS));
    EXPECT_EQ(second.buffer.getVersion(), 4097u);
    EXPECT_EQ(second.buffer.getMaxVersion(), 8192u);
    EXPECT_EQ(storage.getNextVersion(declaration), 8192u);
}

TEST(ShaderParameterBuffer, VersionWrapsInsideItsRange) {
    Copy copy(16);
    copy.buffer.setVersionRange(8192, 12288);
    EXPECT_EQ(copy.buffer.getVersion(), 8192u);
    EXPECT_TRUE(copy.buffer.isDirty());
    for (uint32_t i = 0; i < 4095; ++i)
        copy.buffer.advanceVersion();
    EXPECT_EQ(copy.buffer.getVersion(), 12287u); // maxVersion - 1
    copy.buffer.advanceVersion();
    EXPECT_EQ(copy.buffer.getVersion(), 8192u);

    // The last range of the 32-bit space wraps too, without overflowing.
    copy.buffer.setVersionRange(0xFFFFE000u, 0xFFFFF000u);
    for (uint32_t i = 0; i < 4096; ++i)
        copy.buffer.advanceVersion();
    EXPECT_EQ(copy.buffer.getVersion(), 0xFFFFE000u);
}

TEST(ShaderParameterBuffer, WritesAdvanceTheVersionOncePerDirtyPeriod) {
    Copy copy(32);
    std::memset(copy.bytes.data(), 0, 32);
    copy.buffer.setVersionRange(0, 4096);
    copy.buffer.clearDirty();

    // Every size path: identical bytes leave a clean copy as it is.
    for (uint32_t size : {4u, 8u, 12u, 16u, 3u, 32u}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> zeros(size, 0);
        copy.buffer.copyIntoBuffer(32 - static_cast<int32_t>(size), zeros.data(), size);
        EXPECT_EQ(copy.buffer.getVersion(), 0u);
        EXPECT_FALSE(copy.buffer.isDirty());
    }

    // Two different writes in one dirty period advance once; both land.
    const float first[4] = {1, 2, 3, 4};
    const float second = 5;
    copy.buffer.copyIntoBuffer(0, first, 16);
    copy.buffer.copyIntoBuffer(16, &second, 4);
    EXPECT_EQ(copy.buffer.getVersion(), 1u);
    EXPECT_TRUE(copy.buffer.isDirty());
    EXPECT_EQ(std::memcmp(copy.bytes.data(), first, 16), 0);
    EXPECT_EQ(std::memcmp(copy.bytes.data() + 16, &second, 4), 0);

    // After the uploader took the bytes the next change advances again.
    copy.buffer.clearDirty();
    const unsigned char odd[3] = {7, 8, 9};
    copy.buffer.copyIntoBuffer(29, odd, 3);
    EXPECT_EQ(copy.buffer.getVersion(), 2u);
    EXPECT_EQ(copy.bytes[31], 9);
}

// A binding reaches its declaration's buffer as it is now: none while the device has none, the one
// made again after a release, none once the storage is gone; never the buffer a release let go.
TEST(UniformBufferStorage, ABindingReachesTheBufferMadeAfterARelease) {
    FakeRenderContext renderContext;
    auto storage = std::make_unique<UniformBufferStorage>(renderContext);
    const auto declared = declare(*storage, Block("A", sampleMembers(), 32));
    const Declaration declaration = declared.declaration;
    Copy copy(32);
    const UniformBufferBinding binding =
        storage->createUniformBufferBinding(declaration, copy.buffer, UniformBufferStorage::DECLARATION_DEFAULTS)
            .value();
    const UniformBufferBinding copied = binding;
    EXPECT_TRUE(storage->isBufferOf(declaration, reachedBuffer(binding)));

    storage->deleteManagedObjects();
    EXPECT_EQ(reachedBuffer(binding), nullptr);
    EXPECT_EQ(reachedBuffer(copied), nullptr);
    storage->createManagedObjects();
    ASSERT_TRUE(storage->hasBuffer(declaration));
    EXPECT_TRUE(storage->isBufferOf(declaration, reachedBuffer(binding)));
    EXPECT_TRUE(storage->isBufferOf(declaration, reachedBuffer(copied)));
    EXPECT_EQ(reachedBuffer(binding)->getSizeInBytes(), 32u);

    storage.reset();
    EXPECT_EQ(reachedBuffer(binding), nullptr);
    EXPECT_EQ(reachedBuffer(UniformBufferBinding()), nullptr);
}

// A binding is made in the scope that finds its declaration's buffer, or not at all: while the
// declaration has none (the device released, or the declaration dropped), the storage answers no
// binding and leaves the copy as it was.
// The binder asks the device again for a declaration's missing buffer: no binding is made while
// the device makes none or refuses it, nor for a dropped declaration.
TEST(UniformBufferStorage, NoBindingIsMadeWithoutTheDeclarationsBuffer) {
    const struct {
        const char* name;
        std::function<void(FakeRenderContext&, UniformBufferStorage&, UniformBufferStorage::Declared&)> take;
    } cases[] = {
        {"device released",
         [](FakeRenderContext& device, UniformBufferStorage& storage, auto&) {
             storage.deleteManagedObjects();
             device.deviceUsable = false;
         }},
        {"buffer refused by the usable device",
         [](FakeRenderContext& device, UniformBufferStorage& storage, auto&) {
             storage.deleteManagedObjects();
             device.refuseBuffersWithoutALoss = true;
         }},
        {"declaration dropped",
         [](FakeRenderContext&, UniformBufferStorage&, auto& declared) { declared.share.reset(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRenderContext renderContext;
        UniformBufferStorage storage(renderContext);
        const Block block("A", sampleMembers(), 32);
        UniformBufferStorage::Declared declared =
            storage.declare(BlockUse::Own, block.name.c_str(), block.stringPool(), block.members, nullptr, 32);
        c.take(renderContext, storage, declared);
        Copy copy(32);
        EXPECT_FALSE(storage.createUniformBufferBinding(declared.declaration, copy.buffer,
                                                        UniformBufferStorage::DECLARATION_DEFAULTS));
        EXPECT_EQ(copy.bytes, std::vector<unsigned char>(32, 0xCD));
        EXPECT_EQ(copy.buffer.getVersion(), 0u);
    }
}

// A binding reaches only the declaration it was made for: once that is dropped, and its index
// given to another declaration, the binding pairs with nothing.
TEST(UniformBufferStorage, ABindingOfADroppedDeclarationReachesNothing) {
    FakeRenderContext renderContext;
    UniformBufferStorage storage(renderContext);
    const Block a("A", sampleMembers(), 32);
    UniformBufferStorage::Declared first =
        storage.declare(BlockUse::Own, a.name.c_str(), a.stringPool(), a.members, nullptr, 32);
    Copy copy(32);
    const UniformBufferBinding binding =
        storage.createUniformBufferBinding(first.declaration, copy.buffer, UniformBufferStorage::DECLARATION_DEFAULTS)
            .value();
    EXPECT_NE(reachedBuffer(binding), nullptr);
    first.share.reset();
    EXPECT_EQ(reachedBuffer(binding), nullptr);

    const Block b("B", sampleMembers(), 32);
    const UniformBufferStorage::Declared second =
        storage.declare(BlockUse::Own, b.name.c_str(), b.stringPool(), b.members, nullptr, 32);
    ASSERT_EQ(second.declaration.index(), first.declaration.index());
    ASSERT_TRUE(storage.hasBuffer(second.declaration));
    EXPECT_EQ(reachedBuffer(binding), nullptr);
    // Named by the dropped declaration, the storage answers nothing of the one now at its index.
    Copy late(32);
    EXPECT_FALSE(
        storage.createUniformBufferBinding(first.declaration, late.buffer, UniformBufferStorage::DECLARATION_DEFAULTS));
    EXPECT_FALSE(storage.hasBuffer(first.declaration));
    EXPECT_EQ(storage.getBlockSize(first.declaration), 0u);
    EXPECT_EQ(storage.getNextVersion(first.declaration), 0u);
    EXPECT_EQ(late.buffer.getVersion(), 0u);
}

TEST(UniformBufferStorage, ManagedObjectsAreRemadeUnderTheSameIndices) {
    FakeRenderContext renderContext;
    UniformBufferStorage storage(renderContext);
    std::vector<UniformBufferStorage::Declared> declared;
    declared.push_back(declare(storage, Block("A", sampleMembers(), 32)));
    declared.push_back(declare(storage, Block("B", sampleMembers(), 48)));
    ASSERT_EQ(idOf(declared[1]), (std::pair{1, true}));

    storage.deleteManagedObjects();
    EXPECT_EQ(renderContext.deleted, 2); // handed to the render context's deletion
    EXPECT_FALSE(storage.hasBuffer(declared[0].declaration));
    EXPECT_FALSE(storage.hasBuffer(declared[1].declaration));

    // A block declared while the device is gone has no buffer yet, and that is no error.
    renderContext.deviceUsable = false;
    declared.push_back(declare(storage, Block("C", sampleMembers(), 64)));
    EXPECT_EQ(idOf(declared[2]), (std::pair{2, true}));
    EXPECT_FALSE(storage.hasBuffer(declared[2].declaration));

    renderContext.deviceUsable = true;
    storage.createManagedObjects();
    ASSERT_EQ(renderContext.uniformBuffers.size(), 6u);
    EXPECT_EQ(renderContext.uniformBuffers[3].sizeInBytes, 32u);
    EXPECT_EQ(renderContext.uniformBuffers[4].sizeInBytes, 48u);
    EXPECT_EQ(renderContext.uniformBuffers[5].sizeInBytes, 64u);
    for (const UniformBufferStorage::Declared& each : declared)
        ASSERT_TRUE(storage.hasBuffer(each.declaration));
    EXPECT_EQ(idOf(declare(storage, Block("B", sampleMembers(), 48))), (std::pair{1, false}));

    // Present buffers are kept.
    storage.createManagedObjects();
    EXPECT_EQ(renderContext.uniformBuffers.size(), 6u);
}

} // namespace

namespace Xjfx {
// Starts a declaration's version counter where a test needs it.
class UniformBufferStorageTestAccess {
public:
    static void setNextVersion(UniformBufferStorage& storage, int32_t declId, uint64_t version) {
        storage.versionCounters_[static_cast<std::size_t>(declId)].store(version);
    }
};
// Makes a binding of a buffer the storage would never give.
class UniformBufferBindingTestAccess {
public:
    static UniformBufferBinding make(const ari::Buffer& buffer, ShaderParameterBuffer& copy) {
        return UniformBufferBinding(nullptr, buffer, &copy, Declaration(), nullptr);
    }
};
} // namespace Xjfx

namespace {

// Binding 1,048,576 of a block and those after it get ranges of their own: the counter does not
// wrap where 32 bits would, so no range is handed out twice and no binding ends the process. The
// counter starts two ranges before the 32-bit edge instead of after a million bindings.
TEST(UniformBufferStorage, BindingsPastTheThirtyTwoBitEdgeGetRangesOfTheirOwn) {
    FakeRenderContext renderContext;
    UniformBufferStorage storage(renderContext);
    const auto declared = declare(storage, Block("Hot", sampleMembers(), 32));
    const Declaration declaration = declared.declaration;
    ASSERT_EQ(declaration.index(), 0);
    meshfold::testing::LogCapture log;
    constexpr uint64_t EDGE = uint64_t{1} << 32;
    UniformBufferStorageTestAccess::setNextVersion(storage, 0, EDGE - 2 * VERSION_RANGE);
    std::vector<uint64_t> starts;
    for (int i = 0; i < 4; ++i) {
        Copy copy(32);
        ASSERT_TRUE(
            storage.createUniformBufferBinding(declaration, copy.buffer, UniformBufferStorage::DECLARATION_DEFAULTS));
        starts.push_back(copy.buffer.getMaxVersion() - VERSION_RANGE);
        // A write advances the version inside the binding's own range.
        EXPECT_GE(copy.buffer.getVersion(), starts.back()) << i;
        EXPECT_LT(copy.buffer.getVersion(), copy.buffer.getMaxVersion()) << i;
    }
    EXPECT_EQ(starts,
              (std::vector<uint64_t>{EDGE - 2 * VERSION_RANGE, EDGE - VERSION_RANGE, EDGE, EDGE + VERSION_RANGE}));
    EXPECT_EQ(storage.getNextVersion(declaration), EDGE + 2 * VERSION_RANGE);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

// The creation walk on a device that makes no objects (lost again, released) leaves the slot empty
// for the next walk, which makes the buffer.
TEST(UniformBufferStorage, AWalkOnADeviceThatMakesNoObjectsLeavesTheBufferToTheNextWalk) {
    FakeRenderContext renderContext;
    UniformBufferStorage storage(renderContext);
    const auto declared = declare(storage, Block("A", sampleMembers(), 32));
    storage.deleteManagedObjects();
    renderContext.deviceUsable = false;
    storage.createManagedObjects();
    EXPECT_FALSE(storage.hasBuffer(declared.declaration));
    renderContext.deviceUsable = true;
    storage.createManagedObjects();
    EXPECT_TRUE(storage.hasBuffer(declared.declaration));
}

// The maker answers no binding, and leaves the copy as it was, for what names no declaration that
// lives or does not fit it: no declaration, a copy of another size than the declaration's.
TEST(UniformBufferStorage, NoBindingIsMadeForWhatTheDeclarationIsNot) {
    enum class Named { None, Own, Foreign };
    const struct {
        const char* name;
        Named named;
        uint32_t copySize;
    } cases[] = {
        {"no declaration", Named::None, 32},
        {"copy of another size", Named::Own, 16},
        // Another storage numbers its declarations from the same index and generation.
        {"declaration of another storage", Named::Foreign, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRenderContext renderContext;
        UniformBufferStorage storage(renderContext);
        UniformBufferStorage other(renderContext);
        const auto declared = declare(storage, Block("A", sampleMembers(), 32));
        const auto foreign = declare(other, Block("A", sampleMembers(), 32));
        ASSERT_EQ(foreign.declaration.index(), declared.declaration.index());
        const Declaration named = c.named == Named::None  ? Declaration()
                                  : c.named == Named::Own ? declared.declaration
                                                          : foreign.declaration;
        Copy copy(c.copySize);
        EXPECT_FALSE(
            storage.createUniformBufferBinding(named, copy.buffer, UniformBufferStorage::DECLARATION_DEFAULTS));
        EXPECT_EQ(copy.bytes, std::vector<unsigned char>(c.copySize, 0xCD));
        EXPECT_EQ(copy.buffer.getVersion(), 0u);
        if (c.named != Named::Own) {
            EXPECT_FALSE(storage.isInUse(named));
            EXPECT_FALSE(storage.hasBuffer(named));
            EXPECT_EQ(storage.getBlockSize(named), 0u);
            EXPECT_EQ(storage.getNextVersion(named), 0u);
        }
    }
}

TEST(UniformBufferStorageDeathTest, BrokenInvariantsAreFatal) {
    const struct {
        const char* name;
        std::function<void()> use;
        const char* text;
    } cases[] = {
        {"no buffer while the device is usable",
         [] {
             FakeRenderContext renderContext;
             renderContext.refuseBuffers = true;
             UniformBufferStorage storage(renderContext);
             declare(storage, Block("A", sampleMembers(), 32));
         },
         "uniformBuffer || answer != DeviceAnswer::MAKES_OBJECTS"},
        {"binding of a copy of another size than its buffer",
         [] {
             ari::Buffer uniforms(32, ari::BindType::UNIFORM_BUFFER, ari::Pool::GPU_READ_ONLY, ari::UsageFlags::NONE,
                                  ari::BufferSpecialFlags::NONE, 0, 0, "u");
             Copy copy(16);
             UniformBufferBindingTestAccess::make(uniforms, copy.buffer);
         },
         "shaderParamBuf->getDataSize() == buffer->getSize()"},
        {"binding to a buffer that is no uniform buffer",
         [] {
             ari::Buffer vertices(16, ari::BindType::VERTEX_BUFFER, ari::Pool::GPU_READ_ONLY, ari::UsageFlags::NONE,
                                  ari::BufferSpecialFlags::NONE, 0, 0, "v");
             Copy copy(16);
             UniformBufferBindingTestAccess::make(vertices, copy.buffer);
         },
         "ZQ::containsAllFlags( uniformBuffer->getBindTypes(), ari::BindType::UNIFORM_BUFFER )"},
        {"negative offset", [] { Copy(16).buffer.copyIntoBuffer(-1, "abcd", 4); }, "offset >= 0"},
        {"no value", [] { Copy(16).buffer.copyIntoBuffer(0, nullptr, 4); }, "value"},
        {"empty value", [] { Copy(16).buffer.copyIntoBuffer(0, "abcd", 0); }, "valueSize > 0"},
        {"value past the end", [] { Copy(16).buffer.copyIntoBuffer(13, "abcd", 4); },
         "( offset + valueSize ) <= ZQ::range_check_cast<uint32_t>( dataBuffer_.size() )"},
        // A 32-bit sum would wrap to 12 and pass.
        {"value size wrapping the sum", [] { Copy(16).buffer.copyIntoBuffer(16, "abcd", 0xFFFFFFFCu); },
         "( offset + valueSize ) <= ZQ::range_check_cast<uint32_t>( dataBuffer_.size() )"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectFatal(c.use, c.text);
    }
}

TEST(UniformBufferStorage, ConcurrentDeclarationsOfOneNewBlockAgree) {
    for (int round = 0; round < 20; ++round) {
        FakeRenderContext renderContext;
        UniformBufferStorage storage(renderContext);
        const Block block("Shared", sampleMembers(), 32);
        std::array<UniformBufferStorage::Declared, 4> results{};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] { results[i] = declare(storage, block); });
        for (std::thread& thread : threads)
            thread.join();
        int created = 0;
        for (const auto& result : results) {
            EXPECT_EQ(result.declaration, results[0].declaration);
            EXPECT_EQ(result.declaration.index(), 0);
            created += result.created ? 1 : 0;
        }
        EXPECT_EQ(created, 1);
        EXPECT_EQ(storage.getDeclarationCount(), 1u);
        EXPECT_EQ(renderContext.uniformBuffers.size(), 1u);
    }
}

// A pair is made under the storage's lock: while another thread releases and remakes the buffers
// (the render context deletes what it is handed at once), each pair is either unbound or checked
// against a buffer that lives, never against one the release freed.
TEST(UniformBufferStorage, ConcurrentReleasesNeverFreeTheBufferOfAPair) {
    FakeRenderContext renderContext;
    UniformBufferStorage storage(renderContext);
    const auto declared = declare(storage, Block("A", sampleMembers(), 32));
    Copy copy(32);
    const UniformBufferBinding binding =
        storage
            .createUniformBufferBinding(declared.declaration, copy.buffer, UniformBufferStorage::DECLARATION_DEFAULTS)
            .value();
    std::atomic<bool> stop{false};
    std::thread releases([&] {
        while (!stop.load()) {
            storage.deleteManagedObjects();
            storage.createManagedObjects();
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const ari::UniformBufferDataPair pair =
            binding.pair([&] { return static_cast<const void*>(copy.bytes.data()); }, 0);
        if (pair.isBound()) {
            EXPECT_EQ(pair.getDataSize(), 32u);
        }
    }
    stop = true;
    releases.join();
}

TEST(UniformBufferStorage, ConcurrentBindingsGetDisjointRanges) {
    FakeRenderContext renderContext;
    UniformBufferStorage storage(renderContext);
    const auto declared = declare(storage, Block("Shared", sampleMembers(), 32));
    const Declaration declaration = declared.declaration;
    constexpr int THREADS = 4;
    constexpr int BINDINGS = 64;
    std::vector<std::vector<uint32_t>> starts(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            Copy copy(32);
            for (int i = 0; i < BINDINGS; ++i) {
                ASSERT_TRUE(storage.createUniformBufferBinding(declaration, copy.buffer,
                                                               UniformBufferStorage::DECLARATION_DEFAULTS));
                starts[static_cast<std::size_t>(t)].push_back(copy.buffer.getMaxVersion() - VERSION_RANGE);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::vector<uint32_t> all;
    for (const auto& list : starts)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    for (std::size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], i * VERSION_RANGE);
}

} // namespace
