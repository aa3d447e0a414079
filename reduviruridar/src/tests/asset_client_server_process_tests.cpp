// The asset client against a fake server running as a separate process: killed and restarted,
// started by the client itself, never opening its pipe, and misbehaving in the ways a server can.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "asset_client_fixture.hpp"
#include "asset_client_probe.hpp"
#include "busy_pipe_server.hpp"
#include "platform/child_process.hpp"
#include "platform/local_pipe.hpp"
#include "platform/text_conversion.hpp"
#include "platform/wait_objects.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "testing/log_capture.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"

namespace {
using XJ::AssetClient;

class AssetServerProcessThreadTest : public AssetClientThreadTest {
protected:
    // The fake server's arguments for this test's pipe, then `mode`.
    std::vector<std::string> serverArguments(const std::vector<std::string>& mode) const {
        std::vector<std::string> arguments = {"--pipe-dir", directory_.path(),
                                              "--pipe",     platform::toUtf8(XJ::AssetPipe::makePipePath(pipeId())),
                                              "--life",     "20000"};
        arguments.insert(arguments.end(), mode.begin(), mode.end());
        return arguments;
    }

    platform::ChildProcess startServer(const std::vector<std::string>& mode) const {
        platform::ChildProcess server;
        EXPECT_EQ(platform::ChildProcess::start(ASSET_FAKE_SERVER, serverArguments(mode), server), 0);
        return server;
    }

    // Waits (bounded) until a started server takes connections on its pipe, so that a short
    // request bound is not spent on the server's start on a busy machine. The probe's connection
    // ends at once, which every mode of the fake server takes in its stride; the endpoint of a
    // server killed before takes none.
    bool waitForServerPipe() const {
        const std::string path = platform::toUtf8(XJ::AssetPipe::makePipePath(pipeId()));
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AssetTestServer::kBoundMs);
        platform::WaitableEvent never; // paces the looks at the pipe
        for (platform::MessagePipe probe; platform::connectMessagePipe(path, probe) != 0;) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            never.wait(2);
        }
        return true;
    }

    // Makes the client start the fake server itself, with `mode`.
    void launchFakeServer(const std::vector<std::string>& mode) {
        configuration_.launchServer = true;
        configuration_.path = std::string(ASSET_FAKE_SERVER) + ".exe";
        configuration_.params.clear();
        for (const std::string& argument : serverArguments(mode))
            configuration_.params += (configuration_.params.empty() ? "" : " ") + argument;
    }
};

TEST_F(AssetServerProcessThreadTest, AfterTheServerIsKilledTheClientReconnectsAndIsServed) {
    platform::ChildProcess first = startServer({"echo"});
    auto client = makeClient();
    EXPECT_EQ(client->requestAsset("a.dds", true).status, 0u);
    meshfold::testing::LogCapture log;
    first.kill();
    platform::ChildProcess second = startServer({"echo"});
    const AssetClient::AssetResult result = client->requestAsset("b.dds", true);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.path, "b.dds");
    EXPECT_TRUE(log.contains("WARNING: [Other] Problem with Asset Pipe connection detected, resetting.\n"));
    client.reset();
    second.kill();
}

TEST_F(AssetServerProcessThreadTest, AnIdleConnectedClientUsesAlmostNoProcessorTime) {
    platform::ChildProcess server = startServer({"echo"});
    auto client = makeClient();
    client->sendReady(); // connected
    const double before = processCpuMs();
    platform::WaitableEvent never; // the client idles while the test waits on an event nothing sets
    EXPECT_FALSE(never.wait(400));
    // The pipe thread sleeps in its wait and wakes once a second; a spinning one burns the interval.
    EXPECT_LT(processCpuMs() - before, 100.0);
    client.reset();
    server.kill();
}

TEST_F(AssetServerProcessThreadTest, TheClientStartsAMissingServerAndFollowsItsRedirection) {
    launchFakeServer({"--exit-when-alone", "redirect", "/cache/a.dds"});
    auto client = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
    const AssetClient::AssetResult result = client->requestAsset("a.dds", true);
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.path, "/cache/a.dds");
    EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(AssetServerProcessThreadTest, WithNoServerRunningTheClientRunsTheSetupThenStartsTheConfiguredServer) {
    meshfold::testing::TempDir dir;
    const std::string setup = dir.writeFile("setup.sh", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/setup_ran\"\n");
    ::chmod(setup.c_str(), 0700);
    const std::string record = dir.join("argv");
    launchFakeServer({"--exit-when-alone", "--record", record, "echo"});
    configuration_.setupCmd = setup;
    auto client = makeClient();
    EXPECT_EQ(client->requestAsset("a.dds", true).status, 0u);
    EXPECT_TRUE(dir.exists("setup_ran"));
    // The server's argument vector: its path without the extension, then each configured word.
    std::string expected = std::string(ASSET_FAKE_SERVER) + "\n";
    for (const std::string& argument : serverArguments({"--exit-when-alone", "--record", record, "echo"}))
        expected += argument + "\n";
    EXPECT_EQ(dir.readFile("argv"), expected);
}

TEST_F(AssetServerProcessThreadTest, AStartedServerThatNeverOpensItsPipeEndsTheWaitInTimeAndIsStopped) {
    meshfold::testing::TempDir dir;
    launchFakeServer({"--life", "20000", "--pid", dir.join("pid"), "silent"});
    platform::setProcessCommandLineForTesting(std::string("game -unattended"));
    AssetClient::WaitLimits limits = fastLimits();
    // Room for the server's own start on a loaded machine, so it has written its pid when the
    // client gives up and stops it.
    limits.serverStartTimeoutMs = 4000;
    meshfold::testing::LogCapture log;
    auto client = makeClient(0, limits);
    client->sendReady(); // returns once the client has given up and switched conversion off
    EXPECT_TRUE(client->isConversionDisabled());
    EXPECT_TRUE(log.contains("ERROR: [Other] XJ::AssetClient::connectOrLaunch: the started asset server did not open "
                             "its pipe within 4000 ms; stopped\n"));
    EXPECT_TRUE(log.contains("ERROR: [Other] Could not connect to asset server. Terminating.\n"));
    EXPECT_EQ(exitCodes_, std::vector<std::uint32_t>{0xFFFFFFFFu});
    // The server was stopped and collected before the client gave up: no process, no zombie.
    ASSERT_TRUE(dir.exists("pid"));
    const std::string pid = dir.readFile("pid");
    EXPECT_FALSE(std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n'))));
}

TEST_F(AssetServerProcessThreadTest, DestroyingAClientThatWaitsForTheProcessMutexEndsNothing) {
    // Another process holds the server's process mutex (as while it starts the server): the
    // client's wait for it ends with the client, which neither asks the user nor ends the
    // unattended process.
    launchFakeServer({"silent"});
    platform::setProcessCommandLineForTesting(std::string("game -unattended"));
    AssetClient::WaitLimits limits = fastLimits();
    limits.serverStartTimeoutMs = 60000;
    platform::NamedMutex other;
    ASSERT_EQ(platform::NamedMutex::open(platform::toUtf8(XJ::AssetPipe::makeProcessMutexName(pipeId())), other), 0u);
    ASSERT_TRUE(other.lock(0));
    meshfold::testing::LogCapture log;
    auto client = makeClient(0, limits);
    // Once the thread has begun its first attempt, nothing but the mutex stands in its way.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AssetTestServer::kBoundMs);
    platform::WaitableEvent never; // paces the looks at the attempt count
    while (XJ::AssetClientProbe::connectAttempts(*client) == 0 && std::chrono::steady_clock::now() < end)
        never.wait(1);
    const auto start = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(AssetTestServer::kBoundMs));
    EXPECT_TRUE(exitCodes_.empty());
    EXPECT_FALSE(log.contains("Could not connect to asset server."));
    EXPECT_FALSE(log.contains("process mutex was not had"));
}

// Every wait of the pipe thread against the destructor on another thread: each is cut short, so
// the destructor returns within the test's bound, far below the wait's own. A setup program the
// client waits for is stopped with it.
TEST_F(AssetServerProcessThreadTest, DestroyingTheClientCutsShortEveryWaitOfItsPipeThread) {
    using Kind = XJ::ClientWaits::Kind;
    meshfold::testing::TempDir dir;
    const std::string setupPid = dir.join("setup_pid");
    const std::string setup = dir.writeFile("setup.sh", "#!/bin/sh\necho $$ > " + setupPid + ".tmp\nmv " + setupPid +
                                                            ".tmp " + setupPid + "\nexec /bin/sleep 600\n");
    ::chmod(setup.c_str(), 0700);
    enum class Server : std::uint8_t {
        None,
        Reads,        // takes the connection and reads what the client writes
        ReadsNothing, // takes the connection and reads nothing
        Busy,         // takes no connection now
    };
    struct Case {
        Kind wait;
        Server server;
        bool processMutexHeld; // by another client, while it starts the server
        std::string setupCmd;
        std::vector<std::string> launchedServer; // the mode of the server the client starts
    };
    const Case cases[] = {
        {Kind::Pause, Server::None, false, "", {}},
        {Kind::Turn, Server::Reads, false, "", {}},
        {Kind::Write, Server::ReadsNothing, false, "", {}},
        {Kind::PipeBusy, Server::Busy, false, "", {}},
        {Kind::ProcessMutex, Server::None, true, "", {}},
        {Kind::SetupProgram, Server::None, false, setup, {"silent"}},
        {Kind::ServerStart, Server::None, false, "", {"--life", "2000", "silent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.wait));
        if (!c.launchedServer.empty())
            launchFakeServer(c.launchedServer);
        configuration_.setupCmd = c.setupCmd;
        std::optional<AssetTestServer> server;
        if (c.server == Server::Reads || c.server == Server::ReadsNothing) {
            server.emplace(pipeId());
            server->setReading(c.server == Server::Reads);
        }
        std::optional<BusyPipeServer> busyServer;
        if (c.server == Server::Busy) {
            busyServer.emplace(platform::toUtf8(XJ::AssetPipe::makePipePath(pipeId())));
            ASSERT_TRUE(busyServer->busy());
        }
        platform::NamedMutex processMutex;
        if (c.processMutexHeld) {
            ASSERT_EQ(platform::NamedMutex::open(platform::toUtf8(XJ::AssetPipe::makeProcessMutexName(pipeId())),
                                                 processMutex),
                      0u);
            ASSERT_TRUE(processMutex.lock(0));
        }
        AssetClient::WaitLimits limits = longLimits();
        limits.retryPauseMinMs = limits.retryPauseMaxMs = limits.requestTimeoutMs;
        auto client = makeClient(0, limits);
        if (c.wait == Kind::Write) {
            // More than the pipe holds: the pipe thread waits for room while the server reads
            // nothing.
            for (int i = 0; i < 1000; ++i)
                client->requestAsset(std::to_string(i) + std::string(900, 'w'), false);
        }
        ASSERT_TRUE(XJ::AssetClientProbe::awaitWaiting(*client, c.wait));
        EXPECT_TRUE(destroyedInTime(client));
        EXPECT_TRUE(exitCodes_.empty());
        if (!c.setupCmd.empty()) {
            ASSERT_TRUE(dir.exists("setup_pid"));
            const std::string proc =
                "/proc/" + dir.readFile("setup_pid").substr(0, dir.readFile("setup_pid").find('\n'));
            EXPECT_TRUE(meshfold::testing::eventually(
                [&proc] {
                    const char state = meshfold::testing::schedulerState(proc);
                    return state == '\0' || state == 'Z';
                },
                AssetTestServer::kBoundMs))
                << "the setup program outlived the client that waited for it";
        }
    }
}

TEST_F(AssetServerProcessThreadTest, AMisbehavingServerFailsRequestsWithinTheBoundAndNeverEndsTheClient) {
    struct Case {
        std::vector<std::string> mode;
        std::uint32_t status;
        const char* logged;
    };
    const Case cases[] = {
        {{"delay", "50"}, 0, ""},
        {{"hang"}, AssetClient::kStatusNoAnswer, "XJ::AssetClient::sendRequest: no answer to 'x.dds' within 300 ms"},
        {{"refuse"}, AssetClient::kStatusNoAnswer, "Problem with Asset Pipe connection detected, resetting."},
        {{"die-after", "1"}, AssetClient::kStatusNoAnswer, "Problem with Asset Pipe connection detected, resetting."},
        {{"oversized"},
         AssetClient::kStatusNoAnswer,
         "XJ::AssetClient::pipeThreadFunc: Overlapped ReadFile failed. Code: 234"},
    };
    AssetClient::WaitLimits limits = fastLimits();
    limits.requestTimeoutMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.front());
        platform::ChildProcess server = startServer(c.mode);
        ASSERT_TRUE(waitForServerPipe());
        meshfold::testing::LogCapture log;
        auto client = makeClient(0, limits);
        const AssetClient::AssetResult result = client->requestAsset("x.dds", true);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.path, "x.dds");
        if (*c.logged != '\0') {
            EXPECT_TRUE(log.contains(c.logged));
        }
        client.reset();
        server.kill();
        EXPECT_TRUE(exitCodes_.empty());
    }
}
} // namespace
