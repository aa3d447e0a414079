// Test helper: the process state every asset client test sets: a private pipe directory, a
// command line without switches, no dialog answers, and an exit that is recorded instead of
// taken; and a client of a server whose path lies in that directory, with short pauses.
#pragma once

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asset_test_server.hpp"
#include "platform/dialogs.hpp"
#include "platform/process_command_line.hpp"
#include "platform/process_exit.hpp"
#include "platform/desktop.hpp"
#include "platform/wait_objects.hpp"
#include "private_pipe_directory.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"

// Processor time the whole process has used, in milliseconds.
inline double processCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

class AssetClientThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setProcessCommandLineForTesting(std::string("asset_client_tests"));
        platform::dialogs::clearAnswersForTesting();
        platform::setExitProcessHookForTesting([this](std::uint32_t code) { exitCodes_.push_back(code); });
        configuration_.path = directory_.path() + "/server.exe";
        configuration_.params = "-x";
        configuration_.launchServer = false;
    }
    void TearDown() override {
        platform::setProcessCommandLineForTesting(std::nullopt);
        platform::setExitProcessHookForTesting({});
        platform::dialogs::clearAnswersForTesting();
        platform::desktop::setWindowsVersionForTesting(10, 0, 0);
        platform::setWaitObjectsFailForTesting(false);
    }

    std::u16string pipeId() const { return XJ::AssetClient::generatePipeId(configuration_, ""); }

    std::unique_ptr<XJ::AssetClient> makeClient(std::uint32_t flags = 0,
                                                XJ::AssetClient::WaitLimits limits = fastLimits()) {
        return XJ::AssetClient::make(nullptr, "tests", "", flags, configuration_, limits);
    }

    // Destroys `client` on another thread: true when the destructor returned within the tests'
    // bound.
    static bool destroyedInTime(std::unique_ptr<XJ::AssetClient>& client) {
        auto destroyed = std::async(std::launch::async, [&client] { client.reset(); });
        return destroyed.wait_for(std::chrono::milliseconds(AssetTestServer::kBoundMs)) == std::future_status::ready;
    }

    // Limits whose every bound lies far beyond the tests' own: a wait that is not cut short keeps
    // the test past its bound.
    static XJ::AssetClient::WaitLimits longLimits() {
        XJ::AssetClient::WaitLimits limits = fastLimits();
        constexpr std::uint32_t kLong = 6 * AssetTestServer::kBoundMs;
        limits.requestTimeoutMs = kLong;
        limits.serverStartTimeoutMs = kLong;
        limits.pipeBusyTimeoutMs = kLong;
        limits.writeTimeoutMs = kLong;
        limits.setupTimeoutMs = kLong;
        return limits;
    }

    static XJ::AssetClient::WaitLimits fastLimits() {
        XJ::AssetClient::WaitLimits limits;
        limits.requestTimeoutMs = AssetTestServer::kBoundMs;
        limits.retryPauseMinMs = 1;
        limits.retryPauseMaxMs = 20;
        return limits;
    }

    PrivatePipeDirectory directory_;
    XJ::AssetClient::Configuration configuration_;
    std::vector<std::uint32_t> exitCodes_;
};
