/*
 * Builds the recorded commands of the render API, from clears and mip generation through copies,
 * resolves, updates and read-backs to queries and render callbacks, and checks what they keep and
 * what they refuse. Accepted commands are read back through their getters. Refused ones go through
 * tables of small recording functions, each run against new resources and expected to stop on the
 * condition text beside it. Textures come from a specification with valid defaults, so a row
 * spells out just what departs from them. Most limits are tried at the last value that fits and
 * the first that does not. Commands are not run on a device here; the render callbacks alone are
 * called, with a placeholder reference.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "ari/command_clear.hpp"
#include "ari/command_gen_mips.hpp"
#include "ari/command_query.hpp"
#include "ari/command_render_callback.hpp"
#include "ari/command_transfers.hpp"
#include "ari/query.hpp"
#include "command_test_support.hpp"
#include "fatal_test_support.hpp"

namespace {

using ari::BindType;
using ari::Pool;
using ari::ResourceFormat;
using ari::ResourceType;
using ari::TextureSubResource;
using ari::UsageFlags;
using ari_test::Resources;

// The recording function receives its resources as an argument, so a row can be listed before any
// resource exists. The text is the condition as the assertion prints it, including its spacing.
struct Case {
    const char* name;
    std::function<void(Resources&)> record;
    const char* text;
};

// Each recording is fatal with its text; every case starts from fresh resources.
void expectEachFatal(const std::vector<Case>& cases) {
    // The resources are created inside the fatal block, so building them is part of the tested
    // statement. A mistake in a row's setup that trips another assertion shows up as a wrong text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FATAL_ASSERTION(
            {
                Resources resources;
                c.record(resources);
            },
            c.text);
    }
}

// A texture of any kind for the transfer cases.
struct TextureSpec {
    // The defaults describe a 64x64 single-level, single-sampled texture the CPU cannot access.
    // Rows use designated initializers, which must name fields in the order declared here, so
    // moving a field breaks them.
    ResourceFormat format = ResourceFormat::A8R8G8B8;
    uint32_t width = 64;
    uint32_t height = 64;
    uint32_t levels = 1;
    ResourceType type = ResourceType::TEXTURE;
    Pool pool = Pool::GPU_READ_WRITE;
    UsageFlags usage = UsageFlags::NONE;
    // Converted to the multisample type by value; 0 stands for a single-sampled texture, as the
    // resolve tests rely on.
    uint32_t samples = 0;
    // Counts array elements and not sets: a cube with the default of 1 already has six sets.
    uint32_t arraySize = 1;
    uint32_t depth = 1;
    BindType bind = BindType::SHADER_RESOURCE;
};

// Turns a specification into a texture made through the resources object. Callers use the raw
// pointer while that object is in scope.
ari::Texture* texture(Resources& resources, const TextureSpec& shape) {
    ari::SurfaceDesc base =
        ari_test::levelDesc(shape.type, shape.format, shape.bind, shape.width, shape.height, shape.depth);
    // Pool, usage and multisampling are set before the mip chain is made, because the chain copies
    // the base description and a texture requires these fields to match on all its levels.
    base.pool_ = shape.pool;
    base.usage_ = shape.usage;
    base.multiSampleType_ = static_cast<ari::MultisampleType>(shape.samples);
    return resources.make<ari::Texture>(shape.type, ari_test::mipChain(base, shape.levels), shape.arraySize, "texture");
}

// Defaults to the first level of the first set, which is what a single-level texture offers.
TextureSubResource level(ari::Texture* texture, uint32_t mipLevel = 0, uint32_t set = 0) {
    return TextureSubResource(texture, mipLevel, set);
}

ari::Buffer* gpuBuffer(Resources& resources, uint64_t size) {
    return resources.buffer(size, BindType::SHADER_RESOURCE);
}

// Used where the pool or CPU access is the point of the test; the shorter helper above leaves both
// at the defaults of the resources object.
ari::Buffer* buffer(Resources& resources, uint64_t size, Pool pool, UsageFlags usage) {
    return resources.buffer(size, BindType::SHADER_RESOURCE, ari::BufferSpecialFlags::NONE, pool, usage);
}

// Clears and mip generation.

TEST(AriClearCommands, RecordTheirValues) {
    Resources resources;
    // Both bind flags are needed: the texture is cleared as a render target here and shown to mip
    // generation through a shader view at the end of the test, which demands levels that can be
    // drawn into.
    ari::Texture* colour = texture(resources, {.bind = BindType::RENDER_TARGET | BindType::SHADER_RESOURCE});
    auto* rtv = resources.make<ari::RenderTargetView>(colour, ResourceFormat::UNKNOWN, 0, 0, 1, "rtv");
    const ari::CommandClearRenderTarget clearColour(rtv, 0xFF336699u);
    EXPECT_EQ(clearColour.getType(), ari::CommandType::ClearRenderTarget);
    EXPECT_EQ(clearColour.getRenderTargetView(), rtv);
    EXPECT_EQ(clearColour.getColor(), 0xFF336699u);

    // Stencil only, on a view that is read-only for depth.
    ari::Texture* depth = texture(resources, {.format = ResourceFormat::D24S8, .bind = BindType::DEPTH_STENCIL});
    auto* readOnlyDepth = resources.make<ari::DepthStencilView>(depth, ResourceFormat::UNKNOWN, 0, 0, 1,
                                                                ari::DSVReadOnlyFlags::READ_ONLY_DEPTH, "dsv");
    // Stencil is the one aspect named in the flags, so the read-only depth does not stand in the
    // way. The depth value 0.5 is still recorded, although the flags do not select it.
    const ari::CommandClearDepthStencil clearStencil(readOnlyDepth, 0.5f, 7, ari::ClearDSVFlags::STENCIL);
    EXPECT_EQ(clearStencil.getDepthStencilView(), readOnlyDepth);
    EXPECT_EQ(clearStencil.getDepth(), 0.5f);
    EXPECT_EQ(clearStencil.getStencil(), 7);
    EXPECT_EQ(clearStencil.getFlags(), ari::ClearDSVFlags::STENCIL);

    ari::Buffer* uavBuffer = resources.buffer(64, BindType::UNORDERED_ACCESS);
    // The view covers the whole buffer: 16 elements of R32F at 4 bytes each are its 64 bytes.
    auto* uav = resources.make<ari::UnorderedAccessView>(uavBuffer, ResourceFormat::R32F, 0, 16, false, "uav");
    // The element type of the array selects the float or the integer form of the command, and
    // isFloat() reports which set of values may be read.
    const ari::CommandClearUnorderedAccess floats(uav, std::array<float, 4>{1.0f, -2.0f, 0.25f, 0.0f});
    EXPECT_TRUE(floats.isFloat());
    EXPECT_EQ(floats.getFloatValues(), (std::array<float, 4>{1.0f, -2.0f, 0.25f, 0.0f}));
    const ari::CommandClearUnorderedAccess uints(uav, std::array<uint32_t, 4>{1, 2, 3, 0xFFFFFFFF});
    EXPECT_FALSE(uints.isFloat());
    EXPECT_EQ(uints.getUintValues(), (std::array<uint32_t, 4>{1, 2, 3, 0xFFFFFFFF}));

    auto* srv = resources.make<ari::ShaderResourceView>(colour, ResourceFormat::A8R8G8B8, 0, 1, 0, 1, "srv");
    EXPECT_EQ(ari::CommandGenerateMips(srv).getShaderResourceView(), srv);
}

// Pairs each missing view with the check that names it, then asks for clears of aspects that the
// view holds read-only, and for mips of views that cannot be written as a texture.
TEST(AriClearCommandsDeathTest, MissingViewsAndReadOnlyAspects) {
    // Makes a depth-stencil view with the given read-only aspects on a new texture, so two rows
    // can differ in the aspect alone.
    const auto depthView = [](Resources& resources, ari::DSVReadOnlyFlags readOnly) {
        ari::Texture* depth = texture(resources, {.format = ResourceFormat::D24S8, .bind = BindType::DEPTH_STENCIL});
        return resources.make<ari::DepthStencilView>(depth, ResourceFormat::UNKNOWN, 0, 0, 1, readOnly, "dsv");
    };
    expectEachFatal({
        {"no render-target view", [](Resources&) { ari::CommandClearRenderTarget(nullptr, 0); }, "rtv"},
        {"no depth-stencil view", [](Resources&) { ari::CommandClearDepthStencil(nullptr, 1, 0, {}); }, "dsv_"},
        {"depth of a depth-read-only view",
         [&](Resources& r) {
             // Both aspects are requested while only depth is read-only: one forbidden aspect is
             // enough to refuse the whole clear, even though stencil could be written.
             ari::CommandClearDepthStencil(depthView(r, ari::DSVReadOnlyFlags::READ_ONLY_DEPTH), 1, 0,
                                           ari::ClearDSVFlags::DEPTH | ari::ClearDSVFlags::STENCIL);
         },
         "!ZQ::containsAllFlags( flags_, ClearDSVFlags::DEPTH ) || !ZQ::containsAllFlags( "
         "dsv_->getTextureReadOnlyFlags(), DSVReadOnlyFlags::READ_ONLY_DEPTH )"},
        {"stencil of a stencil-read-only view",
         [&](Resources& r) {
             ari::CommandClearDepthStencil(depthView(r, ari::DSVReadOnlyFlags::READ_ONLY_STENCIL), 1, 0,
                                           ari::ClearDSVFlags::STENCIL);
         },
         "!ZQ::containsAllFlags( flags_, ClearDSVFlags::STENCIL ) || !ZQ::containsAllFlags( "
         "dsv_->getTextureReadOnlyFlags(), DSVReadOnlyFlags::READ_ONLY_STENCIL )"},
        {"no unordered-access view",
         [](Resources&) { ari::CommandClearUnorderedAccess(nullptr, std::array<uint32_t, 4>{}); }, "uav"},
        {"no view to generate mips of", [](Resources&) { ari::CommandGenerateMips(nullptr); }, "srv"},
        {"mips of a buffer view",
         [](Resources& r) {
             // The view itself is valid, 64 elements of 4 bytes over 256 bytes, so the refusal
             // comes from its resource not being a texture.
             ari::Buffer* b = r.buffer(256, BindType::SHADER_RESOURCE);
             ari::CommandGenerateMips(r.make<ari::ShaderResourceView>(b, ResourceFormat::R32F, 0, 64, false, "srv"));
         },
         "the view shows a texture"},
        {"mips of a texture that is not drawn into",
         [&](Resources& r) {
             // Three levels would leave something to generate; what is lacking is the
             // render-target bind flag.
             ari::Texture* t = texture(r, {.levels = 3, .bind = BindType::SHADER_RESOURCE});
             ari::CommandGenerateMips(r.make<ari::ShaderResourceView>(t, ResourceFormat::A8R8G8B8, 0, 3, 0, 1, "srv"));
         },
         "the texture's levels can be drawn into"},
    });
}

// Buffer and texture copies, resolves.

TEST(AriCopyCommands, AcceptedCopies) {
    Resources resources;
    // The region used below ends exactly at both sizes: 192 + 64 = 256 in the source and 64 + 64 =
    // 128 in the destination. The death test moves each by one byte.
    ari::Buffer* a = gpuBuffer(resources, 256);
    ari::Buffer* b = gpuBuffer(resources, 128);
    const ari::CommandCopyBufferRegion region(a, 192, b, 64, 64); // both ranges end at their buffer's end
    EXPECT_EQ(region.getSourceBuffer(), a);
    EXPECT_EQ(region.getSourceOffset(), 192);
    EXPECT_EQ(region.getDestBuffer(), b);
    EXPECT_EQ(region.getDestOffset(), 64);
    EXPECT_EQ(region.getSize(), 64);

    // Ten levels into eight: source levels 2..9 pair with destination levels 0..7.
    ari::Texture* tenLevels = texture(resources, {.width = 512, .height = 512, .levels = 10});
    ari::Texture* eightLevels = texture(resources, {.width = 128, .height = 128, .levels = 8});
    // The source has 10 - 8 = 2 extra levels, which are skipped at its large end. Its level 2 is
    // 512 >> 2 = 128 wide, equal to the destination's base level, and the remaining pairs halve
    // together.
    const ari::CommandCopyTexture whole(tenLevels, eightLevels);
    EXPECT_EQ(whole.getSourceTexture(), tenLevels);
    EXPECT_EQ(whole.getDestTexture(), eightLevels);

    // Between two levels of one texture; from BC1 into an uncompressed format; to a point inside.
    const ari::Box quarter{0, 0, 0, 32, 32, 1};
    // Level 4 is 512 >> 4 = 32 wide and high, so the 32x32 box fills it exactly. One texture may
    // be both source and destination as long as the two sub-resources differ.
    ari::CommandCopyTextureSubResource(level(tenLevels, 0), &quarter, level(tenLevels, 4), nullptr);
    ari::Texture* bc1 = texture(resources, {.format = ResourceFormat::BC1_UNORM});
    ari::Texture* plain = texture(resources, {.format = ResourceFormat::A16B16G16R16});
    // A BC1 block and an A16B16G16R16 texel are both 64 bits, which is what allows the copy. The
    // 64x64 source is 16x16 blocks and so covers 16x16 texels of the destination.
    ari::CommandCopyTextureSubResource(level(bc1), nullptr, level(plain), nullptr);
    const ari::TexturePoint point{32, 32, 0};
    // The box is 32x32 texels of BC1, or 8x8 blocks, so it lands on the texels from 32 to 39 in
    // both directions, well within 64.
    const ari::CommandCopyTextureSubResource placed(level(bc1), &quarter, level(plain), &point);
    // The record keeps its own copies of the box and point it was checked against.
    ASSERT_NE(placed.getSourceBox(), nullptr);
    // A different address with equal contents shows that the command does not point back at the
    // caller's box, which may go out of scope before the command is used.
    EXPECT_NE(placed.getSourceBox(), &quarter);
    EXPECT_EQ(*placed.getSourceBox(), quarter);
    ASSERT_NE(placed.getDestPoint(), nullptr);
    EXPECT_NE(placed.getDestPoint(), &point);
    EXPECT_EQ(placed.getDestPoint()->x_, 32);
    EXPECT_EQ(placed.getSourceTexture(), level(bc1));
    EXPECT_EQ(placed.getDestTexture(), level(plain));
    // The exact fit: 16x16 texels of BC1 are 4x4 blocks, one texel each on the other side.
    ari::Texture* bc1Small = texture(resources, {.format = ResourceFormat::BC1_UNORM, .width = 16, .height = 16});
    ari::Texture* plainSmall = texture(resources, {.format = ResourceFormat::A16B16G16R16, .width = 4, .height = 4});
    ari::CommandCopyTextureSubResource(level(bc1Small), nullptr, level(plainSmall), nullptr);
    // The reverse direction: 4x4 texels become 4x4 blocks, which span the full 16x16 of the BC1
    // level.
    ari::CommandCopyTextureSubResource(level(plainSmall), nullptr, level(bc1Small), nullptr);

    // Format and extent are left at the defaults on both sides, because a resolve requires them to
    // agree; just the sample count may differ.
    ari::Texture* multisampled = texture(resources, {.samples = 4, .bind = BindType::RENDER_TARGET});
    ari::Texture* single = texture(resources, {});
    const ari::CommandResolveSubResource resolve(level(multisampled), level(single));
    EXPECT_EQ(resolve.getSourceSurface(), level(multisampled));
    EXPECT_EQ(resolve.getDestSurface(), level(single));
}

TEST(AriCopyCommandsDeathTest, BufferRegionCopies) {
    // The source is 256 bytes and the destination 128. A copy of 64 from 193 ends at 257, and one
    // to 65 ends at 129, each a single byte too far while the other range still fits.
    const auto copy = [](Resources& r, int32_t sourceOffset, int32_t destOffset, int32_t size) {
        ari::CommandCopyBufferRegion(gpuBuffer(r, 256), sourceOffset, gpuBuffer(r, 128), destOffset, size);
    };
    // The wrapping row adds 2 to INT_MAX. In 32 bits the sum would turn negative and pass a
    // comparison with the buffer size, so the check has to add in a wider type.
    expectEachFatal({
        {"no source", [](Resources& r) { ari::CommandCopyBufferRegion(nullptr, 0, gpuBuffer(r, 4), 0, 4); },
         "sourceBuffer"},
        {"no destination", [](Resources& r) { ari::CommandCopyBufferRegion(gpuBuffer(r, 4), 0, nullptr, 0, 4); },
         "destBuffer"},
        {"CPU-writable source",
         [](Resources& r) {
             ari::CommandCopyBufferRegion(buffer(r, 64, Pool::DYNAMIC, UsageFlags::CPU_WRITE), 0, gpuBuffer(r, 64), 0,
                                          4);
         },
         "!ZQ::containsAnyFlags( sourceBuffer_->getUsageFlags(), UsageFlags::CPU_WRITE )"},
        {"CPU-writable destination",
         [](Resources& r) {
             ari::CommandCopyBufferRegion(gpuBuffer(r, 64), 0, buffer(r, 64, Pool::STAGING, UsageFlags::CPU_WRITE), 0,
                                          4);
         },
         "!ZQ::containsAnyFlags( destBuffer_->getUsageFlags(), UsageFlags::CPU_WRITE )"},
        {"negative source offset", [&](Resources& r) { copy(r, -1, 0, 4); }, "sourceOffset >= 0"},
        {"negative destination offset", [&](Resources& r) { copy(r, 0, -1, 4); }, "destOffset >= 0"},
        {"nothing to copy", [&](Resources& r) { copy(r, 0, 0, 0); }, "size > 0"},
        {"one byte past the source", [&](Resources& r) { copy(r, 193, 0, 64); },
         "( sourceOffset + size ) <= static_cast<ssize_t>( sourceBuffer_->getSize() )"},
        {"source range wrapping in 32 bits", [&](Resources& r) { copy(r, INT_MAX, 0, 2); },
         "( sourceOffset + size ) <= static_cast<ssize_t>( sourceBuffer_->getSize() )"},
        {"one byte past the destination", [&](Resources& r) { copy(r, 0, 65, 64); },
         "( destOffset + size ) <= static_cast<ssize_t>( destBuffer_->getSize() )"},
        {"a buffer onto itself",
         [](Resources& r) {
             // The ranges 0 to 15 and 32 to 47 do not overlap, so the row shows that the buffers
             // themselves must differ and not merely the bytes touched.
             ari::Buffer* b = gpuBuffer(r, 64);
             ari::CommandCopyBufferRegion(b, 0, b, 32, 16);
         },
         "sourceBuffer_ != destBuffer_"},
    });
}

// Breaks one requirement of a whole-texture copy per row. The cube against six array elements has
// equal set counts, 6 and 6, so the comparison of texture types is what catches it.
TEST(AriCopyCommandsDeathTest, WholeTextureCopies) {
    const auto copy = [](Resources& r, const TextureSpec& source, const TextureSpec& dest) {
        ari::CommandCopyTexture(texture(r, source), texture(r, dest));
    };
    expectEachFatal({
        {"no source", [](Resources& r) { ari::CommandCopyTexture(nullptr, texture(r, {})); }, "sourceTexture_"},
        {"no destination", [](Resources& r) { ari::CommandCopyTexture(texture(r, {}), nullptr); }, "destTexture_"},
        {"a texture onto itself",
         [](Resources& r) {
             ari::Texture* t = texture(r, {});
             ari::CommandCopyTexture(t, t);
         },
         "sourceTexture_ != destTexture_"},
        {"other format", [&](Resources& r) { copy(r, {}, {.format = ResourceFormat::X8R8G8B8}); },
         "srcDesc.format_ == destDesc.format_"},
        {"other sample count",
         [&](Resources& r) {
             // The destination gets the same bind type as the source, leaving the sample count as
             // the difference between them.
             copy(r, {.samples = 4, .bind = BindType::RENDER_TARGET}, {.bind = BindType::RENDER_TARGET});
         },
         "srcDesc.multiSampleType_ == destDesc.multiSampleType_"},
        {"fewer source levels", [&](Resources& r) { copy(r, {.levels = 2}, {.levels = 3}); },
         "sourceTexture_->getLevelCount() >= destTexture_->getLevelCount()"},
        {"other array size", [&](Resources& r) { copy(r, {.arraySize = 2}, {}); },
         "sourceTexture_->getNumSets() == destTexture_->getNumSets()"},
        {"a cube into six array elements",
         [&](Resources& r) { copy(r, {.type = ResourceType::CUBETEXTURE}, {.arraySize = 6}); },
         "sourceTexture_->getTextureType() == destTexture_->getTextureType()"},
        {"paired levels of other widths",
         [&](Resources& r) {
             // With 4 levels against 2, source level 2 meets destination level 0. It is 512 >> 2 =
             // 128 wide against 256, but 128 >> 2 = 32 high against 32, so the width check fires
             // and not the height check.
             copy(r, {.width = 512, .height = 128, .levels = 4}, {.width = 256, .height = 32, .levels = 2});
         },
         "srcDesc.width_ == destDesc.width_"},
        {"paired levels of other heights", [&](Resources& r) { copy(r, {.height = 32}, {}); },
         "srcDesc.height_ == destDesc.height_"},
    });
}

TEST(AriCopyCommandsDeathTest, SubResourceCopies) {
    // Copies between the base levels of two new textures. Box and point default to null, so rows
    // about formats or types can leave them out.
    const auto copy = [](Resources& r, const TextureSpec& source, const TextureSpec& dest,
                         const ari::Box* box = nullptr, const ari::TexturePoint* point = nullptr) {
        ari::CommandCopyTextureSubResource(level(texture(r, source)), box, level(texture(r, dest)), point);
    };
    static const ari::Box whole{0, 0, 0, 64, 64, 1};
    // Lies half inside the 64-wide level, from 32 to 96. The destination in its row is 128 wide,
    // so the source is the side that refuses it.
    static const ari::Box pastTheSource{32, 0, 0, 96, 64, 1};
    // Its left edge 10 is beyond its right edge 5, which must be rejected before any width is
    // derived from it.
    static const ari::Box backwards{10, 0, 0, 5, 1, 1};
    // Inside the destination as a point, but a 64-wide box placed there reaches 16 + 64 = 80 on a
    // level 64 wide.
    static const ari::TexturePoint inside{16, 0, 0};
    static const ari::TexturePoint above{0, -1, 0};
    expectEachFatal({
        {"no source",
         [](Resources& r) { ari::CommandCopyTextureSubResource({}, nullptr, level(texture(r, {})), nullptr); },
         "sourceTexture_.valid()"},
        {"no destination",
         [](Resources& r) { ari::CommandCopyTextureSubResource(level(texture(r, {})), nullptr, {}, nullptr); },
         "destTexture_.valid()"},
        {"a level onto itself",
         [](Resources& r) {
             // Two separately made sub-resources with the same texture, level and set compare
             // equal, so the copy is refused even without overlapping boxes being worked out.
             ari::Texture* t = texture(r, {});
             ari::CommandCopyTextureSubResource(level(t), nullptr, level(t), nullptr);
         },
         "sourceTexture_ != destTexture_"},
        {"BC1 into BC3",
         [&](Resources& r) { copy(r, {.format = ResourceFormat::BC1_UNORM}, {.format = ResourceFormat::BC3_UNORM}); },
         "srcDesc.format_ == destDesc.format_ || ( uint32_t( isCompressedFormat( srcDesc.format_ ) ) ^ uint32_t( "
         "isCompressedFormat( destDesc.format_ ) ) )"},
        {"two uncompressed formats", [&](Resources& r) { copy(r, {}, {.format = ResourceFormat::R32F}); },
         "srcDesc.format_ == destDesc.format_ || ( uint32_t( isCompressedFormat( srcDesc.format_ ) ) ^ uint32_t( "
         "isCompressedFormat( destDesc.format_ ) ) )"},
        {"other sample quality",
         [](Resources& r) {
             // Built by hand because TextureSpec carries no quality field. Both textures have the
             // same sample count, so the earlier comparison of sample types cannot catch the pair.
             ari::SurfaceDesc desc =
                 ari_test::levelDesc(ResourceType::TEXTURE, ResourceFormat::A8R8G8B8, BindType::RENDER_TARGET, 64, 64);
             desc.multiSampleType_ = static_cast<ari::MultisampleType>(4);
             auto* a = r.make<ari::Texture>(ResourceType::TEXTURE, std::vector{desc}, 1, "a");
             // The first texture already took its own copy of the description in a vector, so this
             // change reaches the second one alone.
             desc.multiSampleQuality_ = 1;
             auto* b = r.make<ari::Texture>(ResourceType::TEXTURE, std::vector{desc}, 1, "b");
             ari::CommandCopyTextureSubResource(level(a), nullptr, level(b), nullptr);
         },
         "srcDesc.multiSampleQuality_ == destDesc.multiSampleQuality_"},
        {"volume into 2D", [&](Resources& r) { copy(r, {.type = ResourceType::VOLUMETEXTURE}, {}); },
         "( srcTexType == ResourceType::TEXTURE ) || ( srcTexType == ResourceType::CUBETEXTURE )"},
        {"2D into volume", [&](Resources& r) { copy(r, {}, {.type = ResourceType::VOLUMETEXTURE, .depth = 4}); },
         "( destTexType == ResourceType::TEXTURE ) || ( destTexType == ResourceType::CUBETEXTURE )"},
        {"backwards box", [&](Resources& r) { copy(r, {}, {}, &backwards); }, "!box || box->isValid()"},
        {"box reaching past the source", [&](Resources& r) { copy(r, {}, {.width = 128}, &pastTheSource); },
         "isSubBox( desc, box )"},
        {"whole level into a narrower one", [&](Resources& r) { copy(r, {}, {.width = 32}); },
         "destAt.x_ / destUnit.width_ + unitsWide <= unitCount( destDesc.width_, destUnit.width_ )"},
        {"box into a shorter level", [&](Resources& r) { copy(r, {}, {.height = 32}, &whole); },
         "destAt.y_ / destUnit.height_ + unitsHigh <= unitCount( destDesc.height_, destUnit.height_ )"},
        {"placed above the destination", [&](Resources& r) { copy(r, {}, {}, &whole, &above); }, "0 <= destAt.y_"},
        {"placed so that it runs past the destination", [&](Resources& r) { copy(r, {}, {}, &whole, &inside); },
         "destAt.x_ / destUnit.width_ + unitsWide <= unitCount( destDesc.width_, destUnit.width_ )"},
        // One compressed side: a texel of the uncompressed side is one 4x4 block of the other.
        {"16x16 texels into 16x16 texels of BC1 (4x4 blocks)",
         [&](Resources& r) {
             // Sixteen texels across would become sixteen blocks, and a 16-wide BC1 level has 16 /
             // 4 = 4. Equal extents in texels therefore do not mean that a copy between the two
             // kinds fits.
             copy(r, {.format = ResourceFormat::A16B16G16R16, .width = 16, .height = 16},
                  {.format = ResourceFormat::BC1_UNORM, .width = 16, .height = 16});
         },
         "destAt.x_ / destUnit.width_ + unitsWide <= unitCount( destDesc.width_, destUnit.width_ )"},
        {"BC1 box not on block boundaries",
         [&](Resources& r) {
             // The box is 8 wide, a whole number of blocks, but starts at 2 in the middle of one.
             // Its top and bottom, 0 and 8, are aligned, so the width check is the one to fail.
             static const ari::Box unaligned{2, 0, 0, 10, 8, 1};
             copy(r, {.format = ResourceFormat::BC1_UNORM}, {.format = ResourceFormat::A16B16G16R16}, &unaligned);
         },
         "isUnitAligned( box.left_, box.right_, desc.width_, unit.width_ )"},
        {"point inside a BC1 block",
         [&](Resources& r) {
             static const ari::Box four{0, 0, 0, 4, 4, 1};
             // The 4x4 source texels would need 4x4 blocks and there is room for them; the row
             // fails because 2 % 4 leaves a remainder.
             static const ari::TexturePoint midBlock{2, 0, 0};
             copy(r, {.format = ResourceFormat::A16B16G16R16}, {.format = ResourceFormat::BC1_UNORM}, &four, &midBlock);
         },
         "destAt.x_ % destUnit.width_ == 0"},
        {"BC1 blocks into texels of another size",
         [&](Resources& r) { copy(r, {.format = ResourceFormat::BC1_UNORM}, {.format = ResourceFormat::A8R8G8B8}); },
         "srcUnit.bits_ == destUnit.bits_"},
    });
}

TEST(AriCopyCommandsDeathTest, Resolves) {
    // A valid resolve source. Rows reuse it and change the destination, or use it on both sides to
    // offer a multisampled destination.
    const TextureSpec msaa{.samples = 4, .bind = BindType::RENDER_TARGET};
    const auto resolve = [](Resources& r, const TextureSpec& source, const TextureSpec& dest) {
        ari::CommandResolveSubResource(level(texture(r, source)), level(texture(r, dest)));
    };
    expectEachFatal({
        {"no source", [](Resources& r) { ari::CommandResolveSubResource({}, level(texture(r, {}))); },
         "sourceSurface_.valid()"},
        {"no destination", [&](Resources& r) { ari::CommandResolveSubResource(level(texture(r, msaa)), {}); },
         "destSurface_.valid()"},
        {"into a staging texture",
         [&](Resources& r) { resolve(r, msaa, {.pool = Pool::STAGING, .usage = UsageFlags::CPU_READ}); },
         "isGPUPool( destSurface_.getDesc().pool_ )"},
        {"a surface onto itself",
         [&](Resources& r) {
             // One multisampled texture for both sides, so the identity check has to come before
             // the one on the destination's sample count for this text to appear.
             ari::Texture* t = texture(r, msaa);
             ari::CommandResolveSubResource(level(t), level(t));
         },
         "sourceSurface_ != destSurface_"},
        {"from a single-sampled surface", [&](Resources& r) { resolve(r, {}, {}); },
         "sourceSurface.getDesc().multiSampleType_ != ari::MultisampleType::NONE"},
        {"into a multisampled surface", [&](Resources& r) { resolve(r, msaa, msaa); },
         "destSurface.getDesc().multiSampleType_ == ari::MultisampleType::NONE"},
        {"into another format", [&](Resources& r) { resolve(r, msaa, {.format = ResourceFormat::X8R8G8B8}); },
         "sourceSurface_.getDesc().format_ == destSurface_.getDesc().format_"},
        {"into a narrower surface", [&](Resources& r) { resolve(r, msaa, {.width = 32}); },
         "sourceSurface_.getDesc().width_ == destSurface_.getDesc().width_"},
        {"from a depth-stencil format",
         [&](Resources& r) {
             // Sample counts, formats and extents are right for a resolve here, which leaves the
             // depth-stencil format itself as the reason for refusal.
             resolve(r, {.format = ResourceFormat::D24S8, .samples = 4, .bind = BindType::DEPTH_STENCIL},
                     {.format = ResourceFormat::D24S8, .bind = BindType::DEPTH_STENCIL});
         },
         "!isDepthStencilFormat( sourceSurface_.getDesc().format_ )"},
    });
}

// Updates from CPU data.

const uint8_t BYTES[64] = {};

// Gives a view of the first bytes of the array without copying them; the accepted case compares
// the pointer. The count must stay within the 64 bytes, and the largest used here is 48.
ZQ::BufferPtr<const uint8_t> bytes(size_t count) { return ZQ::BufferPtr<const uint8_t>(BYTES, count); }

// The update callbacks are recorded and compared by address in these tests, so an empty body is
// enough. The buffer form takes a byte view and the texture form a locked box, which keeps the two
// from being exchanged.
void writeNothing(ZQ::WriteOnlyArrayView&, const ari::CommandCallbackData&) {}
void writeNoTexels(ari::WriteOnlyLockedTextureBox&, const ari::CommandCallbackData&) {}

TEST(AriUpdateCommands, AcceptedUpdates) {
    Resources resources;
    ari::Buffer* dynamic = buffer(resources, 64, Pool::DYNAMIC, UsageFlags::CPU_WRITE);
    // A dynamic buffer needs nonzero lock flags, hence the 1. The range 16 + 48 = 64 ends exactly
    // at the buffer's end, and the data is as long as the range, as an update without a callback
    // requires.
    const ari::CommandUpdateBuffer direct(dynamic, nullptr, 16, 48, 1, bytes(48));
    EXPECT_EQ(direct.getBuffer(), dynamic);
    EXPECT_EQ(direct.getStagingBuffer(), nullptr);
    EXPECT_EQ(direct.getOffsetToLock(), 16);
    EXPECT_EQ(direct.getSizeToLock(), 48);
    EXPECT_EQ(direct.getLockFlags(), 1u);
    EXPECT_EQ(direct.getUpdateCallback(), nullptr);
    EXPECT_EQ(direct.getUserData().data(), BYTES);
    EXPECT_EQ(direct.getUserData().size(), 48u);

    // Through a staging buffer into a buffer the CPU cannot write; by callback with data of any size.
    ari::Buffer* gpu = gpuBuffer(resources, 64);
    // Half as large as the target, because the staging buffer has to hold the updated range and
    // not the whole buffer.
    ari::Buffer* staging = buffer(resources, 32, Pool::STAGING, UsageFlags::CPU_WRITE);
    // The target range starts at 32, yet 32 bytes of staging are enough: the size is compared with
    // the staging buffer without the offset.
    ari::CommandUpdateBuffer(gpu, staging, 32, 32, 0, bytes(32));
    const ari::CommandUpdateBuffer byCallback(gpu, staging, 0, 32, 0, writeNothing, bytes(3));
    EXPECT_EQ(byCallback.getUpdateCallback(), &writeNothing);

    const ari::Box box{8, 8, 0, 16, 24, 1};
    ari::Texture* writable = texture(resources, {.pool = Pool::DYNAMIC, .usage = UsageFlags::CPU_WRITE});
    // The texture is CPU-writable, so the staging sub-resource is left empty; a staging level
    // beside such a texture is refused, as the death test shows.
    const ari::CommandUpdateTexture texels(level(writable), {}, &box, writeNoTexels, bytes(4));
    EXPECT_EQ(texels.getTextureSubResource(), level(writable));
    EXPECT_FALSE(texels.getStagingSubResource().valid());
    ASSERT_NE(texels.getBox(), nullptr);
    EXPECT_NE(texels.getBox(), &box) << "the record's own copy";
    EXPECT_EQ(*texels.getBox(), box);
    EXPECT_EQ(texels.getUpdateCallback(), &writeNoTexels);
    EXPECT_EQ(texels.getCallbackData().size(), 4u);
    ari::Texture* stagingTexture = texture(resources, {.pool = Pool::STAGING, .usage = UsageFlags::CPU_WRITE});
    // The other legal pairing: the target is out of the CPU's reach and the staging level has its
    // format and extent. The null box stands for the whole level.
    ari::CommandUpdateTexture(level(texture(resources, {})), level(stagingTexture), nullptr, writeNoTexels, {});
    // Without a callback the record writes no texel: a device calls its update only with one.
    const ari::CommandUpdateTexture nothing(level(writable), {}, nullptr, nullptr, {});
    EXPECT_EQ(nothing.getUpdateCallback(), nullptr);
}

TEST(AriUpdateCommandsDeathTest, BufferUpdates) {
    // Records an update from plain data. The data size is a separate argument so that one row can
    // make it differ from the range, 5 bytes against 4.
    const auto update = [](ari::Buffer* target, ari::Buffer* staging, int32_t offset, int32_t size, uint32_t flags,
                           size_t dataSize) {
        ari::CommandUpdateBuffer(target, staging, offset, size, flags, bytes(dataSize));
    };
    // CPU-writable but not dynamic. Such a buffer takes no staging buffer and must have zero lock
    // flags, so rows about ranges pass 0 for them.
    const auto writable = [](Resources& r) { return buffer(r, 64, Pool::GPU_READ_WRITE, UsageFlags::CPU_WRITE); };
    // The range rows use a 64-byte buffer: 33 + 32 = 65 is one byte too many, and INT_MAX + 2 is
    // refused only if the sum is formed in more than 32 bits. Lock flags are checked in both
    // directions, missing on a dynamic buffer and present on another.
    expectEachFatal({
        {"no buffer", [&](Resources&) { update(nullptr, nullptr, 0, 4, 0, 4); }, "buffer_"},
        {"a staging buffer as the target",
         [&](Resources& r) { update(buffer(r, 64, Pool::STAGING, UsageFlags::CPU_WRITE), nullptr, 0, 4, 0, 4); },
         "buffer_->getPool() != Pool::STAGING"},
        {"staging for a CPU-writable buffer",
         [&](Resources& r) { update(writable(r), buffer(r, 64, Pool::STAGING, UsageFlags::CPU_WRITE), 0, 4, 0, 4); },
         "!ZQ::containsAllFlags( buffer_->getUsageFlags(), UsageFlags::CPU_WRITE )"},
        {"a staging buffer from another pool",
         [&](Resources& r) { update(gpuBuffer(r, 64), gpuBuffer(r, 64), 0, 4, 0, 4); },
         "staging pool == Pool::STAGING"},
        // As a texture update's staging level: the CPU writes the staging buffer.
        {"a staging buffer the CPU only reads",
         [&](Resources& r) {
             update(gpuBuffer(r, 64), buffer(r, 64, Pool::STAGING, UsageFlags::CPU_READ), 0, 4, 0, 4);
         },
         "ZQ::containsAllFlags( staging usage, access )"},
        {"a staging buffer too small",
         [&](Resources& r) {
             // The 16 bytes fit the 64-byte target, so the 8-byte staging buffer is what falls
             // short.
             update(gpuBuffer(r, 64), buffer(r, 8, Pool::STAGING, UsageFlags::CPU_WRITE), 0, 16, 0, 16);
         },
         "static_cast<ssize_t>( stagingBuffer_->getSize() ) >= sizeToLock_"},
        {"no staging for a buffer the CPU cannot write",
         [&](Resources& r) { update(gpuBuffer(r, 64), nullptr, 0, 4, 0, 4); },
         "ZQ::containsAllFlags( buffer_->getUsageFlags(), UsageFlags::CPU_WRITE )"},
        {"negative offset", [&](Resources& r) { update(writable(r), nullptr, -1, 4, 0, 4); }, "offsetToLock_ >= 0"},
        {"negative size", [&](Resources& r) { update(writable(r), nullptr, 0, -1, 0, 4); }, "sizeToLock_ >= 0"},
        {"one byte past the end", [&](Resources& r) { update(writable(r), nullptr, 33, 32, 0, 32); },
         "static_cast<ssize_t>( buffer_->getSize() ) >= ( offsetToLock_ + sizeToLock_ )"},
        {"range wrapping in 32 bits", [&](Resources& r) { update(writable(r), nullptr, INT_MAX, 2, 0, 2); },
         "static_cast<ssize_t>( buffer_->getSize() ) >= ( offsetToLock_ + sizeToLock_ )"},
        {"a dynamic buffer without lock flags",
         [&](Resources& r) { update(buffer(r, 64, Pool::DYNAMIC, UsageFlags::CPU_WRITE), nullptr, 0, 4, 0, 4); },
         "ZQ::hasAnyFlags( lockFlags_ ) == ( buffer_->getPool() == Pool::DYNAMIC )"},
        {"lock flags for a GPU read-write buffer", [&](Resources& r) { update(writable(r), nullptr, 0, 4, 2, 4); },
         "ZQ::hasAnyFlags( lockFlags_ ) == ( buffer_->getPool() == Pool::DYNAMIC )"},
        {"data of another size", [&](Resources& r) { update(writable(r), nullptr, 0, 4, 0, 5); },
         "userData_.size() == sizeToLock_"},
    });
}

TEST(AriUpdateCommandsDeathTest, TextureUpdates) {
    // Left and right are both 4, so the box has no width although its height is 4.
    static const ari::Box empty{4, 4, 0, 4, 8, 1};
    static const ari::Box pastTheLevel{32, 0, 0, 96, 8, 1};
    static const ari::Box wide{0, 0, 0, 64, 8, 1};
    const TextureSpec cpuWritable{.pool = Pool::DYNAMIC, .usage = UsageFlags::CPU_WRITE};
    const TextureSpec stagingWritable{.pool = Pool::STAGING, .usage = UsageFlags::CPU_WRITE};
    // Takes the staging specification by pointer: null means an update without staging, which is
    // passed on as an empty sub-resource. The callback data stays empty, since the rows test the
    // target, the staging level and the box.
    const auto update = [](Resources& r, const TextureSpec& target, const TextureSpec* staging, const ari::Box* box) {
        ari::CommandUpdateTexture(level(texture(r, target)),
                                  staging ? level(texture(r, *staging)) : TextureSubResource(), box, writeNoTexels, {});
    };
    expectEachFatal({
        {"no texture", [](Resources&) { ari::CommandUpdateTexture({}, {}, nullptr, writeNoTexels, {}); },
         "texSubRsc.valid()"},
        {"empty box", [&](Resources& r) { update(r, cpuWritable, nullptr, &empty); }, "box_->getWidth() > 0"},
        {"box past the level", [&](Resources& r) { update(r, cpuWritable, nullptr, &pastTheLevel); },
         "isSubBox( desc, box )"},
        {"staging for a CPU-writable texture", [&](Resources& r) { update(r, cpuWritable, &stagingWritable, nullptr); },
         "!ZQ::containsAllFlags( desc.usage_, UsageFlags::CPU_WRITE )"},
        {"staging from a GPU pool",
         [&](Resources& r) {
             // The usage is what a staging level needs and the pool stays GPU_READ_WRITE, so the
             // row isolates the pool check.
             const TextureSpec gpuStaging{.usage = UsageFlags::CPU_WRITE};
             update(r, {}, &gpuStaging, nullptr);
         },
         "staging pool == Pool::STAGING"},
        {"staging the CPU only reads",
         [&](Resources& r) {
             const TextureSpec readOnly{.pool = Pool::STAGING, .usage = UsageFlags::CPU_READ};
             update(r, {}, &readOnly, nullptr);
         },
         "ZQ::containsAllFlags( staging usage, access )"},
        {"box wider than the staging level",
         [&](Resources& r) {
             const TextureSpec narrow{.width = 32, .pool = Pool::STAGING, .usage = UsageFlags::CPU_WRITE};
             // The 64-wide box fits the target exactly but not the 32-wide staging level, so the
             // box has to be checked against both levels.
             update(r, {}, &narrow, &wide);
         },
         "isSubBox( desc, box )"},
        // As wide as the staging level, but placed where the staging level has no texels.
        {"box placed past the staging level",
         [&](Resources& r) {
             // The box keeps its position on the staging level: 32 to 64 is a valid part of the
             // target, and lies wholly outside a staging level that covers 0 to 32.
             static const ari::Box right{32, 0, 0, 64, 8, 1};
             const TextureSpec narrow{.width = 32, .pool = Pool::STAGING, .usage = UsageFlags::CPU_WRITE};
             update(r, {}, &narrow, &right);
         },
         "isSubBox( desc, box )"},
        // On the texture's edge, but in the middle of a block of the larger staging level.
        {"box on the edge of the texture, inside a block of the staging level",
         [&](Resources& r) {
             // On the 6x6 texture the box may end at 6, since that is the level's edge. On the 8x8
             // staging level 6 falls inside the block from 4 to 8, so the same box is no longer
             // made of whole blocks there.
             static const ari::Box edge{4, 4, 0, 6, 6, 1};
             const TextureSpec bc1{.format = ResourceFormat::BC1_UNORM, .width = 6, .height = 6};
             const TextureSpec staging{.format = ResourceFormat::BC1_UNORM,
                                       .width = 8,
                                       .height = 8,
                                       .pool = Pool::STAGING,
                                       .usage = UsageFlags::CPU_WRITE};
             update(r, bc1, &staging, &edge);
         },
         "isUnitAligned( box.left_, box.right_, desc.width_, unit.width_ )"},
        {"level taller than the staging level",
         [&](Resources& r) {
             // The staging level keeps the width of 64 and halves the height, so the width
             // comparison passes and the height is reported.
             const TextureSpec shortStaging{.height = 32, .pool = Pool::STAGING, .usage = UsageFlags::CPU_WRITE};
             update(r, {}, &shortStaging, nullptr);
         },
         "desc.height_ <= stagingDesc.height_"},
        // The whole staging level is copied into the texture: a larger one would fill past it.
        {"staging level larger than the texture, no box",
         [&](Resources& r) {
             const TextureSpec small{.width = 16, .height = 16};
             // Being at least as large as the texture is not enough without a box: all 64 texels
             // of staging width would go into 16, and the bound of the copy refuses it.
             update(r, small, &stagingWritable, nullptr);
         },
         "destAt.x_ / destUnit.width_ + unitsWide <= unitCount( destDesc.width_, destUnit.width_ )"},
        {"staging of another format",
         [&](Resources& r) {
             const TextureSpec other{
                 .format = ResourceFormat::X8R8G8B8, .pool = Pool::STAGING, .usage = UsageFlags::CPU_WRITE};
             // The extents agree and the two formats have texels of the same size, yet a staging
             // level must have exactly the texture's format.
             update(r, {}, &other, nullptr);
         },
         "desc.format_ == stagingDesc.format_"},
        {"no staging for a texture the CPU cannot write", [&](Resources& r) { update(r, {}, nullptr, nullptr); },
         "ZQ::containsAllFlags( desc.usage_, UsageFlags::CPU_WRITE )"},
    });
}

// Every record that moves texels of a box counts it in whole units of the level: on a block-
// compressed level the box starts on a block and ends on one or at the level's edge.
TEST(AriTransferCommandsDeathTest, BoxesAreInWholeBlocksForEveryTransfer) {
    // The read-back command needs a status word to write to; no row here looks at its value.
    static std::atomic<ari::OpStatus> status;
    // Large enough for the read-back of a whole 64x64 BC1 level, which is 16 x 16 blocks of 8
    // bytes, or 2048 bytes.
    static uint8_t cpu[4096];
    const char* const widthText = "isUnitAligned( box.left_, box.right_, desc.width_, unit.width_ )";
    const char* const heightText = "isUnitAligned( box.top_, box.bottom_, desc.height_, unit.height_ )";
    const TextureSpec bc1{.format = ResourceFormat::BC1_UNORM};
    // One way of recording per command that takes a box. A new command with a box joins the rule
    // by a row here and is then tried with all the boxes below.
    const struct {
        const char* name;
        std::function<void(Resources&, const ari::Box*)> record;
    } records[] = {
        {"update",
         [&](Resources& r, const ari::Box* box) {
             // Works on a copy of the shared specification, since each command needs its own pool
             // and CPU access.
             TextureSpec target = bc1;
             target.pool = Pool::DYNAMIC;
             target.usage = UsageFlags::CPU_WRITE;
             ari::CommandUpdateTexture(level(texture(r, target)), {}, box, writeNoTexels, {});
         }},
        {"update through staging",
         [&](Resources& r, const ari::Box* box) {
             TextureSpec staging = bc1;
             staging.pool = Pool::STAGING;
             staging.usage = UsageFlags::CPU_WRITE;
             ari::CommandUpdateTexture(level(texture(r, bc1)), level(texture(r, staging)), box, writeNoTexels, {});
         }},
        {"read-back",
         [&](Resources& r, const ari::Box* box) {
             TextureSpec readable = bc1;
             readable.pool = Pool::STAGING;
             readable.usage = UsageFlags::CPU_READ;
             ari::Texture* t = texture(r, readable);
             // The layout is derived from the same level and box that the command receives, so the
             // two agree and the box's alignment is the rule under test.
             const ari::SurfaceInfo layout = ari::getSurfaceInfo(t->getBaseLevelDesc(), box);
             ari::CommandReadbackTexture(level(t), box, {cpu, sizeof(cpu)}, layout, 0, &status);
         }},
        {"copy",
         [&](Resources& r, const ari::Box* box) {
             ari::CommandCopyTextureSubResource(level(texture(r, bc1)), box, level(texture(r, bc1)), nullptr);
         }},
    };
    // Four texels wide like a block, but shifted by one: from 1 to 5 it touches two blocks and
    // covers neither.
    static const ari::Box leftInBlock{1, 0, 0, 5, 4, 1};
    static const ari::Box oneTexel{2, 2, 0, 3, 3, 1};
    // The right side at 6 would be allowed on a level 6 wide. On this 64-wide level it cuts the
    // block from 4 to 8.
    static const ari::Box rightInBlock{0, 0, 0, 6, 4, 1};
    static const ari::Box twoBlocksSpanned{2, 0, 0, 6, 4, 1};
    // The horizontal sides, 0 and 4, are aligned, so the bottom at 6 is what fails and the height
    // text is expected.
    static const ari::Box bottomInBlock{0, 0, 0, 4, 6, 1};
    const struct {
        const char* name;
        const ari::Box* box;
        const char* text;
    } boxes[] = {
        {"left inside a block", &leftInBlock, widthText},
        {"one texel inside a block", &oneTexel, widthText},
        {"right inside a block away from the edge", &rightInBlock, widthText},
        {"four texels over two blocks", &twoBlocksSpanned, widthText},
        {"bottom inside a block away from the edge", &bottomInBlock, heightText},
    };
    // Four commands against five boxes give twenty fatal runs, each with new resources. The two
    // nested traces name both the command and the box.
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        for (const auto& b : boxes) {
            SCOPED_TRACE(b.name);
            EXPECT_FATAL_ASSERTION(
                {
                    Resources resources;
                    r.record(resources, b.box);
                },
                b.text);
        }
    }
    // Whole blocks, and a box ending at a 6x6 level's edge, are recorded.
    Resources resources;
    ari::CommandList list(1, 256);
    // A 6x6 level has a last block with just 2x2 texels in it. Staging with CPU reads is what the
    // read-back demands.
    TextureSpec edgy = bc1;
    edgy.width = 6;
    edgy.height = 6;
    edgy.pool = Pool::STAGING;
    edgy.usage = UsageFlags::CPU_READ;
    static const ari::Box edge{4, 4, 0, 6, 6, 1};
    ari::Texture* t = texture(resources, edgy);
    const ari::SurfaceInfo layout = ari::getSurfaceInfo(t->getBaseLevelDesc(), &edge);
    // The box of 2x2 texels at the corner still counts as one whole BC1 block of 8 bytes, and the
    // CPU buffer handed over below has exactly that size.
    EXPECT_EQ(layout.numBytes_, 8u);
    list.emplace_back<ari::CommandReadbackTexture>(level(t), &edge, ZQ::BufferPtr<uint8_t>(cpu, 8), layout, 0, &status);
    // Runs from 4 to 12 across and from 8 to 16 down: 2x2 whole blocks, none of them at an edge of
    // the 64x64 level.
    static const ari::Box blocks{4, 8, 0, 12, 16, 1};
    list.emplace_back<ari::CommandCopyTextureSubResource>(level(texture(resources, bc1)), &blocks,
                                                          level(texture(resources, bc1)), nullptr);
    EXPECT_EQ(list.size(), 2u);
}

// A partial edge block of a compressed source lands only on the destination level's edge.
TEST(AriCopyCommandsDeathTest, PartialEdgeBlocksLandOnTheDestinationsEdge) {
    // The corner block of the 6x6 source. It starts on a block boundary and holds 2x2 texels,
    // which is legal in the source because it ends at the level's edge.
    static const ari::Box edge{4, 4, 0, 6, 6, 1};
    // Aligned and with plenty of room on the 16x16 destination, but the two texels would end at 6,
    // where that level continues.
    static const ari::TexturePoint interior{4, 4, 0};
    static const ari::TexturePoint widthEdge{12, 0, 0};
    const TextureSpec small{.format = ResourceFormat::BC1_UNORM, .width = 6, .height = 6};
    const TextureSpec large{.format = ResourceFormat::BC1_UNORM, .width = 16, .height = 16};
    const TextureSpec tiny{.format = ResourceFormat::BC1_UNORM, .width = 2, .height = 2};
    expectEachFatal({
        {"into the interior",
         [&](Resources& r) {
             ari::CommandCopyTextureSubResource(level(texture(r, small)), &edge, level(texture(r, large)), &interior);
         },
         "a partial edge block lands on the destination level's edge (width)"},
        {"onto the width edge only",
         [&](Resources& r) {
             TextureSpec wide = large;
             // With a width of 14, the point at 12 puts the partial block on the right edge, 12 +
             // 2 = 14. Down the level it ends at 2 of 16, so the height check still refuses it.
             wide.width = 14;
             ari::CommandCopyTextureSubResource(level(texture(r, small)), &edge, level(texture(r, wide)), &widthEdge);
         },
         "a partial edge block lands on the destination level's edge (height)"},
    });
    Resources resources;
    ari::CommandList list(1, 256);
    // The 2x2 destination is itself a single partial block, so the source's corner block ends on
    // its edge in both directions and the copy is recorded.
    list.emplace_back<ari::CommandCopyTextureSubResource>(level(texture(resources, small)), &edge,
                                                          level(texture(resources, tiny)), nullptr);
    EXPECT_EQ(list.size(), 1u);
}

// Readbacks.

TEST(AriReadbackCommands, StatusReadsAsFailedUntilExecuted) {
    Resources resources;
    ari::Buffer* readable = buffer(resources, 64, Pool::STAGING, UsageFlags::CPU_READ);
    uint8_t cpu[16] = {};
    // Starts as OK on purpose: reading FAIL afterwards proves that recording the command wrote the
    // status. A caller polling it before execution therefore does not mistake old success for a
    // result.
    std::atomic<ari::OpStatus> status{ari::OpStatus::OK};
    // The range 48 + 16 = 64 ends at the buffer's end, and the CPU memory has exactly the size of
    // the range, which buffer read-backs require.
    const ari::CommandReadbackBuffer readback(readable, 48, 16, {cpu, 16}, 9, &status);
    EXPECT_EQ(status.load(), ari::OpStatus::FAIL);
    // The numeric value is the Windows E_FAIL code, so the enumerator can be compared with results
    // in that form.
    EXPECT_EQ(static_cast<uint32_t>(status.load()), 0x80004005u);
    EXPECT_EQ(ari::errorAsString(status.load()), "An undetermined error occurred");
    EXPECT_EQ(readback.getBuffer(), readable);
    EXPECT_EQ(readback.getOffset(), 48);
    EXPECT_EQ(readback.getSize(), 16);
    EXPECT_EQ(readback.getReadbackBuffer().data(), cpu);
    EXPECT_EQ(readback.getUserTag(), 9u);
    EXPECT_EQ(readback.getResultStatus(), &status);

    ari::Texture* readableTexture = texture(resources, {.pool = Pool::STAGING, .usage = UsageFlags::CPU_READ});
    const ari::Box box{0, 0, 0, 2, 2, 1};
    // Two rows of two A8R8G8B8 texels at 4 bytes each are 16 bytes, which is all the CPU array
    // holds.
    const ari::SurfaceInfo layout = ari::getSurfaceInfo(readableTexture->getBaseLevelDesc(), &box);
    std::atomic<ari::OpStatus> textureStatus{ari::OpStatus::OK};
    const ari::CommandReadbackTexture texels(level(readableTexture), &box, {cpu, 16}, layout, 3, &textureStatus);
    EXPECT_EQ(textureStatus.load(), ari::OpStatus::FAIL);
    EXPECT_EQ(texels.getTextureSubResource(), level(readableTexture));
    ASSERT_NE(texels.getBox(), nullptr);
    EXPECT_NE(texels.getBox(), &box) << "the record's own copy";
    EXPECT_EQ(*texels.getBox(), box);
    EXPECT_EQ(texels.getReadbackBuffer().size(), 16u);
    EXPECT_EQ(texels.getReadbackLayout().numBytes_, 16u);
    EXPECT_EQ(texels.getUserTag(), 3u);
    EXPECT_EQ(texels.getResultStatus(), &textureStatus);
}

TEST(AriReadbackCommandsDeathTest, BrokenReadbacks) {
    // Static storage lets the captureless lambdas in the table use the array and the status word
    // by name.
    static uint8_t cpu[64];
    static std::atomic<ari::OpStatus> status;
    const auto readable = [](Resources& r) { return buffer(r, 64, Pool::STAGING, UsageFlags::CPU_READ); };
    // The CPU size is passed apart from the read size so that a row can make them differ; the
    // other rows keep them equal to reach the check they name.
    const auto readback = [](ari::Buffer* b, int32_t offset, int32_t size, size_t cpuSize) {
        ari::CommandReadbackBuffer(b, offset, size, {cpu, cpuSize}, 0, &status);
    };
    // One texel wider than the 64-wide level it is tried on.
    static const ari::Box pastTheLevel{0, 0, 0, 65, 1, 1};
    // Buffer ranges end one byte late at 1 + 64 = 65, or beyond INT_MAX, where a 32-bit sum would
    // wrap. Buffer read-backs want memory of exactly the range's size, while texture read-backs
    // want at least the bytes of the layout.
    expectEachFatal({
        {"no buffer", [&](Resources&) { readback(nullptr, 0, 4, 4); }, "buffer_"},
        {"a buffer the CPU cannot read", [&](Resources& r) { readback(gpuBuffer(r, 64), 0, 4, 4); },
         "ZQ::containsAllFlags( buffer_->getUsageFlags(), UsageFlags::CPU_READ )"},
        {"CPU memory of another size", [&](Resources& r) { readback(readable(r), 0, 4, 8); },
         "size_ == readbackBuffer.size()"},
        {"negative offset", [&](Resources& r) { readback(readable(r), -4, 4, 4); }, "offset_ >= 0"},
        {"nothing to read", [&](Resources& r) { readback(readable(r), 0, 0, 0); }, "size_ > 0"},
        {"one byte past the end", [&](Resources& r) { readback(readable(r), 1, 64, 64); },
         "size_t( offset_ + size_ ) <= buffer_->getSize()"},
        {"range wrapping in 32 bits", [&](Resources& r) { readback(readable(r), INT_MAX, 1, 1); },
         "size_t( offset_ + size_ ) <= buffer_->getSize()"},
        {"no status word",
         [&](Resources& r) {
             // Buffer, range and memory are valid here, so the missing status word is the one
             // reason left to refuse the command.
             ari::CommandReadbackBuffer(readable(r), 0, 4, {cpu, 4}, 0, nullptr);
         },
         "resultStatus"},
        {"no texture", [](Resources&) { ari::CommandReadbackTexture({}, nullptr, {}, {}, 0, &status); },
         "texSubRsc_.valid()"},
        {"a texture the CPU cannot read",
         [](Resources& r) { ari::CommandReadbackTexture(level(texture(r, {})), nullptr, {}, {}, 0, &status); },
         "ZQ::containsAllFlags( texSubRsc_.getDesc().usage_, UsageFlags::CPU_READ )"},
        {"box past the level",
         [](Resources& r) {
             ari::Texture* t = texture(r, {.pool = Pool::STAGING, .usage = UsageFlags::CPU_READ});
             ari::CommandReadbackTexture(level(t), &pastTheLevel, {}, {}, 0, &status);
         },
         "isSubBox( desc, box )"},
        // 64x64 A8R8G8B8 is 16,384 bytes: a 1-byte buffer cannot hold it.
        {"buffer smaller than the layout",
         [](Resources& r) {
             ari::Texture* t = texture(r, {.pool = Pool::STAGING, .usage = UsageFlags::CPU_READ});
             // The layout is the correct one for the whole level, so the row reaches the size
             // comparison and fails there.
             ari::CommandReadbackTexture(level(t), nullptr, {cpu, 1}, ari::getSurfaceInfo(t->getBaseLevelDesc()), 0,
                                         &status);
         },
         "readbackBuffer_.size() >= readbackLayout_.numBytes_"},
        {"layout unrelated to the box",
         [](Resources& r) {
             static const ari::Box quarter{0, 0, 0, 4, 4, 1};
             ari::Texture* t = texture(r, {.pool = Pool::STAGING, .usage = UsageFlags::CPU_READ});
             // For 4x4 texels of 4 bytes the layout has 16 bytes per row and 64 in all.
             ari::SurfaceInfo layout = ari::getSurfaceInfo(quarter, ResourceFormat::A8R8G8B8, ResourceType::TEXTURE);
             // Changes the row size from 16 to 4 and leaves the total at 64. The buffer is still
             // large enough, so the mismatch is caught just by comparing the layout with the one
             // computed from the box.
             layout.numBytesPerRow_ = 4;
             ari::CommandReadbackTexture(level(t), &quarter, {cpu, 64}, layout, 0, &status);
         },
         "readbackLayout_ == getSurfaceInfo( texSubRsc_.getDesc(), box_ )"},
    });
}

// Queries and render callbacks.

TEST(AriQueryCommands, BeginAndEnd) {
    // The two queries differ in type, 0 and 1. The first can be begun and ended; the second counts
    // as a direct query, which is ended without a begin.
    ari::Query occlusion(0, 0, "occlusion");
    ari::Query timestamp(0, 1, "timestamp");
    EXPECT_EQ(ari::CommandQueryBegin(&occlusion).getQuery(), &occlusion);
    EXPECT_EQ(ari::CommandQueryEnd(&occlusion).getQuery(), &occlusion);
    EXPECT_EQ(ari::CommandQueryEnd(&timestamp).getType(), ari::CommandType::QueryEnd);
    // Braces are needed: with parentheses, a statement of this form would declare a reference
    // named timestamp and not construct a command from its address.
    EXPECT_FATAL_ASSERTION(ari::CommandQueryBegin{&timestamp}, "!isDirectQuery( query_->getType() )");
    EXPECT_FATAL_ASSERTION(ari::CommandQueryBegin(nullptr), "query_");
    EXPECT_FATAL_ASSERTION(ari::CommandQueryEnd(nullptr), "query_");
}

// Sample callback data of two four-byte fields. It is copied as raw bytes, so it has to stay
// trivially copyable.
struct Tint {
    uint32_t colour;
    float strength;
};

// Stands in for the device a list is executed on: the commands only hand it through.
ari::device::Interface& someDevice() {
    // Static, so repeated calls return the same address and a callback can check that it received
    // this very reference. No device object is built in the storage, so nothing may call a member
    // through it.
    alignas(16) static unsigned char storage[64];
    return *reinterpret_cast<ari::device::Interface*>(storage);
}

// Compares the device by address and reads the data back as a Tint. Without raw-device access a
// callback has to return NONE, as this one does.
ari::CommandRenderCallbackStateFlags readTint(ari::device::Interface& device, const ari::CommandCallbackData& data) {
    EXPECT_EQ(&device, &someDevice());
    EXPECT_EQ(data.get<Tint>().colour, 0x00FF00FFu);
    EXPECT_EQ(data.get<Tint>().strength, 0.5f);
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// Returns a state other than NONE. That is accepted with raw-device access and fatal without it,
// so both tests use this function.
ari::CommandRenderCallbackStateFlags reportState(ari::device::Interface&, const ari::CommandCallbackData&) {
    return static_cast<ari::CommandRenderCallbackStateFlags>(5);
}

TEST(AriRenderCallbackCommand, CallsWithTheDeviceAndItsData) {
    ari::CommandList list(1, 256);
    const Tint tint{0x00FF00FFu, 0.5f};
    // Takes the bytes from the start of the value to one past it, and places them in the list's
    // memory. The command is later found to hold that same address, so the data must live as long
    // as the command, which the list sees to.
    const auto data = ari_test::copyToList(list, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&tint),
                                                                      reinterpret_cast<const uint8_t*>(&tint + 1)));
    // The reference points at the command inside the list and is valid while the list exists.
    const ari::CommandRenderCallback& callback = *list.emplace_back<ari::CommandRenderCallback>(
        readTint, data, nullptr, ari::CommandRenderCallbackRawDeviceAccess::NO);
    EXPECT_EQ(callback.getCallbackFunction(), &readTint);
    EXPECT_EQ(callback.getCallbackData().data(), data.data());
    EXPECT_EQ(callback.getFrameBufferConfig(), nullptr);
    EXPECT_EQ(callback.call(someDevice()), ari::CommandRenderCallbackStateFlags::NONE);

    // With raw-device access any state comes back.
    const ari::CommandRenderCallback& raw = *list.emplace_back<ari::CommandRenderCallback>(
        reportState, ZQ::BufferPtr<const uint8_t>(), nullptr, ari::CommandRenderCallbackRawDeviceAccess::YES);
    // The value 5 passes through unchanged, with no check on which flags it contains.
    EXPECT_EQ(static_cast<uint32_t>(raw.call(someDevice())), 5u);
}

TEST(AriRenderCallbackCommandDeathTest, BrokenCallbacks) {
    // Returns the command by value, because the list it was recorded into is destroyed when the
    // lambda returns.
    const auto record = [](ari::CommandRenderCallbackFunction function, const ari::FrameBuffer* frameBuffer) {
        ari::CommandList list(1, 256);
        return *list.emplace_back<ari::CommandRenderCallback>(function, ZQ::BufferPtr<const uint8_t>(), frameBuffer,
                                                              ari::CommandRenderCallbackRawDeviceAccess::NO);
    };
    EXPECT_FATAL_ASSERTION(record(nullptr, nullptr), "callbackFunction");
    // A null frame buffer is accepted, but one that is given must have a first render target or a
    // depth-stencil bound.
    EXPECT_FATAL_ASSERTION(
        {
            ari::FrameBuffer nothingBound;
            record(readTint, &nothingBound);
        },
        "!frameBufferConfig_ || frameBufferConfig_->getRenderTarget( 0 ) || frameBufferConfig_->getDepthStencil()");
    // Recording succeeds here; the failure comes from the call, since the returned state is known
    // only then.
    EXPECT_FATAL_ASSERTION(
        record(reportState, nullptr).call(someDevice()),
        "( getAccessingRawDevice() == ari::CommandRenderCallbackRawDeviceAccess::YES ) || ( result == "
        "ari::CommandRenderCallbackStateFlags::NONE )");
    // Four bytes are offered for a Tint of eight. The size must match exactly before the bytes are
    // read as the type.
    EXPECT_FATAL_ASSERTION(ari::CommandCallbackData(ZQ::BufferPtr<const uint8_t>(BYTES, 4)).get<Tint>(),
                           "bufferData_.size() == sizeof( DataT ) && \"User data is not the same size as DataT.\"");
}

} // namespace
