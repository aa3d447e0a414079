#include "tavi/effects/effect_helpers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fake_render_context.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/textures/texture_loader.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/fatal_text.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace {

using Tavi::EffectHelpers::fxName;
using Tavi::EffectHelpers::fxoName;
using Tavi::EffectHelpers::loadEffectBinary;

std::string invalidName(const std::string& name) { return "ERROR: [Other] Not a valid *.fxo filename: " + name + "\n"; }

TEST(TaviEffectHelpers, CompiledNamesUnderTheNullDevice) {
    FakeRenderContext context;
    const struct {
        std::string source;
        std::string compiled;
    } cases[] = {
        {"shaders/water.fx", "shaders/water.win.dx11.fxo"},
        {"shaders/water", "shaders/water.win.dx11.fxo"},
        {"water.fx", "water.win.dx11.fxo"},
        {"shaders\\water", "shaders\\water.win.dx11.fxo"},
        // Only the last extension is cut, and a dot in a directory name is none.
        {"a.b.fx", "a.b.win.dx11.fxo"},
        {"fx.old/water", "fx.old/water.win.dx11.fxo"},
        {"fx.old\\water", "fx.old\\water.win.dx11.fxo"},
        {"shaders/water.", "shaders/water.win.dx11.fxo"},
        {"", ".win.dx11.fxo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fxoName(c.source), c.compiled) << c.source;
}

TEST(TaviEffectHelpers, CompiledNamesByGraphicsAPI) {
    const struct {
        ari::GraphicsAPI api;
        std::string compiled;
    } cases[] = {
        {ari::GraphicsAPI::DIRECT3D9, "shaders/water.win.dx9.fxo"},
        {ari::GraphicsAPI::DIRECT3D11, "shaders/water.win.dx11.fxo"},
        {ari::GraphicsAPI::NULL_RENDER_DEVICE, "shaders/water.win.dx11.fxo"},
    };
    FakeRenderContext context;
    for (const auto& c : cases) {
        Tavi::RenderContextTestAccess::setGraphicsAPI(context, c.api);
        EXPECT_EQ(fxoName("shaders/water.fx"), c.compiled);
        EXPECT_EQ(fxName(c.compiled), "shaders/water.fx");
    }
}

TEST(TaviEffectHelpers, SourceNames) {
    const struct {
        std::string compiled;
        std::string source; // empty: refused with the ERROR line
    } cases[] = {
        {"shaders/water.win.dx11.fxo", "shaders/water.fx"},
        {"shaders/water.win.dx9.fxo", "shaders/water.fx"},
        {"water.fxo", "water.fx"},
        {"shaders\\water.fxo", "shaders\\water.fx"},
        // The only token is the extension.
        {".fxo", "fxo.fx"},
        // Leading dots are skipped; the path's first dot ends the source name.
        {"./shaders/water.win.dx11.fxo", "/shaders/water.fx"},
        {"..a..b.fxo", "a.fx"},
        {"a.b.win.dx11.fxo", "a.fx"},
        // The comparison is case-sensitive, and the extension follows the last separator.
        {"water.FXO", ""},
        {"shaders/water", ""},
        {"water.fx", ""},
        {"water.fxo2", ""},
        {"fx.fxo/water", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        meshfold::testing::LogCapture log;
        EXPECT_EQ(fxName(c.compiled), c.source) << c.compiled;
        const std::vector<std::string> expected =
            c.source.empty() ? std::vector<std::string>{invalidName(c.compiled)} : std::vector<std::string>{};
        EXPECT_EQ(log.lines(), expected) << c.compiled;
    }
}

// The two directions are inverse only for stems without a dot: the source name is everything
// before the first dot of the whole path, so a dot in a directory or in the stem is lost on the
// way back and a change to such a file names another effect.
TEST(TaviEffectHelpers, RoundTripsOnlyForStemsWithoutADot) {
    FakeRenderContext context;
    for (const std::string name : {"water.fx", "shaders/water.fx", "shaders\\sub\\water.fx"})
        EXPECT_EQ(fxName(fxoName(name)), name);

    EXPECT_EQ(fxoName("fx.old/water.fx"), "fx.old/water.win.dx11.fxo");
    EXPECT_EQ(fxName("fx.old/water.win.dx11.fxo"), "fx.fx");
    EXPECT_EQ(fxName(fxoName("a.b.fx")), "a.fx");
    EXPECT_EQ(fxName(fxoName("./shaders/water.fx")), "/shaders/water.fx");
}

TEST(TaviEffectHelpersDeathTest, AnUnknownGraphicsAPIIsFatal) {
    FakeRenderContext context;
    Tavi::RenderContextTestAccess::setGraphicsAPI(context, static_cast<ari::GraphicsAPI>(3));
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            fxoName("water.fx");
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: false && \"Unknown Graphics API\""));
}

// The name follows the render context's API, which any thread borrows: with none (before start-up,
// or once its end has begun) there is no name, and the load or request it was for does nothing.
TEST(TaviEffectHelpers, CompiledNamesWithoutARenderContextAreEmpty) {
    EXPECT_EQ(fxoName("water.fx"), "");
    EXPECT_FALSE(loadEffectBinary("water.fx"));
}

TEST(TaviEffectHelpersThreads, AnotherThreadNamesThroughItsBorrow) {
    FakeRenderContext context;
    std::string named;
    std::thread([&named] { named = fxoName("shaders/water.fx"); }).join();
    EXPECT_EQ(named, "shaders/water.win.dx11.fxo");
}

class TaviEffectBinary : public ::testing::Test {
protected:
    void SetUp() override {
        meshfold::testing::EffectImageWriter writer;
        writer.techniques.push_back({"Color", -1, {{"p0"}}});
        image_ = writer.bytes();
        dir_.writeFile("shaders/water.win.dx11.fxo", image_);
        dir_.writeFile("shaders/water.fx", "source text");
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir_.path()}));
    }
    void TearDown() override { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); }

    FakeRenderContext context_;
    meshfold::testing::TempDir dir_;
    std::string image_;
};

TEST_F(TaviEffectBinary, ReadsTheCompiledFileOfASourceName) {
    for (const std::string name : {"shaders/water.fx", "shaders/water"}) {
        const SmartPointer<BinaryBlock> block = loadEffectBinary(name);
        ASSERT_TRUE(block.exists()) << name;
        EXPECT_EQ(std::string(block->cdata(), static_cast<std::size_t>(block->len())), image_) << name;
    }
}

TEST_F(TaviEffectBinary, AMissingCompiledFileIsNull) {
    EXPECT_FALSE(loadEffectBinary("shaders/lava.fx").exists());
    // The compiled name of the source file's own name: "shaders/water.win.dx11.win.dx11.fxo".
    EXPECT_FALSE(loadEffectBinary("shaders/water.win.dx11.fxo").exists());
}

// With no resources open there is nothing to read: the load fails with an ERROR, and a side-mip
// provider made while the root lived (it outlives it) opens nothing.
TEST(TaviEffectBinaryWithoutRoot, ReadsNothing) {
    FakeRenderContext context;
    meshfold::testing::LogCapture log;
    EXPECT_FALSE(loadEffectBinary("shaders/water.fx").exists());
    EXPECT_TRUE(
        log.contains("ERROR: [Other] Cannot read the effect 'shaders/water.win.dx11.fxo': no resources are open"))
        << log.text();

    meshfold::testing::TempDir dir;
    dir.writeFile("textures/hull.dd0", "mip");
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    Tavi::TextureLoader::FileHQMipsProvider provider("textures/hull.dds");
    EXPECT_TRUE(provider.getStreamer(0).exists());
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    EXPECT_FALSE(provider.getStreamer(0).exists());
}

// Effect and side-mip reads on a worker while the main thread ends the root and starts it again:
// each finds the root whole and reads the file, or finds none and reads nothing.
TEST(TaviEffectBinaryThreads, ReadsOnAWorkerWhileTheRootEndsAndStartsAgain) {
    FakeRenderContext context;
    meshfold::testing::LogCapture log;
    meshfold::testing::TempDir dir;
    meshfold::testing::EffectImageWriter writer;
    writer.techniques.push_back({"Color", -1, {{"p0"}}});
    const std::string image = writer.bytes();
    dir.writeFile("shaders/water.win.dx11.fxo", image);
    dir.writeFile("textures/hull.dd0", "mip");
    ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> wrong{0};
    std::thread worker([&] {
        Tavi::TextureLoader::FileHQMipsProvider provider("textures/hull.dds");
        while (!done.load()) {
            const SmartPointer<BinaryBlock> block = loadEffectBinary("shaders/water.fx");
            if (block.exists() && std::string(block->cdata(), static_cast<std::size_t>(block->len())) != image)
                ++wrong;
            static_cast<void>(provider.getStreamer(0));
            ++reads;
        }
    });
    for (int round = 0; round < 300; ++round) {
        const int before = reads.load();
        while (reads.load() == before)
            std::this_thread::yield();
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir.path()}));
    }
    done = true;
    worker.join();
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
