// Every crash report of this test program goes into a temporary directory, never beside the test
// program inside the build tree: death tests end through the crash reporter, which writes its
// `crashes/` and `allocations/` files there. The directory is made before the first test runs and
// removed when the program that made it ends; a death-test child that starts the program again
// finds its parent's directory in the environment and reports into it too.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "cstdrq/zq_util.hpp"
#include "cstdrq_test_support.hpp"
#include "platform/text_conversion.hpp"

namespace {
constexpr const char* kVariable = "CSTDRQ_TESTS_CRASH_OUTPUTS";

class CrashOutputs {
public:
    CrashOutputs() {
        if (const char* inherited = std::getenv(kVariable); inherited != nullptr && *inherited != 0) {
            m_directory = inherited;
        } else {
            std::error_code error;
            std::string pattern = (std::filesystem::temp_directory_path(error) / "cstdrq-tests-XXXXXX").string();
            if (error || ::mkdtemp(pattern.data()) == nullptr)
                return;
            m_directory = pattern;
            m_owner = ::getpid();
            ::setenv(kVariable, m_directory.c_str(), 1);
        }
        point();
    }
    // Only the process that made the directory removes it: a forked death-test child that ends
    // through exit runs this destructor too.
    ~CrashOutputs() {
        if (m_owner != 0 && m_owner == ::getpid()) {
            std::error_code error;
            std::filesystem::remove_all(m_directory, error);
        }
    }
    CrashOutputs(const CrashOutputs&) = delete;
    CrashOutputs& operator=(const CrashOutputs&) = delete;

    void point() const {
        if (m_directory.empty())
            return;
        ZQUtil::setCrashDirectory(platform::toUtf16(m_directory + "/crashes/").c_str());
        ZQUtil::setAllocationsDirectory(platform::toUtf16(m_directory + "/allocations/").c_str());
    }
    const std::string& directory() const { return m_directory; }

private:
    std::string m_directory;
    pid_t m_owner = 0;
};

CrashOutputs g_crashOutputs;
} // namespace

namespace cstdrq_test {
void pointCrashOutputsAtTheTemporaryDirectory() { g_crashOutputs.point(); }
const std::string& crashOutputsDirectory() { return g_crashOutputs.directory(); }
} // namespace cstdrq_test
