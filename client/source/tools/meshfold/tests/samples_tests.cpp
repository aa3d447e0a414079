// The repository's sample model tree: it is exactly what the sample maker writes, and the tool
// converts all of it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files_below.hpp"
#include "testing/subprocess.hpp"
#include "testing/temp_dir.hpp"

namespace fs = std::filesystem;
using meshfold::testing::ProcessResult;
using meshfold::testing::runProcess;
using meshfold::testing::TempDir;

TEST(Samples, CommittedFilesAreWhatTheMakerWrites) {
    TempDir dir;
    const ProcessResult made = runProcess(MESHFOLD_SAMPLE_MAKER, {"samples", dir.join("samples")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::vector<std::string> files = filesBelow(MESHFOLD_SAMPLES_DIR);
    // Comparing the lists first catches a missing or an extra file on either side, and the loop
    // can then read each name from both trees.
    ASSERT_EQ(filesBelow(dir.join("samples")), files);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        EXPECT_EQ(dir.readFile("samples/" + file), dir.readFile(std::string(MESHFOLD_SAMPLES_DIR) + "/" + file));
    }
}

TEST(Samples, TreeModeConvertsThemAll) {
    TempDir dir;
    const ProcessResult r = runProcess(MESHFOLD_EXECUTABLE, {"--tree", MESHFOLD_SAMPLES_DIR, dir.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Without --verbose a successful run prints nothing on either stream.
    EXPECT_EQ(r.out + r.err, "");
    // The source directory's own name stays as the top level of the output. The match is exact, so
    // a model added to the samples needs its entry here.
    EXPECT_THAT(filesBelow(dir.path()),
                ::testing::ElementsAre("samples/crate/crate.geometry", "samples/props/barrel/barrel.geometry"));
}
