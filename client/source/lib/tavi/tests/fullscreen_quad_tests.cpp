#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmgr/zqresource.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/xj_fullscreen_quad.hpp"
#include "testing/fatal_text.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/quad_effects.hpp"
#include "testing/temp_dir.hpp"

namespace {

using meshfold::testing::HeadlessRenderer;
using Tavi::FullscreenQuad;

class FullscreenQuadTest : public ::testing::Test {
protected:
    FullscreenQuad& quad() { return *renderer.rc().fsQuad(); }

    HeadlessRenderer renderer;
};

TEST_F(FullscreenQuadTest, DeviceCreationLoadsTheFiveEffects) {
    ASSERT_NE(quad().quadClearEffect(), nullptr);
    ASSERT_NE(quad().depthResolveEffect(), nullptr) << "the null device reads multisampled depth";
    ASSERT_NE(quad().stencilTextureEffect(), nullptr);
    ASSERT_NE(quad().depthUnpackEffect(), nullptr);
    ASSERT_NE(quad().depthBinocularMaskEffect(), nullptr);
    EXPECT_TRUE(quad().quadClearEffect()->hasCompiledEffect());
    EXPECT_TRUE(quad().depthIntzSupported());
    ASSERT_NE(quad().vertexDeclaration(), nullptr);

    // Techniques and parameters are the effects' own handle objects.
    ASSERT_NE(quad().drawTextureTechnique(), nullptr);
    EXPECT_EQ(quad().drawTextureTechnique()->getName(), "draw_texture");
    EXPECT_EQ(quad().drawTextureTechnique()->getEffect(), quad().quadClearEffect());
    ASSERT_NE(quad().textureScaleAndOffsetHandle(), nullptr);
    EXPECT_FALSE(quad().textureScaleAndOffsetHandle()->getBindingHandle().isNull());
    ASSERT_NE(quad().hardwareDepthHandle(), nullptr);
    EXPECT_EQ(quad().hardwareDepthHandle()->getEffect(), quad().depthUnpackEffect());
    ASSERT_NE(quad().depthBinocularMaskTechnique(), nullptr);

    // The effects are the effect manager's, shared with every other user of their path.
    EXPECT_EQ(Singleton<Tavi::EffectManager>::instance().get(FullscreenQuad::QUAD_CLEAR_EFFECT, false).get(),
              quad().quadClearEffect());
}

TEST_F(FullscreenQuadTest, DeletingManagedObjectsDropsEveryEffect) {
    quad().deleteManagedObjects();
    EXPECT_EQ(quad().quadClearEffect(), nullptr);
    EXPECT_EQ(quad().depthResolveEffect(), nullptr);
    EXPECT_EQ(quad().stencilTextureEffect(), nullptr);
    EXPECT_EQ(quad().depthUnpackEffect(), nullptr);
    EXPECT_EQ(quad().depthBinocularMaskEffect(), nullptr);
    EXPECT_EQ(quad().vertexDeclaration(), nullptr);
    // Nobody else holds them: the manager forgot them.
    EXPECT_EQ(Singleton<Tavi::EffectManager>::instance().get(FullscreenQuad::QUAD_CLEAR_EFFECT, false).get(), nullptr);

    // The next creation loads them again.
    quad().createManagedObjects();
    EXPECT_NE(quad().quadClearEffect(), nullptr);
    EXPECT_NE(quad().depthBinocularMaskEffect(), nullptr);
}

// Without the quad-clear effect, device creation ends the process with the quad's message.
TEST(FullscreenQuadDeathTest, AMissingEffectIsFatal) {
    meshfold::testing::TempDir resources;
    for (const auto& [source, effect] : meshfold::testing::fullscreenQuadEffects()) {
        if (source != FullscreenQuad::QUAD_CLEAR_EFFECT) {
            // The compiled name under the null device.
            resources.writeFile(source.substr(0, source.size() - 3) + ".win.dx11.fxo", effect.bytes());
        }
    }
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{resources.path()}));
    ASSERT_TRUE(ZQResource::instance().initPrototypeDatabase(true));
    HeadlessRenderer::Options options;
    options.quadEffects = false;
    options.createDevice = false;
    {
        HeadlessRenderer renderer(options);
        EXPECT_EXIT(
            {
                meshfold::testing::logToStandardError();
                renderer.createDevice();
            },
            testing::ExitedWithCode(255),
            meshfold::testing::literalPattern("FullscreenQuad: Not all system resources were loaded correctly.\n"));
    }
    ZQResource::fini();
}

} // namespace
