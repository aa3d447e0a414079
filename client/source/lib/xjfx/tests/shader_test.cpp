/*
 * Exercises the path from a compiled shader blob to a device shader against a fake render context,
 * so no real device is needed. A blob is written field by field, passed to init, and then judged
 * by the returned status, the exact log lines, the bindings sorted by kind, and what the fake
 * recorded as created and deleted. The last test reads a whole effect image first and holds each
 * shader's bindings against that image's resource index lists. Each render context is declared
 * before the shaders that use it, so it is still there when they hand their device shaders back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effect_fixtures.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/log_capture.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/shader.hpp"
#include "xjfx/status.hpp"

namespace {

using meshfold::testing::LogCapture;
using meshfold::testing::ShaderBlobWriter;
using testing::ElementsAre;
using xjfx_test::FakeRenderContext;
using xjfx_test::KIND_SAMPLER;
using xjfx_test::KIND_SRV;
using xjfx_test::KIND_UAV;
using xjfx_test::KIND_UNIFORM_BUFFER;
using xjfx_test::pairs;
using namespace Xjfx;

// Passes the blob by pointer and size, so a temporary string argument lives only until this call
// returns. A test that compares addresses afterwards has to keep the bytes in a named string.
int32_t initShader(Shader& shader, FakeRenderContext& renderContext, const std::string& blob) {
    return shader.init(&renderContext, blob.data(), blob.size(), "");
}

TEST(Shader, TakesItsBindingsPerKindAndCreatesTheDeviceShader) {
    ShaderBlobWriter blob;
    // Each entry is kind, resource index, slot. The two SRV entries are in descending order, so
    // sorting them by index or by slot would show up in the comparison below.
    blob.bindings = {{KIND_SRV, 3, 5},     {KIND_SRV, 1, 2}, {7, 9, 9},
                     {KIND_SAMPLER, 0, 1}, {KIND_UAV, 0, 0}, {KIND_UNIFORM_BUFFER, 2, 4}};
    const std::string bytes = blob.bytes();
    FakeRenderContext renderContext;
    Shader shader;
    ASSERT_EQ(initShader(shader, renderContext, bytes), status::OK);

    // Order of the binding table kept; kind 7 skipped.
    EXPECT_THAT(pairs(shader.getSRVBindings()), ElementsAre(std::pair{3, 5u}, std::pair{1, 2u}));
    EXPECT_EQ(shader.getMinSRVSlot(), 2u);
    // The slot count is the highest used slot plus one, not the number of bindings: slots 5 and 2
    // give 5 + 1 = 6 with only two bindings.
    EXPECT_EQ(shader.getSRVSlotCount(), 6u);
    EXPECT_THAT(pairs(shader.getSamplerBindings()), ElementsAre(std::pair{0, 1u}));
    EXPECT_EQ(shader.getMinSamplerSlot(), 1u);
    EXPECT_EQ(shader.getSamplerSlotCount(), 2u);
    EXPECT_THAT(pairs(shader.getUAVBindings()), ElementsAre(std::pair{0, 0u}));
    EXPECT_EQ(shader.getUAVSlotCount(), 1u);
    EXPECT_THAT(pairs(shader.getUniformBufferBindings()), ElementsAre(std::pair{2, 4u}));
    EXPECT_EQ(shader.getMinUniformBufferSlot(), 4u);
    EXPECT_EQ(shader.getUniformBufferSlotCount(), 5u);

    // The whole blob goes to the device.
    ASSERT_EQ(renderContext.created.size(), 1u);
    // Compares addresses, not contents: the device must receive the caller's own memory, header
    // included, rather than a copy or only the code part.
    EXPECT_EQ(renderContext.created[0].byteCode, reinterpret_cast<const uint8_t*>(bytes.data()));
    EXPECT_EQ(renderContext.created[0].byteCount, bytes.size());
    ASSERT_NE(shader.getDeviceShader(), nullptr);
}

TEST(Shader, WithoutBindingsHasNoSlots) {
    FakeRenderContext renderContext;
    Shader shader;
    ASSERT_EQ(initShader(shader, renderContext, ShaderBlobWriter().bytes()), status::OK);
    EXPECT_TRUE(shader.getSamplerBindings().empty() && shader.getSRVBindings().empty() &&
                shader.getUAVBindings().empty() && shader.getUniformBufferBindings().empty());
    // With no bindings the minimum slot reads as 0, not as some large marker value. One sum covers
    // the four kinds.
    EXPECT_EQ(shader.getMinSamplerSlot() + shader.getMinSRVSlot() + shader.getMinUAVSlot() +
                  shader.getMinUniformBufferSlot(),
              0u);
    EXPECT_EQ(shader.getSamplerSlotCount() + shader.getSRVSlotCount() + shader.getUAVSlotCount() +
                  shader.getUniformBufferSlotCount(),
              0u);
}

TEST(Shader, HandsItsDeviceShaderBackToTheRenderContext) {
    FakeRenderContext renderContext;
    {
        Shader shader;
        ASSERT_EQ(initShader(shader, renderContext, ShaderBlobWriter().bytes()), status::OK);
        // Still zero while the shader lives, which ties the single deletion below to the end of
        // the inner scope.
        EXPECT_EQ(renderContext.deleted, 0);
    }
    EXPECT_EQ(renderContext.deleted, 1);
}

TEST(Shader, RefusesBadBlobs) {
    // Starts from the writer's default blob, which the tests above show is accepted, so a case
    // fails only for what its change alters.
    const auto blob = [](auto change) {
        ShaderBlobWriter w;
        change(w);
        return w.bytes();
    };
    // The lines are the complete expected log, so an empty list also asserts that the refusal is
    // silent.
    struct Case {
        const char* name;
        std::string bytes;
        int32_t status;
        std::vector<std::string> lines;
    };
    const std::string P = "ERROR: [Other] ";
    const Case cases[] = {
        {"magic", blob([](ShaderBlobWriter& w) { w.magic = 0; }), status::INVALID_DATA, {}},
        {"two bytes", "AR", status::INVALID_DATA, {}},
        {"version 8 before a wrong platform",
         blob([](ShaderBlobWriter& w) {
             // Version and platform are both wrong here; getting VERSION_MISMATCH shows that the
             // version is checked first.
             w.version = 8;
             w.platform = 0;
         }),
         status::VERSION_MISMATCH,
         {P + "XJFX expected shader version 9, resource shader version 8.\n"}},
        {"platform", blob([](ShaderBlobWriter& w) { w.platform = 0; }), status::WRONG_PLATFORM, {}},
        {"shorter than its header",
         ShaderBlobWriter().bytes().substr(0, 20),
         status::INVALID_DATA,
         {P + "Xjfx::Shader::init(): shader blob of 20 bytes is shorter than its 32-byte header\n"}},
        {"binding table past the end",
         blob([](ShaderBlobWriter& w) {
             // The header takes 32 bytes, so the cut at 50 leaves 18 bytes after it, too few for
             // the table.
             w.bindings = {{KIND_SRV, 0, 0}};
             w.code.clear();
         }).substr(0, 50),
         status::INVALID_DATA,
         {P + "Xjfx::Shader::init(): the binding table at offset 32 lies outside the 50 bytes of the shader blob\n"}},
        {"slot 128",
         blob([](ShaderBlobWriter& w) {
             // Slots run from 0 to 127, so 128 is the first one refused.
             w.bindings = {{KIND_SAMPLER, 0, 128}};
         }),
         status::INVALID_DATA,
         {P + "Xjfx::Shader::init(): binding 0 of the shader blob uses the slot 128, past the 128 slots of a kind\n"}},
    };
    for (const Case& c : cases) {
        FakeRenderContext renderContext;
        Shader shader;
        LogCapture log;
        EXPECT_EQ(initShader(shader, renderContext, c.bytes), c.status) << c.name;
        EXPECT_EQ(log.lines(), c.lines) << c.name;
        // A refused blob must be caught before the device is asked for anything.
        EXPECT_TRUE(renderContext.created.empty()) << c.name;
        EXPECT_EQ(shader.getDeviceShader(), nullptr) << c.name;
    }
}

TEST(Shader, AFailedCreationKeepsItsBindings) {
    ShaderBlobWriter blob;
    blob.bindings = {{KIND_SRV, 0, 3}};
    FakeRenderContext renderContext;
    renderContext.failWith = ari::OpStatus::OUT_OF_MEMORY;
    Shader shader;
    LogCapture log;
    // The caller sees INVALID_DATA even though the device ran out of memory; the device's own
    // error appears only in the log.
    EXPECT_EQ(initShader(shader, renderContext, blob.bytes()), status::INVALID_DATA);
    EXPECT_THAT(log.lines(), ElementsAre("ERROR: [Other] XJFX shader creation failed: " +
                                         ari::errorAsString(ari::OpStatus::OUT_OF_MEMORY) + "\n"));
    EXPECT_EQ(shader.getDeviceShader(), nullptr);
    // The bindings are taken before the device shader is created, so they survive the failure:
    // slot 3 gives a count of 4.
    EXPECT_EQ(shader.getSRVSlotCount(), 4u);
}

// The effect's shaders: every blob of an accepted image made into a shader, and each shader's
// bindings held against the resource index lists.
TEST(Shader, ShadersOfAnEffectImageBindIntoItsResourceLists) {
    meshfold::testing::EffectImageWriter w = xjfx_test::richEffect();
    const std::string bytes = w.bytes();
    EffectImage image;
    ASSERT_EQ(image.read(bytes.data(), bytes.size(), true), status::OK);
    FakeRenderContext renderContext;
    std::vector<Shader> shaders; // grown one by one: shaders move
    for (uint32_t i = 0; i < image.shaderCount(); ++i) {
        const std::span<const uint8_t> blob = image.shaderBlob(i);
        // This reference holds only until the next emplace_back, which may move the shaders to new
        // storage.
        Shader& shader = shaders.emplace_back();
        ASSERT_EQ(shader.init(&renderContext, blob.data(), blob.size(), ""), status::OK);
        EXPECT_EQ(image.checkShaderBindings(i, shader), status::OK);
    }
    // Growing the vector destroys moved-from shaders. A move that left the device shader with its
    // source would hand it back early and raise this count.
    EXPECT_EQ(renderContext.deleted, 0);
    EXPECT_EQ(renderContext.created.size(), 2u);
    EXPECT_EQ(shaders[0].getSRVSlotCount(), 3u);
    EXPECT_EQ(shaders[1].getMinUAVSlot(), 1u);

    struct Case {
        uint32_t kind;
        int32_t resIdx;
        std::string line;
    };
    // An index must be at least 0 and below the list's length: with three uniform buffers 0 to 2
    // are valid and 3 is the first refused. The negative entries cover the lower bound.
    const Case bad[] = {
        {KIND_SAMPLER, 1, "shader 0 binds sampler index 1, outside its index list of 1\n"},
        {KIND_SAMPLER, -2, "shader 0 binds sampler index -2, outside its index list of 1\n"},
        {KIND_SRV, -1, "shader 0 binds shader resource view index -1, outside its index list of 1\n"},
        {KIND_UAV, 1, "shader 0 binds unordered access view index 1, outside its index list of 1\n"},
        {KIND_UNIFORM_BUFFER, 3, "shader 0 binds uniform buffer index 3, outside its index list of 3\n"},
    };
    for (const Case& c : bad) {
        ShaderBlobWriter blob;
        blob.bindings = {{c.kind, c.resIdx, 0}};
        const std::string blobBytes = blob.bytes();
        Shader shader;
        // Init accepts these indices because a blob does not know the effect's lists; only
        // checkShaderBindings can refuse them.
        ASSERT_EQ(initShader(shader, renderContext, blobBytes), status::OK);
        // Capturing starts after init, so the single expected line comes from the check alone.
        LogCapture log;
        EXPECT_EQ(image.checkShaderBindings(0, shader), status::INVALID_DATA);
        EXPECT_THAT(log.lines(), ElementsAre("ERROR: [Other] Xjfx::Effect::init(): " + c.line));
    }
}

} // namespace
