// Test fixture: a resource root started with no search path, or with a temporary directory
// mounted, and stopped at the end of the test; log lines are captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmgr/zqresource.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace resmgr_test {

class ResourceRoot : public ::testing::Test {
protected:
    void TearDown() override {
        if (started_) {
            EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
        }
    }

    // Starts the root over the given search paths (none by default).
    ZQResource& start(const std::vector<std::string>& paths = {}) {
        EXPECT_TRUE(ZQResource::init(paths));
        started_ = true;
        return *ZQResource::borrow();
    }
    // Starts the root with the temporary directory mounted.
    ZQResource& startOverTemp() { return start({temp.path()}); }
    void stop() {
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
        started_ = false;
    }

    meshfold::testing::TempDir temp;
    meshfold::testing::LogCapture log;

private:
    bool started_ = false;
};

} // namespace resmgr_test
