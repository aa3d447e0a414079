/*
 * Checks the rules that textures, sub-resources, shared texture owners and sampler states enforce
 * on construction, and what they report afterwards. The larger tests walk tables: a row without an
 * expected text is built and read back through its getters, and a row with one must stop on the
 * assertion of that text. Many rows start from a valid base value and change it through a
 * callback, so that a failing row points at one rule. The ownership tests use smart pointers whose
 * deleters write to a shared log, which has to outlive them, and compare the order of release.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ari/resource_view.hpp"
#include "ari/sampler_state.hpp"
#include "ari/texture.hpp"
#include "fatal_test_support.hpp"
#include "texture_test_support.hpp"

namespace {

using ari::BindType;
using ari::MultisampleType;
using ari::Pool;
using ari::ResourceFormat;
using ari::ResourceType;
using ari::SamplerFilterType;
using ari::SurfaceDesc;
using ari::Texture;
using ari::UsageFlags;
using ari_test::levelDesc;
using ari_test::mipChain;

// The width halves 64, 32, 16, 8, 4, 2, 1, so a full chain of this description has 7 levels; the
// height reaches 1 one level earlier and stays clamped there. A change of extent here also changes
// that count in the table below.
const SurfaceDesc s_base =
    levelDesc(ResourceType::TEXTURE, ResourceFormat::A8R8G8B8, BindType::SHADER_RESOURCE, 64, 32);

// The base description with one field changed.
SurfaceDesc with(std::function<void(SurfaceDesc&)> change) {
    // A copy is changed, so the shared constant stays the same for the other rows and tests.
    SurfaceDesc desc = s_base;
    change(desc);
    return desc;
}

// Runs the texture constructor over a table of level lists. The rows also fix which check speaks
// first: with no levels and no array elements the element count is reported, so reordering the
// checks in the constructor changes the expected text.
TEST(AriTextureDeathTest, DescriptionChecks) {
    // Keeps the base pool, GPU_READ_WRITE. It therefore serves twice: as a second level it differs
    // from the base in multisample type alone, and as the sole level it is a valid multisampled
    // texture.
    const SurfaceDesc multisampled = with([](SurfaceDesc& d) { d.multiSampleType_ = MultisampleType(4); });
    // The levels are held by value, so a row may be built from temporaries. Extents are free to
    // differ between levels, as the row with a second level 7 wide shows, while format, type,
    // usage, bind type, pool and multisampling must match the base level.
    const struct {
        const char* name;
        std::vector<SurfaceDesc> levels;
        uint32_t arrayElements;
        const char* failedCheck; // null: valid
    } cases[] = {
        {"full chain", mipChain(s_base, 7), 1, nullptr},
        {"levels of any size", {s_base, with([](SurfaceDesc& d) { d.width_ = 7; })}, 3, nullptr},
        {"no array elements", {s_base}, 0, "numArrayElements_ > 0"},
        {"nothing at all: elements checked first", {}, 0, "numArrayElements_ > 0"},
        {"no levels", {}, 1, "!surfaceDescs_.empty()"},
        {"pool refuses usage",
         {with([](SurfaceDesc& d) {
             // A single level is enough here: the expected check compares the pool with the usage
             // of the base description and not one level with another.
             d.pool_ = Pool::GPU_READ_ONLY;
             d.usage_ = UsageFlags::CPU_WRITE;
         })},
         1,
         "areFlagsCompatible(baseDesc.pool_, baseDesc.usage_)"},
        {"format differs",
         {s_base, with([](SurfaceDesc& d) { d.format_ = ResourceFormat::L8; })},
         1,
         "baseDesc.format_ == surfaceDescs_[i].format_"},
        {"type differs",
         {s_base, with([](SurfaceDesc& d) { d.type_ = ResourceType::CUBETEXTURE; })},
         1,
         "baseDesc.type_ == surfaceDescs_[i].type_"},
        {"usage differs",
         {s_base, with([](SurfaceDesc& d) { d.usage_ = UsageFlags::CPU_READ; })},
         1,
         "baseDesc.usage_ == surfaceDescs_[i].usage_"},
        {"bind type differs",
         {s_base, with([](SurfaceDesc& d) { d.bindType_ = BindType::RENDER_TARGET; })},
         1,
         "baseDesc.bindType_ == surfaceDescs_[i].bindType_"},
        {"pool differs",
         {s_base, with([](SurfaceDesc& d) { d.pool_ = Pool::MANAGED; })},
         1,
         "baseDesc.pool_ == surfaceDescs_[i].pool_"},
        {"multisample type differs",
         {s_base, multisampled},
         1,
         "baseDesc.multiSampleType_ == surfaceDescs_[i].multiSampleType_"},
        {"multisample quality differs",
         {s_base, with([](SurfaceDesc& d) { d.multiSampleQuality_ = 1; })},
         1,
         "baseDesc.multiSampleQuality_ == surfaceDescs_[i].multiSampleQuality_"},
        {"multisampled in GPU_READ_WRITE", {multisampled}, 1, nullptr},
        {"multisampled in GPU_READ_ONLY",
         {with([](SurfaceDesc& d) {
             d.multiSampleType_ = MultisampleType(2);
             d.pool_ = Pool::GPU_READ_ONLY;
         })},
         1,
         nullptr},
        {"multisampled in MANAGED",
         {with([](SurfaceDesc& d) {
             d.multiSampleType_ = MultisampleType(2);
             d.pool_ = Pool::MANAGED;
         })},
         1,
         nullptr},
        {"multisampled in STAGING",
         {with([](SurfaceDesc& d) {
             // The usage is set along with the pool, yet the expected text names the pool: what is
             // refused is multisampling outside the GPU pools. The rows for GPU_READ_WRITE,
             // GPU_READ_ONLY and MANAGED are the accepted counterparts.
             d.multiSampleType_ = MultisampleType(2);
             d.pool_ = Pool::STAGING;
             d.usage_ = UsageFlags::CPU_READ;
         })},
         1,
         "isGPUPool(baseDesc.pool_)"},
        {"multisampled in DYNAMIC",
         {with([](SurfaceDesc& d) {
             d.multiSampleType_ = MultisampleType(2);
             d.pool_ = Pool::DYNAMIC;
             d.usage_ = UsageFlags::CPU_WRITE;
         })},
         1,
         "isGPUPool(baseDesc.pool_)"},
    };
    for (const auto& c : cases) {
        // The rows share the assertions below, so the name is what tells a reader of the log which
        // one failed.
        SCOPED_TRACE(c.name);
        if (c.failedCheck == nullptr) {
            Texture texture(ResourceType::TEXTURE, c.levels, c.arrayElements, "t");
            EXPECT_EQ(texture.getLevelCount(), c.levels.size());
            EXPECT_EQ(texture.getNumArrayElements(), c.arrayElements);
            // Reading the first and last description relies on valid rows having at least one
            // level; a row with an empty list belongs in the failing branch.
            EXPECT_EQ(texture.getBaseLevelDesc(), c.levels[0]);
            EXPECT_EQ(texture.getLevelDesc(texture.getLevelCount() - 1), c.levels.back());
        } else {
            // The constructor call is handed to the macro as an expression together with the
            // condition text, so rewording a condition in the constructor means updating its row
            // too.
            EXPECT_FATAL_ASSERTION(Texture(ResourceType::TEXTURE, c.levels, c.arrayElements, "t"), c.failedCheck);
        }
    }
}

// A texture is made only as a kind of texture: views read the texture fields of what they show.
TEST(AriTextureDeathTest, OnlyTextureKindsMakeATexture) {
    // The description passed in says TEXTURE for all three kinds, so the reported kind must come
    // from the constructor's first argument and not from the level.
    for (const ResourceType kind : {ResourceType::TEXTURE, ResourceType::VOLUMETEXTURE, ResourceType::CUBETEXTURE}) {
        EXPECT_EQ(Texture(kind, {s_base}, 1, "t").getTextureType(), kind);
    }
    for (const ResourceType kind :
         {ResourceType::UNKNOWN, ResourceType::BUFFER, ResourceType::RESOURCE_VIEW, ResourceType::QUERY,
          ResourceType::VERTEXDECLARATION, ResourceType::COMPUTE_PIPELINE_STATE, ResourceType::GRAPHICS_PIPELINE_STATE,
          ResourceType::SHADER, ResourceType::SAMPLER}) {
        // Traced as a number, since the enumerators have no name at hand here.
        SCOPED_TRACE(static_cast<uint32_t>(kind));
        EXPECT_FATAL_ASSERTION(Texture(kind, {s_base}, 1, "t"), "isTextureKind( type )");
    }
}

// Checks that the set count is faces times array elements, and that a sub-resource reports the
// level and set it was made with. A volume's depth does not add sets: 8 slices in one element
// still give 1.
TEST(AriTexture, SetsCountFacesAndArrayElements) {
    const SurfaceDesc cubeDesc =
        levelDesc(ResourceType::CUBETEXTURE, ResourceFormat::A8R8G8B8, BindType::SHADER_RESOURCE, 16, 16);
    // Extent 16 gives the five levels 16, 8, 4, 2, 1, and two array elements of six faces give the
    // 12 sets expected below.
    Texture cube(ResourceType::CUBETEXTURE, mipChain(cubeDesc, 5), 2, "cube");
    EXPECT_EQ(cube.getTextureType(), ResourceType::CUBETEXTURE);
    EXPECT_EQ(cube.getNumSets(), 12u);
    // Level 4 and set 11 are the highest legal indices, one below the counts 5 and 12. The width
    // there is 16 >> 4 = 1.
    const ari::TextureSubResource last = cube.getSubResource(4, 11);
    EXPECT_TRUE(last.valid());
    EXPECT_EQ(last.getTexture(), &cube);
    EXPECT_EQ(last.getMipLevel(), 4u);
    EXPECT_EQ(last.getSetIndex(), 11u);
    EXPECT_EQ(last.getDesc().width_, 1u);
    EXPECT_EQ(last.getTextureNumLevels(), 5u);
    EXPECT_EQ(last.getTextureNumSets(), 12u);

    Texture flat(ResourceType::TEXTURE, {s_base}, 3, "array");
    EXPECT_EQ(flat.getNumSets(), 3u);
    const SurfaceDesc volumeDesc =
        levelDesc(ResourceType::VOLUMETEXTURE, ResourceFormat::R32F, BindType::SHADER_RESOURCE, 4, 4, 8);
    Texture volume(ResourceType::VOLUMETEXTURE, {volumeDesc}, 1, "volume");
    EXPECT_EQ(volume.getNumSets(), 1u);

    const ari::TextureSubResource empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(empty, ari::EMPTY_TEXTURE_SUB_RESOURCE);
    // The two differ in set index alone, so equality has to include it and not just the texture
    // and level.
    EXPECT_NE(cube.getSubResource(0, 1), cube.getSubResource(0, 2));
}

// Indexes one past the end on both routes to a sub-resource, through the texture and through the
// constructor, then reads from an empty one, which has no texture to ask.
TEST(AriTextureDeathTest, SubResourceChecks) {
    const SurfaceDesc cubeDesc =
        levelDesc(ResourceType::CUBETEXTURE, ResourceFormat::A8R8G8B8, BindType::SHADER_RESOURCE, 16, 16);
    // Makes a new cube inside each fatal expression. It has 2 levels and 2 x 6 = 12 sets, so level
    // 2 and set 12 are the first indices out of range. The temporary owner lives until the end of
    // the full expression, which keeps the raw pointer from get() valid.
    auto cube = [&] { return std::make_unique<Texture>(ResourceType::CUBETEXTURE, mipChain(cubeDesc, 2), 2, "cube"); };
    EXPECT_FATAL_ASSERTION(cube()->getSubResource(0, 12), "set < getNumSets()");
    EXPECT_FATAL_ASSERTION(cube()->getSubResource(2, 0), "level < getLevelCount()");
    EXPECT_FATAL_ASSERTION(cube()->getLevelDesc(2), "level < getLevelCount()");
    EXPECT_FATAL_ASSERTION(ari::TextureSubResource(nullptr, 0, 0), "texture");
    EXPECT_FATAL_ASSERTION(ari::TextureSubResource(cube().get(), 2, 0), "mipLevel_ < getTextureNumLevels()");
    EXPECT_FATAL_ASSERTION(ari::TextureSubResource(cube().get(), 0, 12), "setIndex_ < getTextureNumSets()");
    EXPECT_FATAL_ASSERTION(ari::TextureSubResource().getDesc(), "texture_");
    EXPECT_FATAL_ASSERTION(ari::TextureSubResource().getTextureNumSets(), "texture_");
    // The block ends with private data still set, so the unique_ptr destroys the texture in that
    // state; the pointer must be null again before a texture goes.
    EXPECT_FATAL_ASSERTION(
        {
            auto texture = cube();
            texture->setPrivateData(texture.get());
        },
        "hasNullPrivateData()");
}

// Owners whose deleters write to a log, so the release order shows.
struct ReleaseLog {
    // Filled in the order the deleters run. Tests clear it between steps, since it gathers the
    // releases of every pointer made from this log.
    std::vector<std::string> entries;

    // The deleter captures this log by address, so the log must be declared before the pointers
    // and stay in place until the last of them is gone. The entry is written just before the
    // object is deleted.
    std::shared_ptr<Texture> texture(const SurfaceDesc& desc) {
        return std::shared_ptr<Texture>(new Texture(desc.type_, {desc}, 1, "t"), [this](Texture* t) {
            entries.push_back("texture");
            delete t;
        });
    }
    // The view is built on a plain pointer to the texture and takes no share in its ownership
    // here. That is why a view has to go before its texture.
    std::shared_ptr<ari::ShaderResourceView> view(Texture& texture) {
        return std::shared_ptr<ari::ShaderResourceView>(
            new ari::ShaderResourceView(&texture, ResourceFormat::UNKNOWN, 0, 1, 0, 1, "v"),
            [this](ari::ShaderResourceView* v) {
                entries.push_back("view");
                delete v;
            });
    }
};

// Follows one texture and view through copying, swapping, assignment, reset and destruction. Use
// counts show who holds a share; the log shows that the shared value lets go of the view first.
TEST(AriSharedTextureSubResource, OwnsTextureAndView) {
    using Shared = ari::SharedTextureSubResource<ari::ShaderResourceView>;
    ReleaseLog log;
    {
        // Locals are destroyed in reverse order, so the shared values go first and these two
        // pointers are the last owners in this block. The order logged at its end is that of the
        // locals; the later steps test the order of the shared value itself.
        auto texture = log.texture(s_base);
        auto view = log.view(*texture);
        Shared shared(texture, view, 0, 0);
        EXPECT_TRUE(shared.valid());
        EXPECT_EQ(texture.use_count(), 2);
        EXPECT_EQ(view.use_count(), 2);
        EXPECT_EQ(shared.getTexture(), texture.get());
        EXPECT_EQ(shared.getSharedTexture(), texture);
        EXPECT_EQ(shared.getView(), view);
        EXPECT_EQ(shared.getDesc(), s_base);
        EXPECT_EQ(shared.getTextureNumLevels(), 1u);
        EXPECT_EQ(shared.getTextureNumSets(), 1u);
        EXPECT_EQ(shared.getSubResource(), texture->getSubResource(0, 0));

        Shared copy = shared;
        // The owners are now the local pointer, the first shared value and its copy. The swap that
        // follows exchanges the copy with an empty value, so it hands over the shares and leaves
        // the copy invalid.
        EXPECT_EQ(texture.use_count(), 3);
        Shared other;
        other.swap(copy);
        EXPECT_FALSE(copy.valid());
        EXPECT_EQ(other.getView(), view);
        EXPECT_EQ(other.getMipLevel(), 0u);
        EXPECT_EQ(other.getSetIndex(), 0u);
    }
    // The last owners went in the order: view, then texture.
    EXPECT_EQ(log.entries, (std::vector<std::string>{"view", "texture"}));

    log.entries.clear();
    Shared held(log.texture(s_base), nullptr, 0, 0);
    // The right side is built completely before the assignment, so it takes its own share of the
    // texture while the old value still holds one. The texture survives the exchange, and the
    // later log has just one entry for it.
    held = Shared(held.getSharedTexture(), log.view(*held.getTexture()), 0, 0);
    held.reset();
    EXPECT_FALSE(held.valid());
    EXPECT_EQ(held.getSubResource(), ari::EMPTY_TEXTURE_SUB_RESOURCE);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"view", "texture"}));

    // As the last owner, its destruction releases the view before the texture.
    log.entries.clear();
    {
        auto texture = log.texture(s_base);
        Shared last(texture, log.view(*texture), 0, 0);
        // Drops the local share, leaving the shared value as sole owner of both. The empty log
        // proves that nothing was released yet, so the two entries after the block come from its
        // destructor.
        texture.reset();
        EXPECT_TRUE(log.entries.empty());
    }
    EXPECT_EQ(log.entries, (std::vector<std::string>{"view", "texture"}));
}

// Each getter is tried on an empty value of a different view type, which also instantiates the
// template for depth-stencil, render-target and unordered-access views.
TEST(AriSharedTextureSubResourceDeathTest, EmptyValueHasNoDescription) {
    EXPECT_FATAL_ASSERTION(ari::SharedTextureSubResource<ari::DepthStencilView>().getDesc(), "valid()");
    EXPECT_FATAL_ASSERTION(ari::SharedTextureSubResource<ari::RenderTargetView>().getTextureNumLevels(), "valid()");
    EXPECT_FATAL_ASSERTION(ari::SharedTextureSubResource<ari::UnorderedAccessView>().getTextureNumSets(), "valid()");
}

// Defaults that make a valid sampler. The three addresses differ from each other and so do the
// three filters, so a constructor or getter that mixed up two of them would fail the comparison.
struct SamplerArgs {
    uint8_t addressU = 0, addressV = 1, addressW = 2;
    uint32_t borderColor = 0xFF00FF00;
    SamplerFilterType magFilter = SamplerFilterType::LINEAR;
    SamplerFilterType minFilter = SamplerFilterType::ANISOTROPIC;
    SamplerFilterType mipMinFilter = SamplerFilterType::POINT;
    float bias = 0.0f;
    int32_t maxMipLevel = 12;
    int32_t maxAnisotropy = 8;
    uint8_t comparisonFunc = 3;

    std::unique_ptr<ari::SamplerState> make() const {
        return std::make_unique<ari::SamplerState>(addressU, addressV, addressW, borderColor, magFilter, minFilter,
                                                   mipMinFilter, bias, maxMipLevel, maxAnisotropy, comparisonFunc, "s");
    }
};

// Starts from fresh defaults on each call, so changes do not pile up between rows.
SamplerArgs samplerWith(std::function<void(SamplerArgs&)> change) {
    SamplerArgs args;
    change(args);
    return args;
}

// Checks the accepted filters and ranges. The bias range is half open: -16 is valid, while 16 and
// -16.5 are refused. NONE is a filter for mips and not for minification, and ANISOTROPIC is one
// for minification but not for magnification or mips.
TEST(AriSamplerStateDeathTest, DescriptionChecks) {
    const struct {
        const char* name;
        SamplerArgs args;
        const char* failedCheck;
    } cases[] = {
        {"defaults", {}, nullptr},
        {"bias at -16", samplerWith([](SamplerArgs& a) { a.bias = -16.0f; }), nullptr},
        {"point everything, no mips", samplerWith([](SamplerArgs& a) {
             a.magFilter = a.minFilter = SamplerFilterType::POINT;
             a.mipMinFilter = SamplerFilterType::NONE;
         }),
         nullptr},
        {"anisotropic magnification", samplerWith([](SamplerArgs& a) { a.magFilter = SamplerFilterType::ANISOTROPIC; }),
         "(magFilter_ == SamplerFilterType::POINT) || (magFilter_ == SamplerFilterType::LINEAR)"},
        {"no minification filter", samplerWith([](SamplerArgs& a) { a.minFilter = SamplerFilterType::NONE; }),
         "(minFilter_ == SamplerFilterType::POINT) || (minFilter_ == SamplerFilterType::LINEAR) || "
         "(minFilter_ == SamplerFilterType::ANISOTROPIC)"},
        {"anisotropic mips", samplerWith([](SamplerArgs& a) { a.mipMinFilter = SamplerFilterType::ANISOTROPIC; }),
         "(mipMinFilter_ == SamplerFilterType::POINT) || (mipMinFilter_ == SamplerFilterType::LINEAR) || "
         "(mipMinFilter_ == SamplerFilterType::NONE)"},
        {"negative mip level", samplerWith([](SamplerArgs& a) { a.maxMipLevel = -1; }), "maxMipLevel_ >= 0"},
        {"no anisotropy", samplerWith([](SamplerArgs& a) { a.maxAnisotropy = 0; }), "maxAnisotropy_ >= 1"},
        {"bias at 16", samplerWith([](SamplerArgs& a) { a.bias = 16.0f; }),
         "(mipMapLODBias >= -16.0f) && (mipMapLODBias < 16.0f)"},
        {"bias below -16", samplerWith([](SamplerArgs& a) { a.bias = -16.5f; }),
         "(mipMapLODBias >= -16.0f) && (mipMapLODBias < 16.0f)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failedCheck == nullptr) {
            // The arguments stored in the row are what the getters are compared with, so a new
            // valid row needs no expected values of its own.
            const auto sampler = c.args.make();
            EXPECT_EQ(sampler->getResourceType(), ResourceType::SAMPLER);
            EXPECT_EQ(sampler->getAddressU(), c.args.addressU);
            EXPECT_EQ(sampler->getAddressV(), c.args.addressV);
            EXPECT_EQ(sampler->getAddressW(), c.args.addressW);
            EXPECT_EQ(sampler->getBorderColor(), c.args.borderColor);
            EXPECT_EQ(sampler->getMagFilter(), c.args.magFilter);
            EXPECT_EQ(sampler->getMinFilter(), c.args.minFilter);
            EXPECT_EQ(sampler->getMipMinFilter(), c.args.mipMinFilter);
            EXPECT_EQ(sampler->getMipMapLODBias(), c.args.bias);
            EXPECT_EQ(sampler->getMaxMipLevel(), c.args.maxMipLevel);
            EXPECT_EQ(sampler->getMaxAnisotropy(), c.args.maxAnisotropy);
            EXPECT_EQ(sampler->getComparisonFunc(), c.args.comparisonFunc);
        } else {
            EXPECT_FATAL_ASSERTION(c.args.make(), c.failedCheck);
        }
    }
    // As for textures, the sampler is destroyed at the end of the block with its private data
    // still set, and that must be fatal.
    EXPECT_FATAL_ASSERTION(
        {
            auto sampler = SamplerArgs().make();
            sampler->setPrivateData(sampler.get());
        },
        "hasNullPrivateData()");
}

// Rebuilds the hash by hand for the default arguments, then changes one field at a time and
// expects another hash. A field added to the sampler needs an entry in both parts.
TEST(AriSamplerState, HashCoversEveryField) {
    const uint64_t base = SamplerArgs().make()->getHash();
    // The hash combines the fields in their declared order, each over its own bytes.
    uint64_t expected = 0;
    // The literal types matter as much as the values, because the hash runs over the bytes: a
    // wider or narrower integer would give another result. The four-byte fields come first.
    ari::hashCombine(expected, uint32_t{0xFF00FF00});
    ari::hashCombine(expected, 0.0f);
    ari::hashCombine(expected, int32_t{12});
    ari::hashCombine(expected, int32_t{8});
    // The one-byte fields follow: addresses 0, 1, 2, then the magnification, minification and mip
    // filters as 2, 3, 1, then the comparison function 3.
    for (uint8_t byte : {0, 1, 2, 2, 3, 1, 3}) {
        ari::hashCombine(expected, byte);
    }
    EXPECT_EQ(base, expected);

    const std::function<void(SamplerArgs&)> changes[] = {
        [](SamplerArgs& a) { a.addressU = 3; },
        [](SamplerArgs& a) { a.addressV = 3; },
        [](SamplerArgs& a) { a.addressW = 3; },
        [](SamplerArgs& a) { a.borderColor = 0; },
        [](SamplerArgs& a) { a.magFilter = SamplerFilterType::POINT; },
        [](SamplerArgs& a) { a.minFilter = SamplerFilterType::LINEAR; },
        [](SamplerArgs& a) { a.mipMinFilter = SamplerFilterType::LINEAR; },
        [](SamplerArgs& a) { a.bias = 0.5f; },
        [](SamplerArgs& a) { a.maxMipLevel = 0; },
        [](SamplerArgs& a) { a.maxAnisotropy = 16; },
        [](SamplerArgs& a) { a.comparisonFunc = 7; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        // The index in the message counts from zero in the list above, whose order is that of the
        // fields in SamplerArgs.
        EXPECT_NE(samplerWith(changes[i]).make()->getHash(), base) << "change " << i;
    }
    // Both zero biases are the same sampler.
    EXPECT_EQ(samplerWith([](SamplerArgs& a) { a.bias = -0.0f; }).make()->getHash(), base);
}

} // namespace
