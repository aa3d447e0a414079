// Shared by the texture tests that load files: the file-I/O task manager (one per program, with
// one worker), finishing what was queued on it, and a resource root of DDS files with a rule set
// of detail levels and the placeholder texture.
#pragma once

#include "cstdrq/tasks/background_task_manager.hpp"
#include "resmgr/auto_config.hpp"
#include "resmgr/zqresource.hpp"
#include "testing/dds_writer.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace texture_test_files {

class FileIOTasks : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(FileIOTaskManager::init());
        FileIOTaskManager::borrow()->startThreads(1);
    }
    void TearDown() override { FileIOTaskManager::fini(); }
};
inline const auto* const kFileIOTasks = ::testing::AddGlobalTestEnvironment(new FileIOTasks);

// Runs every queued background part, then the main-thread parts they queued.
inline void finishTasks() {
    FileIOTaskManager::borrow()->waitForBackgroundTasks();
    FileIOTaskManager::borrow()->tick();
}

// `stem`.dds and `stem`.dd0: a 512 x 512 BC1 texture of 10 levels whose main file holds the 9 from
// 256 x 256 and whose side file holds level 0.
inline void writeRock(const meshfold::testing::TempDir& dir, std::string_view stem) {
    using meshfold::testing::DdsKind;
    namespace DdsFormats = meshfold::testing::DdsFormats;
    const std::string path(stem);
    dir.writeFile(path + ".dds",
                  meshfold::testing::ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 256, 256, 1, 9, 1, 1}).bytes());
    dir.writeFile(path + ".dd0",
                  meshfold::testing::ddsFile({DdsKind::Texture2D, DdsFormats::BC1, 512, 512, 1, 1, 1}).bytes());
}

// The resource manager over the directory, with "system/levels.xml" holding the rules and the
// 8 x 8 placeholder of 4 levels "system/notfound.dds" configured.
inline bool openTextureRoot(const meshfold::testing::TempDir& dir, const char* rules) {
    using meshfold::testing::DdsKind;
    namespace DdsFormats = meshfold::testing::DdsFormats;
    dir.writeFile("system/levels.xml", rules);
    dir.writeFile("system/notfound.dds",
                  meshfold::testing::ddsFile({DdsKind::Texture2D, DdsFormats::A8R8G8B8, 8, 8, 1, 4, 1}).bytes());
    if (!ZQResource::init(std::vector<std::string>{dir.path()}))
        return false;
    s_textureDetailLevels.value() = "system/levels.xml";
    s_notFoundBmp.value() = "system/notfound.dds";
    return true;
}

inline void closeTextureRoot() {
    s_textureDetailLevels.value().clear();
    s_notFoundBmp.value().clear();
    EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
}

} // namespace texture_test_files
