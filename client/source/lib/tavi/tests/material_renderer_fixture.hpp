// Test support for materials as the renderer uses them: the renderer started on the null device
// (so the effect, texture and material managers exist) over a resource root of the test's own
// files: material files, compiled effects written under their source names, and DDS textures.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "material_fixture.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/materials/material_manager.hpp"
#include "testing/dds_writer.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "texture_test_files.hpp"

class MaterialRendererFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(texture_test_files::openTextureRoot(dir_, "<root/>"));
        renderer_.emplace();
        ASSERT_TRUE(renderer_->deviceCreated());
    }
    void TearDown() override {
        texture_test_files::finishTasks();
        renderer_.reset();
        texture_test_files::closeTextureRoot();
    }

    static ResourceID idOf(const std::string& path) { return resmgr::getResourceId(path.c_str(), path.size()); }

    void writeEffect(const std::string& source, const std::string& bytes) {
        dir_.writeFile(Tavi::EffectHelpers::fxoName(source), bytes);
    }
    // An 8 x 8 texture of 4 levels.
    void writeTexture(const std::string& path) {
        using meshfold::testing::DdsKind;
        namespace DdsFormats = meshfold::testing::DdsFormats;
        dir_.writeFile(path,
                       meshfold::testing::ddsFile({DdsKind::Texture2D, DdsFormats::A8R8G8B8, 8, 8, 1, 4, 1}).bytes());
    }
    // The effect of the writer's image under `source`, through the effect manager.
    Tavi::ManagedEffectPtr effectOf(const MaterialEffect& effect, const std::string& source) {
        writeEffect(source, effect.bytes());
        Tavi::ManagedEffectPtr loaded = Tavi::EffectManager::borrow()->get(source);
        EXPECT_TRUE(loaded);
        return loaded;
    }

    meshfold::testing::TempDir dir_;
    std::optional<meshfold::testing::HeadlessRenderer> renderer_;
};
