// Test helper: a private pipe directory of the test (mode 0700) that the platform's pipes and
// named mutexes use while the helper lives.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/local_pipe.hpp"
#include "testing/temp_dir.hpp"

class PrivatePipeDirectory {
public:
    PrivatePipeDirectory() {
        ::chmod(dir_.path().c_str(), 0700);
        platform::setPipeDirectoryForTesting(dir_.path());
    }
    ~PrivatePipeDirectory() {
        platform::setPipeDirectoryForTesting(std::nullopt);
        platform::setPipePeerUserForTesting(std::nullopt);
    }
    PrivatePipeDirectory(const PrivatePipeDirectory&) = delete;
    PrivatePipeDirectory& operator=(const PrivatePipeDirectory&) = delete;

    const std::string& path() const { return dir_.path(); }

private:
    meshfold::testing::TempDir dir_;
};
