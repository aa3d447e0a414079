/*
 * Checks which ranges, formats and bind flags the ari view constructors accept, and when two
 * ranges of one resource count as overlapping. Small helpers build textures and buffers. For the
 * constructor tests, tables of deferred constructions go through one runner, which either lets the
 * view be built or expects a fatal assertion with a given condition text. The overlap tests first
 * give raw ranges to the buffer and texture functions, then pass real views to the function that
 * compares a view pair. Views are built from raw pointers to resources held by the test body, so
 * those resources have to stay alive while the cases run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "ari/resource_view.hpp"
#include "fatal_test_support.hpp"
#include "texture_test_support.hpp"

namespace {

using ari::BindType;
using ari::Buffer;
using ari::BufferSpecialFlags;
using ari::Pool;
using ari::ResourceFormat;
using ari::ResourceType;
using ari::Texture;
using ari::UsageFlags;
using ari_test::levelDesc;
using ari_test::mipChain;

// Used as the default so that a case about levels, slices or formats is not stopped by a missing
// bind flag. Tests of the bind checks pass a narrower set instead.
constexpr BindType ALL_TEXTURE_BINDS = BindType::SHADER_RESOURCE | BindType::RENDER_TARGET | BindType::UNORDERED_ACCESS;

// Level 0 is 64x64 and `depth` is its number of slices, which matters for volume textures; the
// smaller levels follow from it. With depth 8, level 1 is 32x32 with 4 slices, and the expected
// limits in the tables rest on those numbers. `arrayElements` counts whole cubes for a cube
// texture, so 2 elements give 12 faces.
std::unique_ptr<Texture> makeTexture(ResourceType type, uint32_t levels, uint32_t arrayElements,
                                     BindType bind = ALL_TEXTURE_BINDS, uint32_t depth = 1,
                                     ResourceFormat format = ResourceFormat::A8R8G8B8) {
    return std::make_unique<Texture>(type, mipChain(levelDesc(type, format, bind, 64, 64, depth), levels),
                                     arrayElements, "t");
}

// `size` is in bytes and 64 bits wide, since one test needs a buffer larger than 4 GiB. `stride`
// is the byte size of a structured element; callers pass 0 when the buffer does not allow
// structured views.
std::unique_ptr<Buffer> makeBuffer(uint64_t size, BindType bind, BufferSpecialFlags special, uint32_t stride) {
    return std::make_unique<Buffer>(size, bind, Pool::GPU_READ_WRITE, UsageFlags::NONE, special, stride, 0, "b");
}

// One row of a constructor table: a label, a deferred construction and the expected outcome.
struct ViewCase {
    const char* name;
    // Holds the construction rather than its result, so that a failing check fires when the runner
    // calls it and not while the table is being filled.
    std::function<void()> make;
    // Otherwise this is the text of the condition that must fail, so rewording a condition in the
    // library means updating the matching strings here. Naming the condition also proves that a
    // case failed for the intended reason and not at some other check.
    const char* failedCheck; // null: the view is valid
};

// Runs the rows in order. The trace puts the row's name into a failure message, which would
// otherwise point at the same shared line for each row.
void runViewCases(const std::vector<ViewCase>& cases) {
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failedCheck == nullptr) {
            // A valid row has no expectation of its own: it passes when the constructor returns
            // without a fatal assertion.
            c.make();
        } else {
            EXPECT_FATAL_ASSERTION(c.make(), c.failedCheck);
        }
    }
}

TEST(AriResourceViewDeathTest, RenderTargetViews) {
    const auto volume = makeTexture(ResourceType::VOLUMETEXTURE, 2, 1, ALL_TEXTURE_BINDS, 8);
    const auto volumePair = makeTexture(ResourceType::VOLUMETEXTURE, 1, 2, ALL_TEXTURE_BINDS, 8);
    const auto cube = makeTexture(ResourceType::CUBETEXTURE, 1, 2);
    const auto readOnly = makeTexture(ResourceType::TEXTURE, 1, 1, BindType::SHADER_RESOURCE);
    // Returns a callable that builds a temporary view and drops it at once. The capture has to be
    // by value, because these parameters are gone by the time the runner makes the call. Only the
    // pointer is copied, not the texture.
    auto rtv = [](Texture* t, uint32_t level, uint32_t first, uint32_t count) {
        return [=] { ari::RenderTargetView(t, ResourceFormat::UNKNOWN, level, first, count, "rtv"); };
    };
    // The element range is counted in depth slices for a volume and in faces for a cube. The
    // volume has 8 slices at level 0 and 8 / 2 = 4 at level 1, so slice 3 is the last valid one
    // there. The cube has 2 * 6 = 12 faces, and starting at face 6 leaves 12 - 6 = 6, so a count
    // of 7 fails. The limit is tested as a subtraction after the first index has been checked, so
    // it can't wrap.
    runViewCases({
        {"volume slices 0 to 7", rtv(volume.get(), 0, 0, 8), nullptr},
        {"volume level 1 has 4 slices", rtv(volume.get(), 1, 3, 1), nullptr},
        {"volume slice 8", rtv(volume.get(), 0, 8, 1), "firstElementIndex_ < resourceNumElements"},
        {"volume level 1 slice 4", rtv(volume.get(), 1, 4, 1), "firstElementIndex_ < resourceNumElements"},
        {"volume with 2 array elements", rtv(volumePair.get(), 0, 0, 1), "resource->getNumArrayElements() == 1"},
        {"cube faces 0 to 11", rtv(cube.get(), 0, 0, 12), nullptr},
        {"past the last face", rtv(cube.get(), 0, 6, 7),
         "numResourceElements_ <= (resourceNumElements - firstElementIndex_)"},
        {"no elements", rtv(cube.get(), 0, 0, 0), "0 < numResourceElements"},
        {"level out of range", rtv(cube.get(), 1, 0, 1), "mipLevel_ < resource->getLevelCount()"},
        {"not a render target", rtv(readOnly.get(), 0, 0, 1),
         "ZQ::containsAllFlags(resource->getLevelDesc(mipLevel_).bindType_, BindType::RENDER_TARGET)"},
        {"no texture", rtv(nullptr, 0, 0, 1), "resource_"},
    });

    // UNKNOWN takes the texture's format; a given format is kept.
    const ari::RenderTargetView inherits(cube.get(), ResourceFormat::UNKNOWN, 0, 2, 3, "rtv");
    EXPECT_EQ(inherits.getFormat(), ResourceFormat::A8R8G8B8);
    EXPECT_EQ(inherits.getViewType(), ari::ResourceViewType::RENDER_TARGET_VIEW);
    // The view is a resource in its own right and reports its own type, not the cube type of the
    // texture behind it.
    EXPECT_EQ(inherits.getResourceType(), ResourceType::RESOURCE_VIEW);
    EXPECT_EQ(inherits.getResource(), cube.get());
    EXPECT_TRUE(inherits.isResourceTexture());
    EXPECT_FALSE(inherits.isResourceBuffer());
    EXPECT_EQ(inherits.getTextureMipLevel(), 0u);
    EXPECT_EQ(inherits.getTextureFirstElementIndex(), 2u);
    EXPECT_EQ(inherits.getTextureNumResourceElements(), 3u);
    // Compares addresses: the view hands out the texture's own level description, not a copy of
    // it.
    EXPECT_EQ(&inherits.getTextureDesc(), &cube->getLevelDesc(0));
    // X8R8G8B8 differs from the texture's A8R8G8B8, so this would fail if the view fell back to
    // the texture's format.
    EXPECT_EQ(ari::RenderTargetView(cube.get(), ResourceFormat::X8R8G8B8, 0, 0, 1, "rtv").getFormat(),
              ResourceFormat::X8R8G8B8);
}

TEST(AriResourceViewDeathTest, DepthStencilViews) {
    const auto depth = makeTexture(ResourceType::TEXTURE, 2, 3, BindType::DEPTH_STENCIL, 1, ResourceFormat::D24S8);
    const auto cube = makeTexture(ResourceType::CUBETEXTURE, 1, 2, BindType::DEPTH_STENCIL, 1, ResourceFormat::D32);
    const auto volume = makeTexture(ResourceType::VOLUMETEXTURE, 1, 1, BindType::DEPTH_STENCIL, 4, ResourceFormat::D32);
    const auto colour = makeTexture(ResourceType::TEXTURE, 1, 1);
    // The format stays UNKNOWN and the read-only flags stay NONE, so the rows differ just in
    // texture, level and element range.
    auto dsv = [](Texture* t, uint32_t level, uint32_t first, uint32_t count) {
        return [=] {
            ari::DepthStencilView(t, ResourceFormat::UNKNOWN, level, first, count, ari::DSVReadOnlyFlags::NONE, "dsv");
        };
    };
    // Cubes are again addressed by face, 0 to 11 here. On the array of 3, starting at element 1
    // leaves 3 - 1 = 2, so a count of 3 fails. Volumes are refused even with an otherwise valid
    // range. The second volume row breaks two rules at once, since level 1 does not exist either,
    // and so pins the order: the level check comes before the type check.
    runViewCases({
        {"all array elements", dsv(depth.get(), 1, 0, 3), nullptr},
        {"cube face 11", dsv(cube.get(), 0, 11, 1), nullptr},
        {"cube face 12", dsv(cube.get(), 0, 12, 1), "arrayElement_ < resNumArrayElements"},
        {"past the end", dsv(depth.get(), 0, 1, 3), "numArrayElements_ <= (resNumArrayElements - arrayElement_)"},
        {"no elements", dsv(depth.get(), 0, 0, 0), "0 < numArrayElements_"},
        {"volume", dsv(volume.get(), 0, 0, 1), "resource->getTextureType() != ResourceType::VOLUMETEXTURE"},
        {"volume, level checked first", dsv(volume.get(), 1, 0, 1), "mipLevel_ < resource->getLevelCount()"},
        {"not a depth-stencil", dsv(colour.get(), 0, 0, 1),
         "ZQ::containsAllFlags(resource->getLevelDesc(mipLevel_).bindType_, BindType::DEPTH_STENCIL)"},
    });
    // Level, element and count are 1, 2 and 1, and the flag is not NONE, so the getters below are
    // compared with values that were really passed in.
    const ari::DepthStencilView view(depth.get(), ResourceFormat::UNKNOWN, 1, 2, 1,
                                     ari::DSVReadOnlyFlags::READ_ONLY_DEPTH, "dsv");
    EXPECT_EQ(view.getFormat(), ResourceFormat::D24S8);
    EXPECT_EQ(view.getTextureMipLevel(), 1u);
    EXPECT_EQ(view.getTextureArrayElement(), 2u);
    EXPECT_EQ(view.getTextureNumArrayElements(), 1u);
    EXPECT_EQ(view.getTextureReadOnlyFlags(), ari::DSVReadOnlyFlags::READ_ONLY_DEPTH);
    // The description is that of the view's own level: 64 / 2 = 32 at level 1, where level 0 would
    // give 64.
    EXPECT_EQ(view.getTextureDesc().width_, 32u);
}

TEST(AriResourceViewDeathTest, TextureShaderResourceAndUnorderedAccessViews) {
    const auto cube = makeTexture(ResourceType::CUBETEXTURE, 3, 2);
    const auto volume = makeTexture(ResourceType::VOLUMETEXTURE, 2, 1, ALL_TEXTURE_BINDS, 8);
    // Has the render-target flag alone, so the same texture makes both the shader-resource and the
    // unordered-access bind checks fail.
    const auto noBinds = makeTexture(ResourceType::TEXTURE, 1, 1, BindType::RENDER_TARGET);
    // A shader-resource view spans a run of levels, from `mip` for `mips` levels, while the
    // unordered-access view below addresses a single level.
    auto srv = [](Texture* t, uint32_t mip, uint32_t mips, uint32_t first, uint32_t count) {
        return [=] { ari::ShaderResourceView(t, ResourceFormat::UNKNOWN, mip, mips, first, count, "srv"); };
    };
    auto uav = [](Texture* t, uint32_t level, uint32_t first, uint32_t count) {
        return [=] { ari::UnorderedAccessView(t, ResourceFormat::A8R8G8B8, level, first, count, "uav"); };
    };
    // The cube has 3 levels and 12 faces. Starting at level 1 leaves two levels, so asking for 3
    // gives 1 + 3 = 4 > 3 and fails. Faces 6 to 11 are six, so a count of 7 from face 6 fails. For
    // the volume, level 1 has 4 slices: slices 0 to 3 are valid, but 3 slices from slice 2 exceed
    // the 4 - 2 = 2 that remain.
    runViewCases({
        {"srv of every face and level", srv(cube.get(), 0, 3, 0, 12), nullptr},
        {"srv of the last face", srv(cube.get(), 2, 1, 11, 1), nullptr},
        {"srv level out of range", srv(cube.get(), 3, 1, 0, 1),
         "texture_.mostDetailedMipLevel_ < resource->getLevelCount()"},
        {"srv without levels", srv(cube.get(), 0, 0, 0, 1), "0 < texture_.numMipLevels_"},
        {"srv levels past the chain", srv(cube.get(), 1, 3, 0, 1),
         "(texture_.numMipLevels_ + texture_.mostDetailedMipLevel_) <= resource->getLevelCount()"},
        // The 32-bit sum wraps to 0 and would pass.
        {"srv level count wrapping", srv(cube.get(), 1, 0xFFFFFFFF, 0, 1),
         "(texture_.numMipLevels_ + texture_.mostDetailedMipLevel_) <= resource->getLevelCount()"},
        {"srv face 12", srv(cube.get(), 0, 1, 12, 1),
         "texture_.firstArrayElement_ < resource->getNumArrayElements() * numFaces"},
        {"srv without elements", srv(cube.get(), 0, 1, 0, 0), "0 < texture_.numArrayElements_"},
        {"srv elements past the end", srv(cube.get(), 0, 1, 6, 7),
         "texture_.numArrayElements_ <= (resource->getNumArrayElements() * numFaces - texture_.firstArrayElement_)"},
        {"srv not bindable", srv(noBinds.get(), 0, 1, 0, 1),
         "ZQ::containsAllFlags(resource->getBaseLevelDesc().bindType_, BindType::SHADER_RESOURCE)"},
        {"uav of a cube's faces", uav(cube.get(), 2, 0, 12), nullptr},
        {"uav of a volume level's slices", uav(volume.get(), 1, 0, 4), nullptr},
        {"uav level out of range", uav(cube.get(), 3, 0, 1), "texture_.mipLevel_ < resource->getLevelCount()"},
        {"uav without elements", uav(cube.get(), 0, 0, 0), "1 <= texture_.numResourceElements_"},
        {"uav past the slices", uav(volume.get(), 1, 2, 3),
         "texture_.numResourceElements_ <= (resourceNumElements - texture_.firstElementIndex_)"},
        {"uav first past the faces", uav(cube.get(), 0, 12, 1), "texture_.firstElementIndex_ < resourceNumElements"},
        {"uav not bindable", uav(noBinds.get(), 0, 0, 1),
         "ZQ::containsAllFlags(resource->getBaseLevelDesc().bindType_, BindType::UNORDERED_ACCESS)"},
    });

    // Covers levels 1 and 2 of the second cube, whose faces are 6 to 11.
    const ari::ShaderResourceView view(cube.get(), ResourceFormat::UNKNOWN, 1, 2, 6, 6, "srv");
    EXPECT_EQ(view.getFormat(), ResourceFormat::UNKNOWN); // a shader-resource view keeps UNKNOWN
    EXPECT_EQ(view.getTextureMostDetailedMipLevel(), 1u);
    EXPECT_EQ(view.getTextureNumMipLevels(), 2u);
    EXPECT_EQ(view.getTextureFirstArrayElement(), 6u);
    EXPECT_EQ(view.getTextureNumArrayElements(), 6u);
    // Slices 1 and 2 of the 4 at level 1. The three values are not all alike, and R32F is not the
    // texture's own format.
    const ari::UnorderedAccessView unordered(volume.get(), ResourceFormat::R32F, 1, 1, 2, "uav");
    EXPECT_EQ(unordered.getTextureMipLevel(), 1u);
    EXPECT_EQ(unordered.getTextureFirstElementIndex(), 1u);
    EXPECT_EQ(unordered.getTextureNumResourceElements(), 2u);
    // The buffer getters are guarded by the kind of resource behind the view: asking a texture
    // view for a buffer range is a fatal assertion, not a meaningless number.
    EXPECT_FATAL_ASSERTION(view.getBufferFirstElementIndex(), "isResourceBuffer()");
    EXPECT_FATAL_ASSERTION(unordered.getBufferNumResourceElements(), "isResourceBuffer()");
}

TEST(AriResourceViewDeathTest, BufferViews) {
    // The four buffers are equal in size and differ in what they permit: typed views, structured
    // views with a 16-byte stride, raw views, and neither shader-resource nor unordered-access
    // binding.
    const auto plain =
        makeBuffer(64, BindType::SHADER_RESOURCE | BindType::UNORDERED_ACCESS, BufferSpecialFlags::NONE, 0);
    const auto structured = makeBuffer(64, BindType::SHADER_RESOURCE | BindType::UNORDERED_ACCESS,
                                       BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 16);
    const auto raw =
        makeBuffer(64, BindType::SHADER_RESOURCE | BindType::UNORDERED_ACCESS, BufferSpecialFlags::ALLOW_RAW_VIEWS, 0);
    const auto vertices = makeBuffer(64, BindType::VERTEX_BUFFER, BufferSpecialFlags::NONE, 0);
    // `first` and `count` are in elements, whose size comes from the format, or from the buffer's
    // stride when the format is UNKNOWN. Raw views have to be asked for explicitly.
    auto srv = [](Buffer* b, ResourceFormat format, uint32_t first, uint32_t count, bool isRaw = false) {
        return [=] { ari::ShaderResourceView(b, format, first, count, isRaw, "srv"); };
    };
    auto uav = [](Buffer* b, ResourceFormat format, uint32_t first, uint32_t count, bool isRaw = false) {
        return [=] { ari::UnorderedAccessView(b, format, first, count, isRaw, "uav"); };
    };
    // R32F takes 4 bytes, so 64 bytes hold 16 elements; with the 16-byte stride they hold 4. In
    // the wrapping row the 32-bit sum 1 + 0xFFFFFFFF is 0, which would pass a limit of 16, so the
    // sum has to be made in a wider type. BC1_UNORM has 4 bits per pixel, not a whole number of
    // bytes, and so gives no element size. The raw request on the plain buffer uses R32F, a format
    // allowed for raw views, so that the missing buffer flag is what fails.
    runViewCases({
        {"last of 16 R32F elements", srv(plain.get(), ResourceFormat::R32F, 15, 1), nullptr},
        {"one past the 16", srv(plain.get(), ResourceFormat::R32F, 15, 2),
         "(buffer_.firstElementIndex_ + buffer_.numResourceElements_) <= bufferNumElements"},
        {"count wrapping to in range", srv(plain.get(), ResourceFormat::R32F, 1, 0xFFFFFFFF),
         "(buffer_.firstElementIndex_ + buffer_.numResourceElements_) <= bufferNumElements"},
        {"first past the end", uav(plain.get(), ResourceFormat::R32F, 16, 1),
         "buffer_.firstElementIndex_ < bufferNumElements"},
        {"no elements", uav(plain.get(), ResourceFormat::R32F, 0, 0), "0 < buffer_.numResourceElements_"},
        {"structured elements of the stride", srv(structured.get(), ResourceFormat::UNKNOWN, 0, 4), nullptr},
        {"past the structured elements", srv(structured.get(), ResourceFormat::UNKNOWN, 0, 5),
         "(buffer_.firstElementIndex_ + buffer_.numResourceElements_) <= bufferNumElements"},
        {"UNKNOWN without structured views", srv(plain.get(), ResourceFormat::UNKNOWN, 0, 1),
         "(getFormat() != ResourceFormat::UNKNOWN) || allowsStructuredBufferView"},
        {"partial-byte format", srv(plain.get(), ResourceFormat::BC1_UNORM, 0, 1),
         "(getBitsPerPixel(format) % 8) == 0"},
        {"raw R32_UINT", uav(raw.get(), ResourceFormat::R32_UINT, 0, 16, true), nullptr},
        {"raw A8R8G8B8", srv(raw.get(), ResourceFormat::A8R8G8B8, 0, 1, true),
         "!buffer_.isRawView_ || format == ResourceFormat::R32F || format == ResourceFormat::R32_UINT"},
        {"raw without raw views", srv(plain.get(), ResourceFormat::R32F, 0, 1, true),
         "!buffer_.isRawView_ || ZQ::containsAllFlags(resource->getSpecialFlags(), "
         "BufferSpecialFlags::ALLOW_RAW_VIEWS)"},
        {"srv of a vertex buffer", srv(vertices.get(), ResourceFormat::R32F, 0, 1),
         "ZQ::containsAllFlags(resource->getBindTypes(), BindType::SHADER_RESOURCE)"},
        {"uav of a vertex buffer", uav(vertices.get(), ResourceFormat::R32F, 0, 1),
         "ZQ::containsAllFlags(resource->getBindTypes(), BindType::UNORDERED_ACCESS)"},
    });
    const ari::ShaderResourceView view(raw.get(), ResourceFormat::R32F, 3, 4, true, "srv");
    EXPECT_TRUE(view.isResourceBuffer());
    EXPECT_FALSE(view.isResourceTexture());
    EXPECT_EQ(view.getBufferFirstElementIndex(), 3u);
    EXPECT_EQ(view.getBufferNumResourceElements(), 4u);
    EXPECT_TRUE(view.isBufferRawView());
    // The guard in the other direction: a buffer view has no mip levels to report.
    EXPECT_FATAL_ASSERTION(view.getTextureNumMipLevels(), "isResourceTexture()");
}

TEST(AriViewOverlap, BufferRanges) {
    // 2^36 bytes leaves room for elements that start beyond 4 GiB, which the last rows of the
    // table need. The `ull` suffix is required, as shifting a plain int by 36 bits is undefined.
    // The stride of 8 makes a structured element twice as long as an R32F one.
    const auto buffer = makeBuffer(1ull << 36, BindType::SHADER_RESOURCE | BindType::UNORDERED_ACCESS,
                                   BufferSpecialFlags::ALLOW_STRUCTURED_BUFFER_VIEWS, 8);
    const ResourceFormat R32F = ResourceFormat::R32F;
    // UNKNOWN stands for a structured range, measured in the buffer's stride. The alias makes that
    // visible in the table.
    const ResourceFormat STRUCTURED = ResourceFormat::UNKNOWN;
    // The two ranges may use different formats, so their element indices can't be compared
    // directly. They have to be turned into byte ranges first, as the mixed rows show: R32F
    // elements 0 to 3 end at byte 15, while structured element 2 starts at 2 * 8 = 16.
    const struct {
        ResourceFormat formatIn;
        uint32_t firstIn, countIn;
        ResourceFormat formatOut;
        uint32_t firstOut, countOut;
        bool overlap;
    } cases[] = {
        {R32F, 0, 4, R32F, 4, 4, false}, // bytes 0-15 and 16-31 only touch
        {R32F, 4, 4, R32F, 0, 4, false},
        {R32F, 0, 5, R32F, 4, 4, true},
        {R32F, 3, 1, R32F, 0, 8, true},
        {R32F, 0, 4, STRUCTURED, 1, 1, true},                          // bytes 0-15 and 8-15
        {R32F, 0, 4, STRUCTURED, 2, 1, false},                         // bytes 16-23
        {ResourceFormat::A32B32G32R32F, 1, 1, STRUCTURED, 3, 1, true}, // bytes 16-31 and 24-31
        // Element 2^30 of 4 bytes starts at 4 GiB; a 32-bit byte offset would wrap to 0 and overlap.
        {R32F, 0x40000000, 1, R32F, 0, 1, false},
        {R32F, 0x40000000, 1, R32F, 0x40000000, 1, true},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the two ranges are printed as first+count to identify a
        // failing one.
        SCOPED_TRACE(testing::Message() << c.firstIn << "+" << c.countIn << " / " << c.firstOut << "+" << c.countOut);
        EXPECT_EQ(
            ari::checkBufferOverlap(*buffer, c.formatIn, c.firstIn, c.countIn, c.formatOut, c.firstOut, c.countOut),
            c.overlap);
    }
    // An empty range is a caller error on either side, not a range that overlaps nothing.
    EXPECT_FATAL_ASSERTION(ari::checkBufferOverlap(*buffer, R32F, 0, 0, R32F, 0, 1), "numResourceElementsIn > 0");
    EXPECT_FATAL_ASSERTION(ari::checkBufferOverlap(*buffer, R32F, 0, 1, R32F, 0, 0), "numResourceElementsOut > 0");
    // With a stride of 0, an UNKNOWN format has no element size, and no byte range can be worked
    // out. Each side is tested separately because each has its own check.
    const auto unstructured = makeBuffer(64, BindType::SHADER_RESOURCE, BufferSpecialFlags::NONE, 0);
    EXPECT_FATAL_ASSERTION(ari::checkBufferOverlap(*unstructured, STRUCTURED, 0, 1, R32F, 0, 1), "elementSizeIn > 0");
    EXPECT_FATAL_ASSERTION(ari::checkBufferOverlap(*unstructured, R32F, 0, 1, STRUCTURED, 0, 1), "elementSizeOut > 0");
}

TEST(AriViewOverlap, TextureRanges) {
    const auto flat = makeTexture(ResourceType::TEXTURE, 4, 4);
    const auto cube = makeTexture(ResourceType::CUBETEXTURE, 4, 2);
    const auto volume = makeTexture(ResourceType::VOLUMETEXTURE, 2, 1, ALL_TEXTURE_BINDS, 8);
    // The read side covers a run of levels and a run of elements, the written side one level and a
    // run of elements. Overlap needs both: the written level must lie among those read, and the
    // element runs must share a member. Reading elements 0 to 2 and writing 2 to 3 share element
    // 2; reading levels 1 and 2 misses a write to level 0 or 3 even when the elements are the
    // same.
    const struct {
        const char* name;
        const Texture* tex;
        uint32_t minMipIn, numMipsIn, firstIn, countIn, mipOut, firstOut, countOut;
        bool overlap;
    } cases[] = {
        {"same level and element", flat.get(), 0, 1, 0, 1, 0, 0, 1, true},
        {"elements only touch", flat.get(), 0, 4, 0, 2, 1, 2, 2, false},
        {"elements share one", flat.get(), 0, 4, 0, 3, 1, 2, 2, true},
        {"output below the levels read", flat.get(), 1, 2, 0, 4, 0, 0, 4, false},
        {"output at the last level read", flat.get(), 1, 2, 0, 4, 2, 0, 4, true},
        {"output above the levels read", flat.get(), 1, 2, 0, 4, 3, 0, 4, false},
        // Both sides count faces of a cube: element 1 is face 1 of the first cube.
        {"cube, same face", cube.get(), 0, 4, 1, 1, 2, 1, 1, true},
        {"cube, face 6 of the second cube", cube.get(), 0, 4, 1, 1, 2, 6, 1, false},
        {"cube, second cube read whole", cube.get(), 0, 1, 6, 6, 0, 11, 1, true},
        {"cube, faces only touch", cube.get(), 0, 1, 0, 6, 0, 6, 6, false},
        // A volume read covers every depth slice of its levels; the written side counts slices.
        {"volume read whole, slices 4 to 7 written", volume.get(), 0, 2, 0, 1, 0, 4, 4, true},
        {"volume level 1 read, slice 3 of level 1 written", volume.get(), 1, 1, 0, 1, 1, 3, 1, true},
        {"volume level 1 read, level 0 written", volume.get(), 1, 1, 0, 1, 0, 4, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ari::checkTextureOverlap(*c.tex, c.minMipIn, c.numMipsIn, c.firstIn, c.countIn, c.mipOut, c.firstOut,
                                           c.countOut),
                  c.overlap);
    }
}

// Each call breaks one rule and keeps the other arguments valid. The texture has levels 0 to 3, so
// 2 + 3 = 5 levels run past the end, and level 4 is the first invalid one to write.
TEST(AriViewOverlapDeathTest, TextureRangeChecks) {
    const auto flat = makeTexture(ResourceType::TEXTURE, 4, 1);
    EXPECT_FATAL_ASSERTION(ari::checkTextureOverlap(*flat, 2, 3, 0, 1, 0, 0, 1),
                           "minMipLevelIn >= 0 && (minMipLevelIn + numMipLevelsIn) <= tex.getLevelCount()");
    // In 32 bits 1 + 0xFFFFFFFF wraps to 0, which would pass as being within 4 levels; the check
    // must fail all the same.
    EXPECT_FATAL_ASSERTION(ari::checkTextureOverlap(*flat, 1, 0xFFFFFFFF, 0, 1, 0, 0, 1),
                           "minMipLevelIn >= 0 && (minMipLevelIn + numMipLevelsIn) <= tex.getLevelCount()");
    EXPECT_FATAL_ASSERTION(ari::checkTextureOverlap(*flat, 0, 0, 0, 1, 0, 0, 1), "numMipLevelsIn > 0");
    EXPECT_FATAL_ASSERTION(ari::checkTextureOverlap(*flat, 0, 1, 0, 0, 0, 0, 1), "numResourceElementsIn > 0");
    EXPECT_FATAL_ASSERTION(ari::checkTextureOverlap(*flat, 0, 1, 0, 1, 4, 0, 1),
                           "mipLevelOut >= 0 && mipLevelOut < tex.getLevelCount()");
    EXPECT_FATAL_ASSERTION(ari::checkTextureOverlap(*flat, 0, 1, 0, 1, 0, 0, 0), "numResourceElementsOut > 0");
}

// Exercises the step from views to ranges: the function has to find out whether both views use the
// same resource, and then compare texture or buffer ranges.
TEST(AriViewOverlap, ViewPairs) {
    const auto texture = makeTexture(ResourceType::TEXTURE, 3, 2);
    const auto other = makeTexture(ResourceType::TEXTURE, 3, 2);
    const auto buffer =
        makeBuffer(256, BindType::SHADER_RESOURCE | BindType::UNORDERED_ACCESS, BufferSpecialFlags::NONE, 0);
    const ari::ShaderResourceView levels01(texture.get(), ResourceFormat::UNKNOWN, 0, 2, 0, 2, "srv");
    const ari::UnorderedAccessView level1(texture.get(), ResourceFormat::A8R8G8B8, 1, 1, 1, "uav");
    const ari::UnorderedAccessView level2(texture.get(), ResourceFormat::A8R8G8B8, 2, 0, 2, "uav");
    const ari::UnorderedAccessView otherLevel1(other.get(), ResourceFormat::A8R8G8B8, 1, 1, 1, "uav");
    // Both views include element 1 of level 1.
    EXPECT_TRUE(ari::checkViewOverlap(levels01, level1));
    // The elements are the same, but level 2 is not among the levels 0 and 1 that are read.
    EXPECT_FALSE(ari::checkViewOverlap(levels01, level2));
    // Has the same level and element as `level1` but on another texture, so the answer must come
    // from the identity of the resource and not from the range.
    EXPECT_FALSE(ari::checkViewOverlap(levels01, otherLevel1));

    const auto volume = makeTexture(ResourceType::VOLUMETEXTURE, 1, 1, ALL_TEXTURE_BINDS, 8);
    const ari::ShaderResourceView wholeVolume(volume.get(), ResourceFormat::UNKNOWN, 0, 1, 0, 1, "srv");
    const ari::UnorderedAccessView slices4to7(volume.get(), ResourceFormat::A8R8G8B8, 0, 4, 4, "uav");
    // The read view names array element 0 with a count of 1, yet it covers all 8 slices. Comparing
    // the two element ranges as plain numbers, 0 against 4 to 7, would wrongly report no overlap.
    EXPECT_TRUE(ari::checkViewOverlap(wholeVolume, slices4to7));

    const ari::ShaderResourceView first16(buffer.get(), ResourceFormat::R32F, 0, 16, false, "srv");
    const ari::UnorderedAccessView next16(buffer.get(), ResourceFormat::R32F, 16, 16, false, "uav");
    // Elements 15 and 16 of 4 bytes are bytes 60 to 67, which share bytes 60 to 63 with `first16`.
    // `next16` starts at byte 64 and only touches it.
    const ari::UnorderedAccessView straddling(buffer.get(), ResourceFormat::A8R8G8B8, 15, 2, false, "uav");
    EXPECT_FALSE(ari::checkViewOverlap(first16, next16));
    EXPECT_TRUE(ari::checkViewOverlap(first16, straddling));
    // Different resources are no overlap, whatever their kinds.
    EXPECT_FALSE(ari::checkViewOverlap(first16, level1));
}

} // namespace
