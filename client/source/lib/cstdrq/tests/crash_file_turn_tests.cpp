#include "../src/fatal_road/crash_file_turn.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/temp_dir.hpp"

namespace crash_file_turn_tests {
namespace {

using fatal_road::CrashFileTurn;
using fatal_road::CrashFileWrite;
using meshfold::testing::TempDir;

constexpr const char* WHOLE = "head\nsections\nend\n";

std::string contentOf(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A claimant of the crash file, as the report's save and the bound's keep are: the one whose claim
// is its own writes the file in pieces under a temporary name and gives it its name; the other
// then goes on to end the process, so the file must be whole by the time its claim returns.
struct Claimant {
    bool wrote = false;
    std::string seenAfterTheClaim;

    void claim(std::atomic<CrashFileTurn>& turn, const std::string& directory, std::atomic<int>& ready) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        const CrashFileWrite write(turn, 10000);
        if (write.mine()) {
            wrote = true;
            const std::string pending = directory + "/pending";
            {
                std::ofstream out(pending);
                out << "head\n" << std::flush;
                std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the other claims meanwhile
                out << "sections\nend\n";
            }
            std::filesystem::rename(pending, directory + "/report.crash");
            return;
        }
        seenAfterTheClaim = contentOf(directory + "/report.crash");
    }
};

// Two claimants at once: one writes, the other waits until the file is in place, so one file is
// left and it is whole. A claim on the writer's own thread (a failure inside the writing) waits for
// nothing.
TEST(CrashFileTurn, TwoClaimantsAtOnceLeaveOneWholeFile) {
    TempDir dir;
    std::atomic<CrashFileTurn> turn{CrashFileTurn::Free};
    std::atomic<int> ready{0};
    Claimant first;
    Claimant second;
    std::thread a([&] { first.claim(turn, dir.path(), ready); });
    std::thread b([&] { second.claim(turn, dir.path(), ready); });
    a.join();
    b.join();
    EXPECT_NE(first.wrote, second.wrote);
    const Claimant& waiter = first.wrote ? second : first;
    EXPECT_EQ(waiter.seenAfterTheClaim, WHOLE);
    EXPECT_EQ(turn.load(), CrashFileTurn::Written);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++files;
        EXPECT_EQ(entry.path().filename(), "report.crash");
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(contentOf(dir.path() + "/report.crash"), WHOLE);

    std::atomic<CrashFileTurn> own{CrashFileTurn::Free};
    const auto start = std::chrono::steady_clock::now();
    {
        const CrashFileWrite writer(own, 10000);
        ASSERT_TRUE(writer.mine());
        const CrashFileWrite inside(own, 10000);
        EXPECT_FALSE(inside.mine());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(own.load(), CrashFileTurn::Written);
}

} // namespace
} // namespace crash_file_turn_tests
