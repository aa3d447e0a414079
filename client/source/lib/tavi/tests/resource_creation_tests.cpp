/*
 * Drives a started render context over a spy device and judges each creation from several sides:
 * the handle it gives, the events the device recorded, the logged text and the condition named by
 * a fatal assertion. The fixture holds both ends. Tests call creators on the context, steer the
 * device's replies through the spy's script and read the outcome from its record. A creator mostly
 * returns a value that carries the object and the device's answer; taking the object drops the
 * answer. Script and record last for a whole test, so expected event lists are cumulative and the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/frame_buffer.hpp"
#include "fake_render_context.hpp"
#include "spy_device.hpp"
#include "started_render_context.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/resources/resource_initial_data.hpp"
#include "testing/log_capture.hpp"
#include "texture_conversion/zq_resil.hpp"

namespace {

using ari::BindType;
using ari::Pool;
using ari::ResourceFormat;
using ari::ResourceType;
using ari::UsageFlags;
using Tavi::GPUSubmissionThreadMode;
using Tavi::ResourcePtr;

// Byte counts in the tests below rest on four bytes per texel of this format: a 64x64 level is 64
// * 64 * 4 = 16384 bytes.
constexpr auto A8R8G8B8 = ResourceFormat::A8R8G8B8;

// A started render context over the spy device, without the submission thread.
class ResourceCreationTest : public ::testing::Test {
protected:
    // Passes no initial data and one fixed format, so tests vary just size, levels, bind type and
    // pool. A level count of 0 asks for the full chain. Taking the object discards the device's
    // answer, so a failed creation shows up here as an empty handle; tests that need the reason
    // call the context directly.
    ResourcePtr<ari::Texture> texture2D(uint32_t width, uint32_t height, uint32_t levels,
                                        BindType bindType = BindType::SHADER_RESOURCE,
                                        Pool pool = Pool::GPU_READ_ONLY) {
        return context.createTexture({}, width, height, levels, 1, UsageFlags::NONE, bindType, A8R8G8B8, pool, "test")
            .take();
    }
    // Filters on the prefix with its trailing space and keeps the recorded order, so a test can
    // compare the whole list at once. The list covers everything since the fixture was built or
    // the events were last cleared, which is why later checks in a test repeat the earlier
    // creations.
    std::vector<std::string> createEvents() {
        std::vector<std::string> creates;
        for (const std::string& event : spy.record.recordedEvents()) {
            if (event.starts_with("create ")) {
                creates.push_back(event);
            }
        }
        return creates;
    }

    // Members are built in declaration order and destroyed in reverse, so the spy exists before
    // the context starts and is still there while the context is torn down. Swapping the two lines
    // would break that.
    SpyDeviceFactory spy;
    StartedRenderContext context;
};

// The defaulted comparison is what allows a whole vector of levels to be checked in one
// expectation, size by size.
struct Extent {
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    friend bool operator==(const Extent&, const Extent&) = default;
};

// Lists the levels from the largest down. Because the result has one entry per level, comparing it
// checks the length of the chain as well as the sizes. A cube gives one entry per level, not one
// per face.
std::vector<Extent> extents(const ari::Texture& texture) {
    std::vector<Extent> result;
    for (uint32_t level = 0; level < texture.getLevelCount(); ++level) {
        const ari::SurfaceDesc& desc = texture.getLevelDesc(level);
        result.push_back({desc.width_, desc.height_, desc.depth_});
    }
    return result;
}

// Full chains count the halvings of the larger of width and height: the depth of a volume does
// not lengthen them, and a cube's chain is its edge's.
TEST_F(ResourceCreationTest, LevelChains) {
    // The larger side decides the length: 5 halves to 2 and then 1, which makes three levels. The
    // height goes 3, 1 and would then reach 0, but the reported size stays at 1.
    const auto t53 = texture2D(5, 3, 0);
    EXPECT_EQ(extents(*t53), (std::vector<Extent>{{5, 3, 1}, {2, 1, 1}, {1, 1, 1}}));
    // A height of 0 is reported as 1 and does not shorten the chain, which follows the width
    // through 4, 2 and 1.
    const auto t40 = texture2D(4, 0, 0);
    EXPECT_EQ(extents(*t40), (std::vector<Extent>{{4, 1, 1}, {2, 1, 1}, {1, 1, 1}}));
    const auto cube = context
                          .createCubeTexture({}, 6, 0, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE, A8R8G8B8,
                                             Pool::GPU_READ_ONLY, nullptr)
                          .take();
    EXPECT_EQ(extents(*cube), (std::vector<Extent>{{6, 6, 1}, {3, 3, 1}, {1, 1, 1}}));
    EXPECT_EQ(cube->getTextureType(), ResourceType::CUBETEXTURE);
    // Width and height of 4 give three levels. The depth is halved along with them but the chain
    // ends before it is used up: 16, 8, 4.
    const auto volume = context
                            .createVolumeTexture({}, 4, 4, 16, 0, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                                 A8R8G8B8, Pool::GPU_READ_ONLY, "volume")
                            .take();
    EXPECT_EQ(extents(*volume), (std::vector<Extent>{{4, 4, 16}, {2, 2, 8}, {1, 1, 4}}));
    // Given level counts are taken as they are.
    const auto two = texture2D(64, 64, 2);
    EXPECT_EQ(extents(*two), (std::vector<Extent>{{64, 64, 1}, {32, 32, 1}}));
    // Five textures were made and each is one device creation however many levels it has. None
    // carries the suffix for data, since the creators were given empty level lists.
    EXPECT_EQ(createEvents(), std::vector<std::string>(5, "create Texture"));
}

// An explicit level count is not cut down to fit. The cube of edge 6 runs 6, 3, 1 and has nothing
// left for a fourth level; the 2x1 texture is at 0x0 on its third. The 1x1x8 volume fails on its
// second level although a depth of 4 would remain, because the condition looks at width and height
// alone. The expected texts spell the conditions with their spacing, which differs between the
// plain and the volume texture.
TEST_F(ResourceCreationTest, LevelChainsLongerThanTheExtentsAreFatal) {
    EXPECT_FATAL_ASSERTION(context
                               .createCubeTexture({}, 6, 4, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE, A8R8G8B8,
                                                  Pool::GPU_READ_ONLY, "")
                               .take(),
                           "curDimension > 0");
    EXPECT_FATAL_ASSERTION(texture2D(2, 1, 3), "(curWidth > 0) || (curHeight > 0)");
    EXPECT_FATAL_ASSERTION(context
                               .createVolumeTexture({}, 1, 1, 8, 2, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                                    A8R8G8B8, Pool::GPU_READ_ONLY, "")
                               .take(),
                           "( curWidth > 0 ) || ( curHeight > 0 )");
}

// Each refusal is logged with the pool first and the bind type second; only a bind type that
// holds every bit of its resource type's mask is refused, so unordered access passes.
TEST(TaviBindPoolCompatibility, Table) {
    // The bind type is a raw integer here so that a row can hold bit patterns that are no single
    // enumerator; the loop casts it for the call.
    struct Row {
        ResourceType type;
        uint32_t bindType;
        Pool pool;
        bool compatible;
        std::string logged;
    };
    // Sizes of the bit patterns matter. 0xFFFFFF97 has every bit except 8, 32 and 64, so it meets
    // neither the render-target nor the depth-stencil bit and is refused for the mask alone. The
    // value 128 is one of its bits, yet passes by itself because the rest of the mask is absent.
    // 32 | 64 is 0x60 and is refused even in the pool that accepts 32 alone. The volume row is
    // turned down by its type, and its message names neither pool nor bind type.
    const Row rows[] = {
        {ResourceType::BUFFER, 1, Pool::STAGING, false,
         "ERROR: [Tavi] SystemMem and Scratch pool resources aren't bindable. Pool=0x00000002, bindType=0x00000001.\n"},
        {ResourceType::BUFFER, 0, Pool::STAGING, true, ""},
        {ResourceType::BUFFER, 1 | 2 | 4, Pool::GPU_READ_ONLY, true, ""},
        {ResourceType::TEXTURE, 32, Pool::GPU_READ_ONLY, false,
         "ERROR: [Tavi] Render targets and depth-stencil must be in the GPU_READ_WRITE pool. Pool=0x00000000, "
         "bindType=0x00000020.\n"},
        {ResourceType::TEXTURE, 32, Pool::GPU_READ_WRITE, true, ""},
        {ResourceType::CUBETEXTURE, 64, Pool::MANAGED, false,
         "ERROR: [Tavi] Render targets and depth-stencil must be in the GPU_READ_WRITE pool. Pool=0x00000004, "
         "bindType=0x00000040.\n"},
        {ResourceType::TEXTURE, 128, Pool::GPU_READ_ONLY, true, ""},
        {ResourceType::TEXTURE, 32 | 64, Pool::GPU_READ_WRITE, false,
         "ERROR: [Tavi] A resource cannot have both render target and depth-stencil bindings. Pool=0x00000001, "
         "bindType=0x00000060.\n"},
        {ResourceType::VOLUMETEXTURE, 8, Pool::GPU_READ_ONLY, false,
         "ERROR: [Tavi] Unexpected resource type (00000002).\n"},
        {ResourceType::TEXTURE, 0xFFFFFF97u, Pool::GPU_READ_WRITE, false,
         "ERROR: [Tavi] Invalid bind type for resource. ResourceType=00000001 bindType=ffffff97.\n"},
        {ResourceType::BUFFER, 0xFFFFFFFFu, Pool::GPU_READ_ONLY, false,
         "ERROR: [Tavi] Invalid bind type for resource. ResourceType=00000004 bindType=ffffffff.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logged);
        // A fresh capture per row keeps messages of earlier rows out. Comparing the full text,
        // from the TRACE level on, means a refusal must log exactly its one line and a compatible
        // row must log nothing. The pattern puts the level and the bracketed tag before the
        // message.
        meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %*%v");
        EXPECT_EQ(Tavi::RenderContext::bindPoolAndUsageAreCompatible(row.type, static_cast<BindType>(row.bindType),
                                                                     row.pool, UsageFlags::NONE),
                  row.compatible);
        EXPECT_EQ(log.text(), row.logged);
    }
}

// The compatibility check is reached by different routes. A buffer is judged from the arguments of
// the call, a plain texture from the description of the finished object, and a cube from its first
// level, with a condition that lets an empty result through. The expected texts tell these routes
// apart.
TEST_F(ResourceCreationTest, IncompatibleDescriptionsAreFatal) {
    // The death test runs its statement in a child process and matches what that process writes to
    // standard error, so logging is sent there first. The pattern wants the logged reason before
    // the assertion and allows any lines between them. The log format here leaves out the tag,
    // hence the shorter message.
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError("%l: %v");
            context
                .createBuffer(nullptr, 64, UsageFlags::CPU_READ, BindType::VERTEX_BUFFER, Pool::STAGING,
                              ari::BufferSpecialFlags::NONE, 0, 0, "staging")
                .take();
        },
        ::testing::ExitedWithCode(255),
        meshfold::testing::literalPattern(
            "ERROR: SystemMem and Scratch pool resources aren't bindable. Pool=0x00000002, bindType=0x00000001.\n") +
            "(.|\n)*" +
            meshfold::testing::literalPattern(
                "ASSERTION FAILED: bindPoolAndUsageAreCompatible( ari::ResourceType::BUFFER, bindType, pool, usage )"));
    // The same bind type is accepted further down in the GPU_READ_WRITE pool, so it is the pool
    // that makes this description fatal.
    EXPECT_FATAL_ASSERTION(texture2D(16, 16, 1, BindType::RENDER_TARGET, Pool::GPU_READ_ONLY),
                           "bindPoolAndUsageAreCompatible( result->getBaseLevelDesc() )");
    EXPECT_FATAL_ASSERTION(context
                               .createCubeTexture({}, 8, 1, 1, UsageFlags::NONE, BindType::DEPTH_STENCIL,
                                                  ResourceFormat::D24S8, Pool::GPU_READ_ONLY, "")
                               .take(),
                           "!result || bindPoolAndUsageAreCompatible( result->getLevelDesc( 0 ) )");
    EXPECT_TRUE(texture2D(16, 16, 1, BindType::RENDER_TARGET, Pool::GPU_READ_WRITE));
    // Unordered access in a read-only pool goes through, in line with the compatibility table: the
    // pool rule concerns render targets and depth-stencils.
    EXPECT_TRUE(texture2D(16, 16, 1, BindType::UNORDERED_ACCESS, Pool::GPU_READ_ONLY));
}

// The bind type chooses the device's creation; a texture that is neither a render target nor a
// depth-stencil, or both, is fatal.
TEST_F(ResourceCreationTest, MultiSampledTexturesByBindType) {
    // Adding the shader-resource bit does not change the choice: the render-target bit alone leads
    // to the render-target creation. The null name is accepted too.
    const auto renderTarget =
        context
            .createMultiSampledTexture(64, 32, 1, BindType::RENDER_TARGET | BindType::SHADER_RESOURCE, A8R8G8B8,
                                       ari::MultisampleType{4}, 0, 0, nullptr)
            .take();
    const auto depthStencil = context
                                  .createMultiSampledTexture(64, 32, 1, BindType::DEPTH_STENCIL, ResourceFormat::D24S8,
                                                             ari::MultisampleType{4}, 0, 1, "")
                                  .take();
    // Multisampled textures are recorded under operations of their own, not as a plain texture
    // creation, so the list shows which branch each bind type took.
    EXPECT_EQ(createEvents(),
              (std::vector<std::string>{"create MultiSampledRenderTarget", "create MultiSampledDepthStencil"}));
    const ari::SurfaceDesc& desc = renderTarget->getBaseLevelDesc();
    // The caller never passes a pool. The creator sets this one itself, and it is the pool the
    // compatibility check demands for both kinds of target.
    EXPECT_EQ(desc.pool_, Pool::GPU_READ_WRITE);
    EXPECT_EQ(desc.multiSampleType_, ari::MultisampleType{4});
    EXPECT_EQ(renderTarget->getLevelCount(), 1u);
    EXPECT_EQ(depthStencil->getBaseLevelDesc().format_, ResourceFormat::D24S8);

    EXPECT_FATAL_ASSERTION(context
                               .createMultiSampledTexture(64, 32, 1, BindType::SHADER_RESOURCE, A8R8G8B8,
                                                          ari::MultisampleType{4}, 0, 0, "")
                               .take(),
                           "ZQ::containsAnyFlags(bindType, ari::BindType::DEPTH_STENCIL) || "
                           "ZQ::containsAnyFlags(bindType, ari::BindType::RENDER_TARGET)");
    // Having both bits satisfies the first condition, which asks for at least one of them. The
    // call therefore gets as far as the compatibility check and fails there, with a different text
    // from the case above.
    EXPECT_FATAL_ASSERTION(context
                               .createMultiSampledTexture(64, 32, 1, BindType::RENDER_TARGET | BindType::DEPTH_STENCIL,
                                                          A8R8G8B8, ari::MultisampleType{4}, 0, 0, "")
                               .take(),
                           "bindPoolAndUsageAreCompatible( levelDesc )");
}

// The short view forms give an empty handle for a null texture and never reach the device;
// otherwise they view level 0 (the shader-resource form every level and face).
TEST_F(ResourceCreationTest, ShortViewForms) {
    // The null cases come first because the event list is cumulative: it can be expected empty
    // only while the test has created nothing.
    EXPECT_FALSE(context.createShaderResourceView(nullptr).take());
    EXPECT_FALSE(context.createRenderTargetView(nullptr, A8R8G8B8).take());
    EXPECT_FALSE(context.createDepthStencilView(nullptr, ari::DSVReadOnlyFlags::NONE).take());
    EXPECT_TRUE(createEvents().empty());

    const auto cube =
        context
            .createCubeTexture({}, 8, 0, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE | BindType::RENDER_TARGET,
                               A8R8G8B8, Pool::GPU_READ_WRITE, "")
            .take();
    const auto srv = context.createShaderResourceView(cube.get()).take();
    EXPECT_EQ(srv->getFormat(), ResourceFormat::UNKNOWN) << "kept for the device to read as the base format";
    // An edge of 8 gives the chain 8, 4, 2, 1, so a view over the whole cube has four mip levels
    // and six array elements, one per face.
    EXPECT_EQ(srv->getTextureNumMipLevels(), 4u);
    EXPECT_EQ(srv->getTextureNumArrayElements(), 6u);
    const auto rtv = context.createRenderTargetView(cube.get()).take();
    // Viewing the same cube as a render target narrows it to level 0 and a single element, where
    // the shader-resource view spans everything.
    EXPECT_EQ(rtv->getTextureMipLevel(), 0u);
    EXPECT_EQ(rtv->getTextureNumResourceElements(), 1u);
    const auto depth = texture2D(8, 8, 1, BindType::DEPTH_STENCIL, Pool::GPU_READ_WRITE);
    const auto dsv = context.createDepthStencilView(depth.get(), ari::DSVReadOnlyFlags::READ_ONLY_DEPTH).take();
    // The depth-stencil view reports the texture's own format, whereas the shader-resource view
    // above leaves its format UNKNOWN. The read-only flag must arrive unchanged.
    EXPECT_EQ(dsv->getFormat(), A8R8G8B8);
    EXPECT_EQ(dsv->getTextureReadOnlyFlags(), ari::DSVReadOnlyFlags::READ_ONLY_DEPTH);
    // The three kinds of view share one event name, so this list proves their number and order but
    // not their kind; the getters above do that.
    EXPECT_EQ(createEvents(), (std::vector<std::string>{"create Texture", "create ResourceView", "create ResourceView",
                                                        "create Texture", "create ResourceView"}));
}

// Every kind the render context creates, with the device operation that made it.
TEST_F(ResourceCreationTest, EveryCreatorReachesItsDeviceOperation) {
    const uint32_t bytes[4] = {1, 2, 3, 4};
    // Sixteen bytes of source data make this the creation recorded with data; the uniform buffer
    // below gets a null pointer and is recorded without.
    const auto buffer = context
                            .createBuffer(bytes, sizeof(bytes), UsageFlags::NONE,
                                          BindType::SHADER_RESOURCE | BindType::UNORDERED_ACCESS, Pool::GPU_READ_WRITE,
                                          ari::BufferSpecialFlags::NONE, 4, 0, "buffer")
                            .take();
    const auto uniform = context.createUniformBuffer(nullptr, 256, "uniform").take();
    // The caller gives only data, size and name. Bind type, pool and usage are fixed by the
    // creator, so they are read back here.
    EXPECT_EQ(uniform->getBindTypes(), BindType::UNIFORM_BUFFER);
    EXPECT_EQ(uniform->getPool(), Pool::DYNAMIC);
    EXPECT_EQ(uniform->getUsageFlags(), UsageFlags::CPU_WRITE);
    EXPECT_EQ(uniform->getSizeInBytes(), 256u);
    const auto srv = context.createShaderResourceView(buffer.get(), ResourceFormat::R32_UINT, 0, 4, 0, "srv").take();
    const auto uav = context.createUnorderedAccessView(buffer.get(), ResourceFormat::R32_UINT, 1, 2, 0, "uav").take();
    const auto texture = texture2D(8, 8, 1, BindType::UNORDERED_ACCESS, Pool::GPU_READ_WRITE);
    const auto textureUAV = context.createUnorderedAccessView(texture.get(), A8R8G8B8, 0, 0, 1, "uav").take();
    // Neighbouring integer arguments are easy to swap, so 3 and 8 differ and are read back
    // separately: 3 as the highest mip level, 8 as the anisotropy.
    const auto sampler =
        context
            .createSampler(0, 0, 0, 0, ari::SamplerFilterType::LINEAR, ari::SamplerFilterType::ANISOTROPIC,
                           ari::SamplerFilterType::POINT, 0.5f, 3, 8, 0, "sampler")
            .take();
    ASSERT_TRUE(sampler);
    EXPECT_EQ(sampler->getMaxAnisotropy(), 8);
    EXPECT_EQ(sampler->getMaxMipLevel(), 3);
    ResourcePtr<ari::Shader> shader;
    const uint8_t code[4] = {};
    // Starts at a value other than the expected one, so the check below passes only if the call
    // really writes its answer. This creator fills the handle and the answer by reference and
    // returns a status, unlike those that return both together.
    Xjfx::DeviceAnswer shaderAnswer = Xjfx::DeviceAnswer::MAKES_NONE;
    EXPECT_EQ(context.createShader(shader, code, sizeof(code), "shader", shaderAnswer), ari::OpStatus::OK);
    EXPECT_EQ(shaderAnswer, Xjfx::DeviceAnswer::MAKES_OBJECTS);
    // The four counts are distinct, so reading 2 back shows that the second argument became the
    // number of shader-resource views.
    const auto compute = context.createComputePipelineState(shader.get(), 1, 2, 3, 4, "compute").take();
    ASSERT_TRUE(compute);
    EXPECT_EQ(compute->getNumSRVs(), 2u);
    const auto query = context.createQuery(0, "query").take();
    ASSERT_TRUE(query);
    EXPECT_EQ(query->getType(), 0u);
    EXPECT_EQ(query->getUserData(), 0u);
    // The element list needs its terminator after the last real element; here one element precedes
    // it.
    const auto declaration =
        context.createVertexDeclaration({{0, 0, 2, 0, 0, 0}, ari::VERTEXELEMENT_TERMINATOR}, {}, "declaration").take();
    EXPECT_TRUE(declaration);
    // The order is that of the calls above. The uniform buffer appears as an ordinary buffer, and
    // shader-resource and unordered-access views look alike, whether of a buffer or of a texture.
    EXPECT_EQ(createEvents(),
              (std::vector<std::string>{"create Buffer with data", "create Buffer", "create ResourceView",
                                        "create ResourceView", "create Texture", "create ResourceView",
                                        "create SamplerState", "create Shader", "create ComputePipelineState",
                                        "create Query", "create VertexDeclaration"}));
}

// Creators that take the handle give what it held to the deleter before they store the new
// object.
TEST_F(ResourceCreationTest, HandleTakingCreatorsHandTheOldObjectToTheDeleter) {
    ResourcePtr<ari::Shader> shader;
    Xjfx::DeviceAnswer answer = Xjfx::DeviceAnswer::MAKES_NONE;
    ASSERT_EQ(context.createShader(shader, nullptr, 0, "first", answer), ari::OpStatus::OK);
    const ari::Shader* first = shader.get();
    // Baseline for the check after the second call: filling an empty handle leaves nothing for the
    // deleter, so a pending deletion later on must come from the replaced shader.
    EXPECT_FALSE(context.hasPendingResourceDeletions());
    ASSERT_EQ(context.createShader(shader, nullptr, 0, "second", answer), ari::OpStatus::OK);
    EXPECT_NE(shader.get(), nullptr);
    EXPECT_TRUE(context.hasPendingResourceDeletions());
    (void)first;
}

// A creation the usable device refuses without a loss (its memory exhausted) is no fault of ours:
// each creator answers empty with REFUSED and an error naming what was refused; with a lost device
// every creator answers empty, except the graphics pipeline state, which keeps its object.
TEST_F(ResourceCreationTest, RefusedCreations) {
    // Kept for comparison after each refusal, since a refused creation must leave the device state
    // as it was.
    const Tavi::DeviceState before = context.deviceState();
    // Only creations fail from here on; the device status itself is left alone, and that
    // combination is what makes a failure a refusal and not a loss.
    spy.script.createStatus = ari::OpStatus::FAIL;
    // Each creation's answer, taken from the value it handed back with the object.
    const auto judged = [](auto made, Xjfx::DeviceAnswer& answer) {
        // The creation is taken by value, so any object in it is released when this returns. The
        // answer leaves through the reference and the caller learns just whether there was an
        // object.
        answer = made.answer();
        return made.object() != nullptr;
    };
    // Declared before the image, so the library outlives it. The image can be made although device
    // creations are already set to fail.
    ZQ::ResILInterface imageLibrary;
    const ZQ::ResILImagePtr image = imageLibrary.createImage(4, 4, 1);
    ASSERT_TRUE(image);
    // Each entry pairs a creation with the words the error uses for it. The lambdas capture by
    // reference and run later in the loop, so they see the script as it stands then. Both ways to
    // make a plain texture, from sizes and from an image, share the same words.
    const struct {
        const char* what;
        std::function<bool(Xjfx::DeviceAnswer&)> create;
    } creators[] = {
        {"a buffer",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createBuffer(nullptr, 16, UsageFlags::NONE, BindType::VERTEX_BUFFER,
                                                Pool::GPU_READ_ONLY, ari::BufferSpecialFlags::NONE, 0, 0, ""),
                           answer);
         }},
        {"a texture",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createTexture({}, 4, 4, 1, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE, A8R8G8B8,
                                                 Pool::GPU_READ_ONLY, ""),
                           answer);
         }},
        {"a texture",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createTexture(image.get(), UsageFlags::NONE, BindType::SHADER_RESOURCE, A8R8G8B8,
                                                 Pool::GPU_READ_ONLY),
                           answer);
         }},
        {"a cube texture",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createCubeTexture({}, 4, 1, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE, A8R8G8B8,
                                                     Pool::GPU_READ_ONLY, ""),
                           answer);
         }},
        {"a volume texture",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createVolumeTexture({}, 4, 4, 4, 1, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                                       A8R8G8B8, Pool::GPU_READ_ONLY, ""),
                           answer);
         }},
        {"a multisampled texture",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createMultiSampledTexture(4, 4, 1, BindType::RENDER_TARGET, A8R8G8B8,
                                                             static_cast<ari::MultisampleType>(4), 0, 1, ""),
                           answer);
         }},
        {"a uniform buffer",
         [&](Xjfx::DeviceAnswer& answer) { return judged(context.createUniformBuffer(nullptr, 16, ""), answer); }},
        {"a view",
         [&](Xjfx::DeviceAnswer& answer) {
             // A view needs a real texture, so creations work for this one call and fail again
             // before the view is asked for. Without the switch the texture would be empty, and
             // the short view form returns early for a null texture without reaching the device.
             spy.script.createStatus = ari::OpStatus::OK;
             const auto texture = context.createTexture({}, 4, 4, 1, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                                        A8R8G8B8, Pool::GPU_READ_ONLY, "");
             spy.script.createStatus = ari::OpStatus::FAIL;
             return judged(context.createShaderResourceView(texture.object().get()), answer);
         }},
        {"a vertex declaration",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createVertexDeclaration({{0, 0, 2, 0, 0, 0}, ari::VERTEXELEMENT_TERMINATOR}, {}, ""),
                           answer);
         }},
        {"a sampler state",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createSampler(0, 0, 0, 0, ari::SamplerFilterType::POINT,
                                                 ari::SamplerFilterType::POINT, ari::SamplerFilterType::NONE, 0.0f, 0,
                                                 1, 0, ""),
                           answer);
         }},
        {"a compute pipeline state",
         [&](Xjfx::DeviceAnswer& answer) {
             return judged(context.createComputePipelineState(nullptr, 0, 0, 0, 0, ""), answer);
         }},
        {"a query", [&](Xjfx::DeviceAnswer& answer) { return judged(context.createQuery(0, ""), answer); }},
    };
    for (const auto& creator : creators) {
        SCOPED_TRACE(creator.what);
        const meshfold::testing::LogCapture log;
        // Set to the opposite of what is expected, so a creator that forgets to write its answer
        // fails the check.
        Xjfx::DeviceAnswer answer = Xjfx::DeviceAnswer::MAKES_OBJECTS;
        EXPECT_FALSE(creator.create(answer));
        EXPECT_EQ(answer, Xjfx::DeviceAnswer::REFUSED);
        // The table's words complete the sentence, for example "refused to create a cube texture
        // without a loss". The text is searched for, not compared whole, so other messages may
        // surround it.
        EXPECT_TRUE(log.contains(std::string("ERROR: [Tavi] The device refused to create ") + creator.what +
                                 " without a loss; it is not made."));
        EXPECT_EQ(context.deviceState(), before) << "a refusal without a loss is no loss";
    }

    // The pipeline state needs a shader that exists, so creations succeed for this one step and
    // are made to fail again just before the pipeline call.
    spy.script.createStatus = ari::OpStatus::OK;
    ResourcePtr<ari::Shader> shader;
    Xjfx::DeviceAnswer answer = Xjfx::DeviceAnswer::MAKES_NONE;
    ASSERT_EQ(context.createShader(shader, nullptr, 0, "vs", answer), ari::OpStatus::OK);
    ari::GraphicsPipelineState::StageInfos stages;
    // Only the first stage gets a shader, with all its counts at zero; the other stages keep their
    // default.
    stages[0] = ari::GraphicsPipelineState::StageInfo(shader.get(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const ari::FrameBuffer frameBuffer;
    ResourcePtr<ari::GraphicsPipelineState> pipelineState;
    spy.script.createStatus = ari::OpStatus::FAIL;
    // On a usable device the failure leaves the handle empty and the answer is REFUSED. The call
    // with the lost device below returns the same status, so a caller has to look at the handle or
    // the answer to tell the two apart.
    EXPECT_EQ(context.createGraphicsPipelineState(pipelineState, stages, nullptr, ari::PrimitiveType::TRIANGLE_LIST,
                                                  ari::RenderState(), frameBuffer, "usable", answer),
              ari::OpStatus::FAIL);
    EXPECT_FALSE(pipelineState);
    EXPECT_EQ(answer, Xjfx::DeviceAnswer::REFUSED);

    const auto lost = static_cast<ari::OpStatus>(0x88760868u);
    // Creations are still set to fail; what changes is the device's own status. The same pipeline
    // call now keeps an object in the handle and answers MAKES_NONE in place of REFUSED.
    spy.script.deviceStatus = lost;
    EXPECT_EQ(context.createGraphicsPipelineState(pipelineState, stages, nullptr, ari::PrimitiveType::TRIANGLE_LIST,
                                                  ari::RenderState(), frameBuffer, "lost", answer),
              ari::OpStatus::FAIL);
    EXPECT_TRUE(pipelineState);
    EXPECT_EQ(answer, Xjfx::DeviceAnswer::MAKES_NONE);
    EXPECT_FALSE(context
                     .createBuffer(nullptr, 16, UsageFlags::NONE, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY,
                                   ari::BufferSpecialFlags::NONE, 0, 0, "")
                     .take());
    EXPECT_FALSE(texture2D(4, 4, 1));
    // Kept whole instead of taking the object, so that both the missing object and the answer can
    // be checked.
    const Tavi::Creation<ari::Query> query = context.createQuery(0, "");
    EXPECT_FALSE(query.object());
    EXPECT_EQ(query.answer(), Xjfx::DeviceAnswer::MAKES_NONE);
    EXPECT_FALSE(context.createRenderTargetView(nullptr).take());
    // The device works again before the fixture tears the context down.
    spy.script.deviceStatus = ari::OpStatus::OK;
    spy.script.createStatus = ari::OpStatus::OK;
}

// A texture with initial data hands the device one record per box. A device that wants GPU
// cube and volume textures filled through a staging resource gets no data and the creation is
// then refused fatally; staging textures and plain textures pass their data unchanged.
TEST_F(ResourceCreationTest, InitialDataOfTextures) {
    // A level count of 0 gives the full chain here as well: an edge of 4 runs 4, 2, 1, so six
    // faces make 3 * 6 = 18 records.
    Tavi::TextureInitialData cubeData(*Tavi::LevelChain::of(ResourceType::CUBETEXTURE, A8R8G8B8, {4, 4, 1}, 0, 6));
    const auto cube = context
                          .createCubeTexture(cubeData.getLevels(), 4, 0, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                             A8R8G8B8, Pool::GPU_READ_ONLY, "")
                          .take();
    EXPECT_TRUE(cube);
    // Switched on after the first cube, which shows the same data being accepted by a device that
    // has no such demand.
    spy.script.twoStepTextureInitialData = true;
    // The tabs inside the text are part of the condition as it is reported and have to stay.
    const std::string refused = "false && \"Support for creating GPU textures in two steps with temporary staging "
                                "resource\t\t\t(only required by legacy APIs) was dropped\"";
    // The cube is tried in the MANAGED pool and the volume below in GPU_READ_WRITE, so the refusal
    // is shown for two different pools.
    EXPECT_FATAL_ASSERTION(context
                               .createCubeTexture(cubeData.getLevels(), 4, 0, 1, UsageFlags::NONE,
                                                  BindType::SHADER_RESOURCE, A8R8G8B8, Pool::MANAGED, "")
                               .take(),
                           refused);
    Tavi::TextureInitialData volumeData(*Tavi::LevelChain::of(ResourceType::VOLUMETEXTURE, A8R8G8B8, {4, 4, 4}, 0, 1));
    EXPECT_FATAL_ASSERTION(context
                               .createVolumeTexture(volumeData.getLevels(), 4, 4, 4, 0, 1, UsageFlags::NONE,
                                                    BindType::SHADER_RESOURCE, A8R8G8B8, Pool::GPU_READ_WRITE, "")
                               .take(),
                           refused);
    const auto staging = context
                             .createVolumeTexture(volumeData.getLevels(), 4, 4, 4, 0, 1, UsageFlags::CPU_READ,
                                                  BindType::NONE, A8R8G8B8, Pool::STAGING, "")
                             .take();
    Tavi::TextureInitialData planeData(*Tavi::LevelChain::of(ResourceType::TEXTURE, A8R8G8B8, {4, 4, 1}, 0, 1));
    const auto plane = context
                           .createTexture(planeData.getLevels(), 4, 4, 0, 1, UsageFlags::NONE,
                                          BindType::SHADER_RESOURCE, A8R8G8B8, Pool::GPU_READ_ONLY, "")
                           .take();
    // The same kind of volume that was fatal with data is created normally without it: the demand
    // for a staging resource matters only when there is something to fill.
    const auto noData = context
                            .createVolumeTexture({}, 4, 4, 4, 0, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                                 A8R8G8B8, Pool::GPU_READ_ONLY, "")
                            .take();
    // Four creations reached the device: the first cube, the staging volume, the plain texture and
    // the volume without data. The two fatal ones add nothing to the list.
    EXPECT_EQ(createEvents(), (std::vector<std::string>{"create Texture with data", "create Texture with data",
                                                        "create Texture with data", "create Texture"}));
}

// Initial data reaches the device only as checked against the texture's levels, in the units of
// its format: through every creator, records that are not one per set and level, or that hold
// less than their level's rows at their pitches, are refused with an ERROR and no texture, and the
// device (which reads every row of every record it is handed) reads nothing. Data that fits is
// read whole.
TEST_F(ResourceCreationTest, InitialDataIsCheckedAgainstTheTexturesLevels) {
    // Shared by all hand-made records. Its 16384 bytes equal the largest size any of them states,
    // so a record that is accepted never sends the device past the end.
    std::vector<uint8_t> bytes(64 * 64 * 4, 0x01);
    // Size and pitches are free parameters, so a row can describe a layout that does not match its
    // texture. The record only points into the shared bytes, which must outlive it.
    const auto box = [&](uint64_t size, uint64_t rowPitch, uint64_t slicePitch) {
        return ari::LockedTextureBox{bytes.data(), size, rowPitch, slicePitch};
    };
    using Boxes = std::vector<ari::LockedTextureBox>;
    const auto plane = [&](const Boxes& boxes, uint32_t size, uint32_t levels, ResourceFormat format) {
        return context
            .createTexture({boxes.data(), boxes.size()}, size, size, levels, 1, UsageFlags::NONE,
                           BindType::SHADER_RESOURCE, format, Pool::GPU_READ_ONLY, "plane")
            .take();
    };
    const auto cube = [&](const Boxes& boxes, uint32_t edge) {
        return context
            .createCubeTexture({boxes.data(), boxes.size()}, edge, 1, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                               A8R8G8B8, Pool::GPU_READ_ONLY, "cube")
            .take();
    };
    const auto volume = [&](const Boxes& boxes, uint32_t size) {
        return context
            .createVolumeTexture({boxes.data(), boxes.size()}, size, size, size, 1, 1, UsageFlags::NONE,
                                 BindType::SHADER_RESOURCE, A8R8G8B8, Pool::GPU_READ_ONLY, "volume")
            .take();
    };
    ZQ::ResILInterface imageLibrary;
    // The image library keeps an X8R8G8B8 image as 3-byte pixels.
    const ZQ::ResILImagePtr threeBytePixels = imageLibrary.createImage();
    // The source rows are 64 texels of 4 bytes, hence the pitch of 256, although the library then
    // stores 3 bytes per pixel.
    ASSERT_TRUE(threeBytePixels->setData(bytes, 256, 64, 64, ResourceFormat::X8R8G8B8));
    // 8 * 4 pixels of 4 bytes are 128 bytes, the count expected when this image fills a texture
    // that fits it.
    const ZQ::ResILImagePtr fourBytePixels = imageLibrary.createImage(8, 4, 1);
    // The texture format is passed apart from the image, so the two can be made to disagree on
    // bytes per pixel.
    const auto fromImage = [&](ZQ::ResILImage& image, ResourceFormat format) {
        return context.createTexture(&image, UsageFlags::NONE, BindType::SHADER_RESOURCE, format, Pool::GPU_READ_ONLY)
            .take();
    };
    // Well-formed data for the rows that fit: a full chain of seven levels from 64 down to 1, one
    // level of six cube faces, and one level of sixteen slices. These objects must stay alive
    // through the loop, because the copies made below are of the records and not of the bytes.
    const Tavi::TextureInitialData chain(*Tavi::LevelChain::of(ResourceType::TEXTURE, A8R8G8B8, {64, 64, 1}, 0, 1));
    const Tavi::TextureInitialData faces(*Tavi::LevelChain::of(ResourceType::CUBETEXTURE, A8R8G8B8, {4, 4, 1}, 1, 6));
    const Tavi::TextureInitialData slices(
        *Tavi::LevelChain::of(ResourceType::VOLUMETEXTURE, A8R8G8B8, {16, 16, 16}, 1, 1));
    const auto views = [](const Tavi::TextureInitialData& data) {
        return Boxes(data.getLevels().begin(), data.getLevels().end());
    };
    // A 4x4 face takes four rows of 16 bytes, 64 in all. With 48 the last row is missing from the
    // sixth face alone, so the check has to go through all records to find it, at index 5.
    Boxes shortFace = views(faces);
    shortFace[5].dataSize_ = 48;
    const std::string fewer = "a record holds fewer bytes than its level in the texture's format";
    // Each refused row breaks one rule. A 16x16 BC1 level is 4 rows of 4 blocks of 8 bytes, so it
    // needs a pitch of 32; the pitch of 8 counts texels. Four rows at a pitch of 2^63 multiply to
    // 2^65, which is 0 in 64 bits, and must still count as too large for 64 bytes. The overlapping
    // volume has enough bytes, but its slices need 64 * 16 = 1024 and are only 512 apart.
    const struct {
        const char* name;
        // Runs inside the loop and not while the table is built, so events, log and bytes read can
        // be tied to one row.
        std::function<ResourcePtr<ari::Texture>()> create;
        // The ERROR of a refusal; empty for data that fits, of which the device reads `bytesRead`.
        std::string logged;
        // The full chain adds up to 16384 + 4096 + 1024 + 256 + 64 + 16 + 4 = 21844 bytes.
        uint64_t bytesRead;
    } rows[] = {
        {"one record for seven levels", [&] { return plane({box(16384, 256, 0)}, 64, 7, A8R8G8B8); },
         "7 levels x 1 sets does not fit it: the records are not one per set and level (record 1 of 1)", 0},
        {"a record smaller than its level", [&] { return plane({box(1024, 256, 0)}, 64, 1, A8R8G8B8); },
         "1 levels x 1 sets does not fit it: " + fewer + " (record 0 of 1)", 0},
        {"rows counted in texels on a block-compressed level",
         [&] { return plane({box(128, 8, 0)}, 16, 1, ResourceFormat::BC1_UNORM); },
         "1 levels x 1 sets does not fit it: a row pitch is shorter than its level's rows in the texture's format "
         "(record 0 of 1)",
         0},
        {"a row pitch that wraps the sum in 64 bits",
         [&] { return plane({box(64, uint64_t{1} << 63, 0)}, 4, 1, A8R8G8B8); },
         "1 levels x 1 sets does not fit it: " + fewer + " (record 0 of 1)", 0},
        {"a record without bytes",
         [&] {
             // Size and pitch are right for a 4x4 level, four rows of 16 bytes, so the null
             // pointer is the sole reason for the refusal.
             return plane({ari::LockedTextureBox{nullptr, 64, 16, 0}}, 4, 1, A8R8G8B8);
         },
         "1 levels x 1 sets does not fit it: a record has no bytes (record 0 of 1)", 0},
        {"one record for the six faces of a cube", [&] { return cube({box(64, 16, 0)}, 4); },
         "1 levels x 6 sets does not fit it: the records are not one per set and level (record 1 of 1)", 0},
        {"the last face of a cube short", [&] { return cube(shortFace, 4); },
         "1 levels x 6 sets does not fit it: " + fewer + " (record 5 of 6)", 0},
        {"one slice for a volume of sixteen", [&] { return volume({box(1024, 64, 1024)}, 16); },
         "1 levels x 1 sets does not fit it: " + fewer + " (record 0 of 1)", 0},
        {"slices that overlap", [&] { return volume({box(16384, 64, 512)}, 16); },
         "1 levels x 1 sets does not fit it: a slice pitch is shorter than its level's rows (record 0 of 1)", 0},
        {"an image of 3-byte pixels as a 4-byte format",
         [&] { return fromImage(*threeBytePixels, ResourceFormat::X8R8G8B8); }, "image 3 3", 0},
        {"an image of 4-byte pixels as a 3-byte format",
         [&] { return fromImage(*fourBytePixels, ResourceFormat::R8G8B8); }, "image 4 1", 0},
        // Data that fits, through each creator.
        {"a full chain", [&] { return plane(views(chain), 64, 0, A8R8G8B8); }, "", 21844},
        {"a block-compressed level in blocks",
         [&] { return plane({box(128, 32, 0)}, 16, 1, ResourceFormat::BC1_UNORM); }, "", 128},
        {"the six faces of a cube", [&] { return cube(views(faces), 4); }, "", 6 * 64},
        {"the slices of a volume", [&] { return volume(views(slices), 16); }, "", 16384},
        {"an image of 4-byte pixels", [&] { return fromImage(*fourBytePixels, A8R8G8B8); }, "", 128},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The byte counter runs on from row to row and is judged by its difference, while the
        // events are cleared so that the list holds this row's creation alone.
        const uint64_t readBefore = spy.record.textureBytesRead;
        spy.record.clearEvents();
        meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %*%v");
        const ResourcePtr<ari::Texture> texture = row.create();
        if (row.logged.empty()) {
            EXPECT_TRUE(texture);
            // Accepted data must be silent at every captured level, not merely free of errors.
            EXPECT_EQ(log.text(), "");
            EXPECT_EQ(createEvents(), std::vector<std::string>{"create Texture with data"});
            EXPECT_EQ(spy.record.textureBytesRead - readBefore, row.bytesRead);
            continue;
        }
        EXPECT_FALSE(texture);
        // A refusal has to come before the device is involved: no creation is recorded and not one
        // byte has been read.
        EXPECT_TRUE(createEvents().empty());
        EXPECT_EQ(spy.record.textureBytesRead, readBefore);
        // Rows about images use a short code instead of the message: the digit at position 6 is
        // the bytes per pixel and the text from position 8 the format number. "image 4 1" thus
        // becomes "An image of 4 bytes per pixel cannot fill a texture of format 1".
        if (row.logged.starts_with("image ")) {
            EXPECT_EQ(log.text(), "ERROR: [Tavi] An image of " + row.logged.substr(6, 1) +
                                      " bytes per pixel cannot fill a texture of format " + row.logged.substr(8) +
                                      ". The texture is not created.\n");
        } else {
            EXPECT_EQ(log.text(), "ERROR: [Tavi] The initial data of a texture of " + row.logged +
                                      ". The texture is not created.\n");
        }
    }
}

// A texture from an image is one level of its pixels.
TEST_F(ResourceCreationTest, TextureFromAnImage) {
    ZQ::ResILInterface imageLibrary;
    const ZQ::ResILImagePtr image = imageLibrary.createImage(8, 4, 1);
    ASSERT_TRUE(image);
    const auto texture =
        context.createTexture(image.get(), UsageFlags::NONE, BindType::SHADER_RESOURCE, A8R8G8B8, Pool::GPU_READ_ONLY)
            .take();
    // One level only: a full chain for 8x4 would have gone on through 4x2 and 2x1 to 1x1.
    EXPECT_EQ(extents(*texture), (std::vector<Extent>{{8, 4, 1}}));
    EXPECT_EQ(createEvents(), std::vector<std::string>{"create Texture with data"});
    // A null image is a fatal mistake of the caller, unlike the null texture of the short view
    // forms, which gives an empty handle.
    EXPECT_FATAL_ASSERTION(
        context.createTexture(nullptr, UsageFlags::NONE, BindType::SHADER_RESOURCE, A8R8G8B8, Pool::GPU_READ_ONLY)
            .take(),
        "image");
}

// Render command contexts live in slots chosen by index, and a slot holds one at a time. The
// context made first has to stay alive through the fatal cases, since the second creation at index
// 10 fails because the slot is taken.
TEST_F(ResourceCreationTest, RenderCommandContextTable) {
    auto main = context.createRenderCommandContext(10, 64, 0x200000);
    EXPECT_EQ(main->id(), 10u);
    EXPECT_EQ(main->getListBufferBaseCapacity(), 0x200000u);
    EXPECT_FATAL_ASSERTION(context.createRenderCommandContext(10, 64, 0), "wasSet");
    // The maximum itself is the first index out of range; valid ones end one below it.
    EXPECT_FATAL_ASSERTION(context.createRenderCommandContext(Tavi::MAX_RENDER_COMMAND_CONTEXTS, 64, 0),
                           "index < MAX_RENDER_COMMAND_CONTEXTS");
    // A context that is not the one in its slot cannot be deleted.
    EXPECT_FATAL_ASSERTION(
        {
            Tavi::EffectInterface effectInterface(context);
            auto* stranger = new Tavi::RenderCommandContext(10, effectInterface, 64, 0);
            context.deleteRenderCommandContext(stranger);
        },
        "wasReset");
    EXPECT_FATAL_ASSERTION(context.deleteRenderCommandContext(nullptr), "renderCmdCtx");
    // Deleting clears the slot for the next context of that index.
    main.reset();
    main = context.createRenderCommandContext(10, 64, 0);
    // A capacity of 0 differs from the first context's, which shows that this is a new object and
    // not the old one handed out again.
    EXPECT_EQ(main->getListBufferBaseCapacity(), 0u);
}

TEST(TaviResourceAccountingDeathTest, ANotStartedRenderContextCreatesNothing) {
    // Built directly, without the fixture, because the fixture's context is already started.
    FakeRenderContext context(GPUSubmissionThreadMode::DISABLED);
    // No device is handed the creation, and none made objects: nothing is made, nothing fatal.
    EXPECT_EQ(context.createUniformBuffer(nullptr, 16, "").take(), nullptr);
}

} // namespace
