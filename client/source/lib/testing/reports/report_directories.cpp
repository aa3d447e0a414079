// Points the crash and allocation reports of a test program at a temporary directory, so that its
// death tests (and anything else that takes the fatal road) never write "crashes" or "allocations"
// beside the program, inside the build tree. Linked into the test programs of the libraries above
// the core. A death test's child process, which may run the program anew, finds the directory in
// the environment and writes into the same one; the process that made it removes it at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "cstdrq/zq_util.hpp"
#include "platform/text_conversion.hpp"
#include "testing/temp_dir.hpp"

namespace {

constexpr const char* kDirectoryVariable = "MESHFOLD_TEST_REPORT_DIRECTORY";

class ReportDirectories final : public ::testing::Environment {
public:
    void SetUp() override {
        std::string directory;
        if (const char* inherited = std::getenv(kDirectoryVariable); inherited != nullptr && *inherited != '\0') {
            directory = inherited;
        } else {
            owned_ = std::make_unique<meshfold::testing::TempDir>();
            directory = owned_->path();
            setenv(kDirectoryVariable, directory.c_str(), 1);
        }
        ZQUtil::setCrashDirectory(platform::toUtf16(directory + "/crashes/").c_str());
        ZQUtil::setAllocationsDirectory(platform::toUtf16(directory + "/allocations/").c_str());
    }

    void TearDown() override {
        if (owned_ != nullptr) {
            unsetenv(kDirectoryVariable);
            owned_.reset();
        }
    }

private:
    std::unique_ptr<meshfold::testing::TempDir> owned_;
};

[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new ReportDirectories);

} // namespace
