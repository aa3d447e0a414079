// Test support: a started render context on the spy device, a resource root over a scratch
// directory holding compiled effect files, and the effect manager. Effects are written under their
// source names ("shaders/water.fx" is stored as "shaders/water.win.dx11.fxo").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "resmgr/zqresource.hpp"
#include "spy_device.hpp"
#include "started_render_context.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "testing/effect_image_writer.hpp"
#include "testing/effect_samples.hpp"
#include "testing/temp_dir.hpp"

class ManagedEffectFixture : public ::testing::Test {
protected:
    static constexpr const char* WATER = "shaders/water.fx";

    void SetUp() override {
        // Started without the renderer's start-up, which names the graphics API.
        Tavi::RenderContextTestAccess::setGraphicsAPI(context_, ari::GraphicsAPI::NULL_RENDER_DEVICE);
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{dir_.path()}));
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
        manager_.make();
    }
    void TearDown() override {
        manager_.reset();
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
    }

    // The parameter sample with "last" unused by every shader (bind index 255) and a second
    // parameter of the semantic "TINT".
    static meshfold::testing::EffectImageWriter sample() {
        meshfold::testing::EffectImageWriter w = meshfold::testing::parameterEffect();
        w.uniformBuffers[0].variables[6].flags = 2;
        w.uniformBuffers[0].variables[5].semantic = "TINT";
        return w;
    }
    // The sample with its technique renamed.
    static std::string renamedTechnique(const char* name) {
        meshfold::testing::EffectImageWriter w = sample();
        w.techniques[0].name = name;
        return w.bytes();
    }
    // A good image with one byte of its body changed after the checksum was made.
    static std::string damaged() {
        std::string bytes = sample().bytes();
        bytes[bytes.size() - 1] = static_cast<char>(bytes.back() ^ 0x5A);
        return bytes;
    }

    // What loading `damaged()` as "shaders/water.fx" logs.
    static std::vector<std::string> damagedLines() {
        return {
            "ERROR: [Other] Xjfx::Effect::init(): XJFX effect is corrupted\n",
            "ERROR: [Tavi] ManagedEffect: failed to create effect 'shaders/water.fx' (reason = The CRC code for the "
            "data doesn't match the data contents. )\n"};
    }

    void writeEffect(const std::string& source, const std::string& bytes) {
        dir_.writeFile(Tavi::EffectHelpers::fxoName(source), bytes);
    }
    void removeEffect(const std::string& source) {
        std::filesystem::remove(dir_.join(Tavi::EffectHelpers::fxoName(source)));
    }
    static ResourceID idOf(const std::string& path) { return resmgr::getResourceId(path.c_str(), path.size()); }
    // A managed effect of a source name, loaded (expected to succeed).
    Tavi::ManagedEffectPtr loaded(const std::string& source) {
        Tavi::ManagedEffectPtr effect(Tavi::ManagedEffect::makeUnshared(idOf(source)));
        EXPECT_TRUE(effect->load());
        return effect;
    }

    // The device behind the render context can be told to report itself lost.
    SpyDeviceFactory spy_;
    StartedRenderContext context_;
    meshfold::testing::TempDir dir_;
    // The fixture's effect manager, made and ended through the singleton.
    struct EffectManagerHolder {
        void make() { Tavi::EffectManager::make(); }
        void reset() { Tavi::EffectManager::destroy(); }
        Singleton<Tavi::EffectManager>::Borrow operator->() const { return Singleton<Tavi::EffectManager>::borrow(); }
    };
    EffectManagerHolder manager_;
};
