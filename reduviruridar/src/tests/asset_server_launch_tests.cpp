// Starting programs for the asset client: the argument vector a launch makes, refused and failed
// launches, the bounded wait for a setup program, the setup that runs before the server, and the
// scoped asset lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "asset_client_fixture.hpp"
#include "asset_client_probe.hpp"
#include "assertion_recorder.hpp"
#include "platform/child_process.hpp"
#include "platform/wait_objects.hpp"
#include "reduviruridar/asset_pipeline/asset_lock.hpp"
#include "reduviruridar/asset_pipeline/launch_process.hpp"
#include "testing/log_capture.hpp"
#include "testing/process_watch.hpp"
#include "xj/path.hpp"
#include "testing/temp_dir.hpp"

namespace {
using XJ::AssetClient;
using XJ::AssetClientProbe;
using XJ::AssetPipe::ClientRequestType;
using Words = std::vector<std::string>;

// While it lives, programs are not started: each start is recorded as its argument vector
// (program first) and answered with `failFor`'s error when the program is that one.
class RecordedStarts {
public:
    explicit RecordedStarts(std::string failFor = {}, int error = EACCES) {
        platform::ChildProcess::setStartHookForTesting(
            [this, failFor, error](const std::string& program, const Words& arguments) {
                Words argv{program};
                argv.insert(argv.end(), arguments.begin(), arguments.end());
                starts_.push_back(argv);
                return program == failFor ? error : 0;
            });
    }
    ~RecordedStarts() { platform::ChildProcess::setStartHookForTesting({}); }
    RecordedStarts(const RecordedStarts&) = delete;
    RecordedStarts& operator=(const RecordedStarts&) = delete;

    const std::vector<Words>& starts() const { return starts_; }

private:
    std::vector<Words> starts_;
};

// A program for the tests: a shell script with `body`, made executable unless told otherwise.
std::string writeScript(const meshfold::testing::TempDir& dir, const std::string& name, const std::string& body,
                        bool executable = true) {
    const std::string path = dir.writeFile(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), executable ? 0700 : 0600);
    return path;
}

TEST(AssetServerLaunch, TheServerRunsFromAnArgumentVectorOfItsPathWithoutExtensionAndItsWords) {
    struct Case {
        const char* path;
        const char* params;
        Words argv;
    };
    const Case cases[] = {
        {"/tools/jit/server.exe", "-x", {"/tools/jit/server", "-x"}},
        {"/tools/jit/server", "-x", {"/tools/jit/server", "-x"}},
        {"\\tools\\jit\\server.exe", "-x", {"/tools/jit/server", "-x"}},
        // A path with spaces stays one program; the parameters never reach a shell.
        {"/my tools/v1.2/server.exe",
         " -a\t-b  c;rm -rf /  ",
         {"/my tools/v1.2/server", "-a", "-b", "c;rm", "-rf", "/"}},
        {"/tools/server", "", {"/tools/server"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RecordedStarts starts;
        meshfold::testing::LogCapture log;
        XJ::ProcessInfo info;
        EXPECT_EQ(XJ::launchProcess(XJ::FileSystem::removeExtension(c.path), c.params, info, false, true, false), 0);
        EXPECT_EQ(starts.starts(), std::vector<Words>{c.argv});
        EXPECT_TRUE(
            log.contains("TRACE: [Other] Launching windows process: " + c.argv.front() + " " + c.params + "\n"));
        EXPECT_FALSE(info.stdoutRead.isValid());
    }
}

TEST(AssetServerLaunch, AnOverLongCommandLineIsRefusedAndAFailedStartIsReported) {
    RecordedStarts starts("/tools/missing", ENOENT);
    meshfold::testing::LogCapture log;
    XJ::ProcessInfo info;
    const std::string fits(XJ::kMaxCommandLineBytes - std::string("/tools/server ").size(), 'a');
    EXPECT_EQ(XJ::launchProcess("/tools/server", fits, info, false, true, false), 0);
    EXPECT_EQ(XJ::launchProcess("/tools/server", fits + "b", info, false, true, false), 1);
    EXPECT_EQ(starts.starts().size(), 1u); // the over-long line started nothing, not even a cut one
    EXPECT_TRUE(log.contains("ERROR: [Other] Failed to launch process /tools/server: its command line is longer than "
                             "1023 bytes\n"));

    EXPECT_EQ(XJ::launchProcess("/tools/missing", "-x -y", info, true, true, false), 1);
    EXPECT_TRUE(
        log.contains("ERROR: [Other] Failed to launch process /tools/missing -x -y\n Error was: No such file or "
                     "directory\n"));
    EXPECT_FALSE(info.process.isValid() || info.stdoutRead.isValid() || info.stdoutWrite.isValid() ||
                 info.stderrRead.isValid() || info.stderrWrite.isValid());
}

TEST(AssetServerLaunch, ARedirectedLaunchHandsBackTheChildsOutput) {
    meshfold::testing::TempDir dir;
    const std::string program = writeScript(dir, "talk", "echo \"said $1\"");
    XJ::ProcessInfo info;
    ASSERT_EQ(XJ::launchProcess(program, "hello", info, true, false, true), 0);
    info.stdoutWrite.close();
    info.stderrWrite.close();
    std::string text;
    char buffer[64];
    for (std::int64_t got; (got = info.stdoutRead.read(buffer, sizeof buffer, AssetTestServer::kBoundMs)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    EXPECT_EQ(text, "said hello\n");
    EXPECT_TRUE(info.process.waitForExit(AssetTestServer::kBoundMs));
}

TEST(AssetServerLaunch, TheSetupProgramIsWaitedForWithinItsBound) {
    meshfold::testing::TempDir dir;
    const std::string done = writeScript(dir, "done", "echo ran > \"$(dirname \"$0\")/marker\"");
    EXPECT_TRUE(XJ::shellExecuteAndWait(done, "", AssetTestServer::kBoundMs));
    EXPECT_EQ(dir.readFile("marker"), "ran\n"); // it had ended when the wait returned

    meshfold::testing::LogCapture log;
    const std::string hangs = writeScript(dir, "hangs", "exec /bin/sleep 30");
    EXPECT_FALSE(XJ::shellExecuteAndWait(hangs, "", 100));
    EXPECT_TRUE(log.contains("ERROR: [Other] shellExecuteAndWait: " + hangs + " did not end within 100 ms; stopped\n"));
    EXPECT_FALSE(XJ::shellExecuteAndWait(dir.join("absent"), "", AssetTestServer::kBoundMs));
}

TEST(AssetServerLaunch, TextHelpers) {
    EXPECT_EQ(XJ::utf8ToUtf16(""), u"");
    EXPECT_EQ(XJ::utf8ToUtf16("a\xC3\xA9"), u"a\u00E9");
    EXPECT_EQ(XJ::splitArguments(" a  b\tc\n"), (Words{"a", "b", "c"}));
    char text[8];
    errno = 0;
    EXPECT_FALSE(XJ::getLastErrorText(text, sizeof text));
    errno = ENOENT;
    EXPECT_TRUE(XJ::getLastErrorText(text, sizeof text));
    EXPECT_STREQ(text, "No such"); // cut to fit, terminated
}

class AssetServerLaunchThreadTest : public AssetClientThreadTest {
protected:
    void SetUp() override {
        AssetClientThreadTest::SetUp();
        configuration_.path = "/tools/jit/server.exe";
        configuration_.params = "-x";
    }
    // What the client's start of its server started, with `setupCmd` configured; `launched` says
    // whether a server process was handed back.
    std::vector<Words> launch(const std::string& setupCmd, bool& launched, const std::string& failFor = {}) {
        configuration_.setupCmd = setupCmd;
        auto client = makeClient();
        RecordedStarts starts(failFor);
        launched = AssetClientProbe::launch(*client).isValid();
        return starts.starts();
    }
};

TEST_F(AssetServerLaunchThreadTest, TheSetupProgramRunsFirstWhenItExistsAndItsFailureStopsTheLaunch) {
    meshfold::testing::TempDir dir;
    const std::string setup = writeScript(dir, "setup.sh", "exit 0");
    const Words server{"/tools/jit/server", "-x"};
    bool launched = false;
    // The hook makes no process, so nothing is handed back even when the start succeeded.
    EXPECT_EQ(launch("", launched), std::vector<Words>{server});
    EXPECT_EQ(launch(dir.join("absent.sh"), launched), std::vector<Words>{server});
    EXPECT_EQ(launch(setup, launched), (std::vector<Words>{{setup}, server}));
    EXPECT_EQ(launch(setup, launched, setup), std::vector<Words>{{setup}});
    EXPECT_FALSE(launched);
}

TEST_F(AssetServerLaunchThreadTest, ARelativeSetupProgramIsAProgrammingError) {
    AssertionRecorder assertions;
    bool launched = false;
    launch("tools/setup.sh", launched);
    EXPECT_THAT(assertions.seen(), ::testing::Contains("setupPath == \".\" || FileSystem::isAbsolute(setupPath)"));
}

TEST_F(AssetServerLaunchThreadTest, ASetupThatCannotRunOrNeverEndsStartsNoServer) {
    meshfold::testing::TempDir dir;
    configuration_.path = std::string(ASSET_FAKE_SERVER) + ".exe";
    configuration_.params = "--pipe-dir " + directory_.path() + " --pipe " + dir.join("pipe") +
                            " --life 100 --record " + dir.join("argv") + " silent";
    AssetClient::WaitLimits limits = fastLimits();
    limits.setupTimeoutMs = 100;
    meshfold::testing::LogCapture log;
    // The hanging setup starts a program of its own and waits for it: the time-out stops both.
    const std::string childPid = dir.join("child");
    for (const std::string& setup : {writeScript(dir, "plain.sh", "exit 0", false),
                                     writeScript(dir, "hangs.sh",
                                                 "/bin/sleep 30 & echo $! > " + childPid + ".tmp; mv " + childPid +
                                                     ".tmp " + childPid + "; wait")}) {
        SCOPED_TRACE(setup);
        configuration_.setupCmd = setup;
        auto client = makeClient(0, limits);
        EXPECT_FALSE(AssetClientProbe::launch(*client).isValid());
    }
    EXPECT_TRUE(log.contains("ERROR: [Other] shellExecuteAndWait: could not run " + dir.join("plain.sh") +
                             ": Permission denied\n"));
    EXPECT_TRUE(log.contains("did not end within 100 ms; stopped"));
    EXPECT_FALSE(dir.exists("argv")); // the server never started
    if (dir.exists("child")) {
        // Ended: gone, or a zombie waiting for whoever adopted it.
        const std::string proc = "/proc/" + dir.readFile("child").substr(0, dir.readFile("child").find('\n'));
        auto alive = [&proc] {
            const char state = meshfold::testing::schedulerState(proc);
            return state != '\0' && state != 'Z';
        };
        meshfold::testing::eventually([&] { return !alive(); }, AssetTestServer::kBoundMs);
        EXPECT_FALSE(alive()) << "the setup program's own child outlived its time-out";
    }
}

TEST_F(AssetServerLaunchThreadTest, TwoAssetLocksSendOneLockAndOneUnlockInEitherOrder) {
    AssetTestServer server(pipeId());
    ASSERT_TRUE(server.created());
    auto client = makeClient();
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst);
        auto first = std::make_unique<XJ::AssetLock>();
        auto second = std::make_unique<XJ::AssetLock>();
        EXPECT_TRUE(XJ::AssetLock::isServerLocked());
        (firstGoesFirst ? first : second).reset();
        EXPECT_TRUE(XJ::AssetLock::isServerLocked());
        (firstGoesFirst ? second : first).reset();
        EXPECT_FALSE(XJ::AssetLock::isServerLocked());
    }
    EXPECT_EQ(server.count(ClientRequestType::LOCK), 2u);
    EXPECT_EQ(server.count(ClientRequestType::UNLOCK), 2u);
    const auto requests = server.requests();
    std::vector<ClientRequestType> commands;
    for (const auto& request : requests)
        if (request.type == ClientRequestType::LOCK || request.type == ClientRequestType::UNLOCK)
            commands.push_back(request.type);
    EXPECT_EQ(commands, (std::vector<ClientRequestType>{ClientRequestType::LOCK, ClientRequestType::UNLOCK,
                                                        ClientRequestType::LOCK, ClientRequestType::UNLOCK}));
}

TEST_F(AssetServerLaunchThreadTest, ALockUnlocksTheClientItLockedThoughAnotherWasRegisteredSince) {
    AssetTestServer server(pipeId());
    ASSERT_TRUE(server.created());
    auto client = makeClient();
    auto lock = std::make_unique<XJ::AssetLock>();
    EXPECT_TRUE(client->isLocked());
    // A second client (conversion off) becomes the registered one while the lock lives.
    auto other = AssetClient::make(nullptr, "tests", "", 0, AssetClient::Configuration{});
    ASSERT_EQ(AssetClient::registeredClient(), other.get());
    lock.reset();
    EXPECT_FALSE(client->isLocked());
    EXPECT_FALSE(other->isLocked());
    EXPECT_EQ(server.count(ClientRequestType::UNLOCK), 1u);
}

// Locks around a client that goes: a lock that ends after its client was destroyed unlocks
// nothing, and a lock made after it takes nothing.
TEST_F(AssetServerLaunchThreadTest, ALockThatOutlivesItsClientDoesNothing) {
    AssetTestServer server(pipeId());
    ASSERT_TRUE(server.created());
    auto client = makeClient();
    auto lock = std::make_unique<XJ::AssetLock>();
    ASSERT_TRUE(lock->taken());
    client.reset();
    lock.reset();
    EXPECT_EQ(server.count(ClientRequestType::UNLOCK), 0u);
    EXPECT_FALSE(XJ::AssetLock::isServerLocked());
}

// A lock made once the client has left the registry reports that no client exists (a programming
// error of a lock made with no client at all): here, on any thread, it is let through.
bool tolerateAssertion(const char*, const char*, std::int32_t, const char*) { return true; }

// Locks are made on another thread while the main thread destroys their client: each either
// locks the client (whose destructor then waits for the call) or finds it going or gone and takes
// nothing; none reaches the client's freed memory.
TEST(AssetLockThread, LocksMadeWhileTheClientIsDestroyedOnAnotherThreadTakeNothing) {
    XJ::installHooks(XJ::Hooks{&tolerateAssertion, nullptr, nullptr});
    for (int round = 0; round < 20; ++round) {
        auto client = AssetClient::make(nullptr, "tests", "", 0, AssetClient::Configuration{});
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::thread locker([&stop, &made] {
            while (!stop.load()) {
                XJ::AssetLock lock;
                EXPECT_FALSE(lock.taken()) << "conversion is off";
                made.fetch_add(1);
            }
        });
        while (made.load() < 2) {
            std::this_thread::yield();
        }
        client.reset();
        stop.store(true);
        locker.join();
    }
    XJ::clearHooks();
}

TEST(AssetLockThread, WithoutARegisteredClientTheLockIsAProgrammingErrorAndNothingIsLocked) {
    ASSERT_EQ(AssetClient::registeredClient(), nullptr);
    EXPECT_FALSE(XJ::AssetLock::isServerLocked());
    AssertionRecorder assertions;
    { XJ::AssetLock lock; }
    EXPECT_EQ(assertions.seen(), (Words{"s_pAssetClient_ != NULL", "s_pAssetClient_ != NULL"}));
}
} // namespace
