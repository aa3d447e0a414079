// The asset client against an in-process server: requests, commands, locks, prefetch, and the
// pipe thread's connection handling. Every test that runs a client runs its pipe thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "asset_client_fixture.hpp"
#include "asset_client_probe.hpp"
#include "asset_test_server.hpp"
#include "platform/dialogs.hpp"
#include "platform/process_command_line.hpp"
#include "platform/process_exit.hpp"
#include "platform/desktop.hpp"
#include "platform/wait_objects.hpp"
#include "platform/local_pipe.hpp"
#include "platform/text_conversion.hpp"
#include "private_pipe_directory.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "reduviruridar/asset_pipeline/asset_lock.hpp"
#include "reduviruridar/serialization/raw_memory_write_stream.hpp"
#include "testing/log_capture.hpp"
#include "testing/process_watch.hpp"
#include "testing/temp_dir.hpp"

namespace {
using ::testing::HasSubstr;
using XJ::AssetClient;
using XJ::AssetClientProbe;
using XJ::AssetPipe::ClientRequest;
using XJ::AssetPipe::ClientRequestType;

// ---- conversion off ------------------------------------------------------------------------------

TEST_F(AssetClientThreadTest, ConversionOffAnswersAtOnceWithoutAThread) {
    struct Case {
        const char* why;
        const char* commandLine;
        bool withConfiguration;
    };
    const Case cases[] = {{"-noConversion", "game -noConversion", true}, {"no configuration", "game", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        platform::setProcessCommandLineForTesting(std::string(c.commandLine));
        AssetClient::Configuration configuration = c.withConfiguration ? configuration_ : AssetClient::Configuration{};
        const std::unique_ptr<AssetClient> made = AssetClient::make(nullptr, "tests", "", 0, configuration);
        AssetClient& client = *made;
        EXPECT_FALSE(AssetClientProbe::hasPipeThread(client));
        EXPECT_TRUE(client.isConversionDisabled());
        const AssetClient::AssetResult result = client.requestAsset("a.dds", true);
        EXPECT_EQ(result.status, AssetClient::kStatusNotRequested);
        EXPECT_EQ(result.path, "a.dds");
        client.sendCommand(ClientRequestType::LOCK); // does nothing
        client.sendReady();
        EXPECT_EQ(client.resolveAssetPath("b.dds"), "b.dds");
    }
}

TEST_F(AssetClientThreadTest, AnOldSystemSwitchesConversionOffWithItsMessage) {
    platform::desktop::setWindowsVersionForTesting(5, 1, 0);
    meshfold::testing::LogCapture log;
    const std::unique_ptr<AssetClient> made = AssetClient::make(nullptr, "tests", "", 0, configuration_);
    AssetClient& client = *made;
    EXPECT_TRUE(client.isConversionDisabled());
    EXPECT_FALSE(AssetClientProbe::hasPipeThread(client));
    EXPECT_TRUE(log.contains("ERROR: [Other] Connection to an asset server is only supported on vista and above.\n"));
}

TEST_F(AssetClientThreadTest, TheContentRealmExtendsTheServerParameters) {
    struct Case {
        const char* params;
        const char* realm;
        const char* expected;
    };
    const Case cases[] = {{"-a", "ru", "-a -content-realm ru -autoClose 10"},
                          {"-a -autoClose 5", "ru", "-a -autoClose 5 -content-realm ru"},
                          {"-a", "", "-a"}};
    for (const Case& c : cases) {
        configuration_.params = c.params;
        const std::unique_ptr<AssetClient> made =
            AssetClient::make(nullptr, "tests", c.realm, 0, configuration_, fastLimits());
        AssetClient& client = *made;
        EXPECT_EQ(client.getConfiguration().params, c.expected);
    }
}

TEST_F(AssetClientThreadTest, WithoutItsWaitObjectsTheClientSwitchesConversionOff) {
    // The system gives no descriptor for the pipe thread's semaphore and shutdown event.
    meshfold::testing::LogCapture log;
    platform::setWaitObjectsFailForTesting(true);
    auto client = makeClient();
    platform::setWaitObjectsFailForTesting(false);
    EXPECT_TRUE(client->isConversionDisabled());
    EXPECT_FALSE(AssetClientProbe::hasPipeThread(*client));
    EXPECT_EQ(client->requestAsset("a.dds", true).status, AssetClient::kStatusNotRequested);
    EXPECT_TRUE(log.contains("ERROR: [Other] XJ::AssetClient: the pipe thread's wait objects could not be made; "
                             "conversion off\n"));
}

// The registered client is the newest that exists: whichever client ends, an older one that
// still exists is registered again.
TEST_F(AssetClientThreadTest, TheRegisteredClientIsTheNewestThatStillExists) {
    enum class Ends { NewestFirst, OldestFirst, MiddleFirst };
    for (const Ends ends : {Ends::NewestFirst, Ends::OldestFirst, Ends::MiddleFirst}) {
        SCOPED_TRACE(static_cast<int>(ends));
        std::vector<std::unique_ptr<AssetClient>> clients;
        for (int i = 0; i < 3; ++i) {
            clients.push_back(makeClient());
            EXPECT_EQ(AssetClient::registeredClient(), clients.back().get());
        }
        const std::size_t first = ends == Ends::NewestFirst ? 2 : ends == Ends::OldestFirst ? 0 : 1;
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(first));
        EXPECT_EQ(AssetClient::registeredClient(), clients.back().get());
        clients.pop_back();
        EXPECT_EQ(AssetClient::registeredClient(), clients.back().get());
        clients.pop_back();
        EXPECT_EQ(AssetClient::registeredClient(), nullptr);
    }
}

// A client is registered only once whole: a thread that reads the registered client while
// clients are made on another thread finds the previous client or none, never one whose
// constructor still writes it.
TEST_F(AssetClientThreadTest, TheRegisteredClientIsReadOnAnotherThreadOnlyOnceWhole) {
    std::atomic<bool> stop{false};
    std::thread reader([&stop] {
        while (!stop.load()) {
            const std::shared_ptr<AssetClient::Link> link = AssetClient::registeredLink();
            if (!link)
                continue;
            const AssetClient::Link::Use use(*link);
            if (use) {
                EXPECT_NE(use->getConfiguration().params.find(" -content-realm "), std::string::npos);
            }
        }
    });
    for (int i = 0; i < 50; ++i)
        AssetClient::make(nullptr, "tests", "a-realm-long-enough-for-the-parameters-to-grow", 0, configuration_,
                          fastLimits())
            .reset();
    stop = true;
    reader.join();
}

// ---- requests ------------------------------------------------------------------------------------

std::vector<std::string>& integrationCalls() {
    static std::vector<std::string> calls;
    return calls;
}

// Records what the integration is asked, and the client's state when it is asked.
class RecordedInstallation final : public AssetClient::Installation {
public:
    explicit RecordedInstallation(AssetClient& client) : client_(client) {}
    ~RecordedInstallation() override { integrationCalls().push_back("destroyed"); }
    void remove() override {
        // Removed first, while the client still runs.
        integrationCalls().push_back(client_.isConversionDisabled() ? "remove late" : "remove");
    }
    void drain() override {
        // Drained last: a request now fails at once instead of waiting.
        integrationCalls().push_back(
            client_.requestAsset("a.dds", true).status == AssetClient::kStatusNoAnswer ? "drain" : "drain early");
    }

private:
    AssetClient& client_;
};

TEST_F(AssetClientThreadTest, TheIntegrationIsInstalledWithTheThreadAndDrainedAfterEveryWaiterIsReleased) {
    integrationCalls().clear();
    AssetClient::setIntegration(
        AssetClient::Integration{[](AssetClient& client) -> std::unique_ptr<AssetClient::Installation> {
            // Installed once the client is whole and registered.
            integrationCalls().push_back(AssetClient::registeredClient() == &client ? "install" : "install early");
            return std::make_unique<RecordedInstallation>(client);
        }});
    makeClient().reset();
    configuration_.path.clear(); // conversion off: no thread, nothing installed
    makeClient().reset();
    AssetClient::setIntegration({});
    EXPECT_EQ(integrationCalls(), (std::vector<std::string>{"install", "remove", "drain", "destroyed"}));
}

// Two clients made at once on two threads install in the order they join the registry: the one
// installed last, whose hooks are in place, is the registered one. The first installation is slow,
// so the other client would join and install in its middle were the two steps apart.
TEST_F(AssetClientThreadTest, TwoClientsMadeAtOnceInstallInTheOrderTheyJoin) {
    static std::mutex mutex;
    static std::vector<const AssetClient*> installed;
    static std::atomic<int> installs{0};
    AssetClient::setIntegration(
        AssetClient::Integration{[](AssetClient& client) -> std::unique_ptr<AssetClient::Installation> {
            if (installs.fetch_add(1) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const std::lock_guard lock(mutex);
            installed.push_back(&client);
            return nullptr;
        }});
    for (int round = 0; round < 3; ++round) {
        installed.clear();
        installs = 0;
        std::unique_ptr<AssetClient> clients[2];
        std::latch start(2);
        std::thread makers[2];
        for (int i = 0; i < 2; ++i)
            makers[i] = std::thread([&, i] {
                start.arrive_and_wait();
                clients[i] = makeClient();
            });
        for (std::thread& maker : makers)
            maker.join();
        ASSERT_EQ(installed.size(), 2u);
        EXPECT_EQ(installed.back(), AssetClient::registeredClient());
    }
    AssetClient::setIntegration({});
}

TEST_F(AssetClientThreadTest, TheClientIdentifiesItselfAndTwoBlockingCallersShareOneAnswer) {
    AssetTestServer server(pipeId(), false);
    ASSERT_TRUE(server.created());
    auto client = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
    auto first = std::async(std::launch::async, [&] { return client->requestAsset("textures\\a.dds", true); });
    auto second = std::async(std::launch::async, [&] { return client->requestAsset("textures/./a.dds", true); });
    ASSERT_TRUE(server.waitForCount(ClientRequestType::ASSET_REQUEST, 2));
    EXPECT_EQ(AssetClientProbe::pendingCount(*client), 1u);
    ASSERT_TRUE(server.sendAssetResponse("textures/a.dds", "cache/textures/a.dds", 3));
    for (auto* caller : {&first, &second}) {
        const AssetClient::AssetResult result = caller->get();
        EXPECT_EQ(result.status, 3u);
        EXPECT_EQ(result.path, "cache/textures/a.dds");
    }
    const std::vector<ClientRequest> requests = server.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].type, ClientRequestType::IDENTIFY);
    EXPECT_EQ(requests[0].text, "tests");
    EXPECT_FALSE(requests[0].blocking);
    EXPECT_EQ(requests[1].text, "textures/a.dds");
    EXPECT_TRUE(requests[1].blocking);
    EXPECT_EQ(AssetClientProbe::pendingCount(*client), 0u);
}

TEST_F(AssetClientThreadTest, ANonBlockingRequestIsQueuedAndItsLateAnswerDropped) {
    AssetTestServer server(pipeId(), false);
    auto client = makeClient();
    const AssetClient::AssetResult result = client->requestAsset("maps\\x.bin", false);
    EXPECT_EQ(result.status, AssetClient::kStatusQueued);
    EXPECT_EQ(result.path, "maps/x.bin");
    ASSERT_TRUE(server.waitForCount(ClientRequestType::ASSET_REQUEST, 1));
    EXPECT_FALSE(server.requests().back().blocking);
    ASSERT_TRUE(server.sendAssetResponse("maps/x.bin", "", 0));
    EXPECT_EQ(AssetClientProbe::pendingCount(*client), 0u);
    // The answer without a waiter changed nothing: the next request is served normally.
    server.setAnswering(true);
    const AssetClient::AssetResult next = client->requestAsset("maps/y.bin", true);
    EXPECT_EQ(next.status, 0u);
    EXPECT_EQ(next.path, "maps/y.bin");
}

TEST_F(AssetClientThreadTest, ARedirectedAnswerWithoutRedirectionSupportFailsOnlyThatRequest) {
    AssetTestServer server(pipeId());
    server.setResultPath("/elsewhere/a.dds");
    auto client = makeClient();
    meshfold::testing::LogCapture log;
    const AssetClient::AssetResult result = client->requestAsset("a.dds", true);
    EXPECT_EQ(result.status, AssetClient::kStatusNoAnswer);
    EXPECT_EQ(result.path, "a.dds");
    EXPECT_TRUE(log.contains("ERROR: [Other] Asset server has redirected a file request, but this client does not "
                             "support file redirection (-redirectOutputToCache).\n"));
    EXPECT_TRUE(exitCodes_.empty());
    EXPECT_FALSE(client->isConversionDisabled());
}

TEST_F(AssetClientThreadTest, ARequestTooLongForOneMessageIsRefused) {
    auto client = makeClient();
    const std::string name(995, 'n');
    meshfold::testing::LogCapture log;
    const AssetClient::AssetResult result = client->requestAsset(name, true);
    EXPECT_EQ(result.status, AssetClient::kStatusNotRequested);
    EXPECT_EQ(result.path, name);
    EXPECT_TRUE(log.contains("does not fit the 1024-byte message buffer; refused"));
}

TEST_F(AssetClientThreadTest, AHungServerFailsTheRequestWithinTheBound) {
    AssetTestServer server(pipeId(), false);
    AssetClient::WaitLimits limits = fastLimits();
    limits.requestTimeoutMs = 150;
    auto client = makeClient(0, limits);
    meshfold::testing::LogCapture log;
    const AssetClient::AssetResult result = client->requestAsset("slow.fxo", true);
    EXPECT_EQ(result.status, AssetClient::kStatusNoAnswer);
    EXPECT_EQ(result.path, "slow.fxo");
    EXPECT_TRUE(log.contains("ERROR: [Other] XJ::AssetClient::sendRequest: no answer to 'slow.fxo' within 150 ms"));
    EXPECT_EQ(AssetClientProbe::pendingCount(*client), 0u);
}

TEST_F(AssetClientThreadTest, DestroyingTheClientReleasesAWaiterWithStatusEight) {
    AssetTestServer server(pipeId(), false);
    auto client = makeClient();
    auto waiter = std::async(std::launch::async, [&] { return client->requestAsset("never.dds", true); });
    ASSERT_TRUE(server.waitForCount(ClientRequestType::ASSET_REQUEST, 1));
    meshfold::testing::LogCapture log;
    client.reset();
    const AssetClient::AssetResult result = waiter.get();
    EXPECT_EQ(result.status, AssetClient::kStatusNoAnswer);
    EXPECT_EQ(result.path, "never.dds");
    EXPECT_FALSE(log.contains("WARNING"));
}

TEST_F(AssetClientThreadTest, DestroyingTheClientReleasesAThreadWaitingForItsLock) {
    AssetTestServer server(pipeId(), false);
    auto client = makeClient();
    auto locker = std::async(std::launch::async, [&] { client->lock(); });
    ASSERT_TRUE(server.waitForCount(ClientRequestType::LOCK, 1));
    client.reset(); // returns once the locking thread has let go of the client
    EXPECT_EQ(locker.wait_for(std::chrono::milliseconds(AssetTestServer::kBoundMs)), std::future_status::ready);
}

// A wait whose attempt throws is no longer counted once the exception has left it: a count left
// behind would hold the client's destructor for ever.
TEST(ClientWaitsTest, AWaitLeftByAnExceptionIsNoLongerCounted) {
    XJ::ClientWaits waits;
    const auto throwing = [](std::uint32_t) -> bool { throw std::runtime_error("attempt failed"); };
    EXPECT_THROW(waits.wait(XJ::ClientWaits::Kind::Answer, 1000, throwing), std::runtime_error);
    EXPECT_EQ(waits.waiting(XJ::ClientWaits::Kind::Answer), 0);
}

// Every wait of a call into the client against the destructor on another thread: the destructor
// cuts each wait short and returns only once every waiting thread has let go of the client, and
// each call says that it did nothing. The calls start one after another, each once the one before
// it waits. Another client may hold the server's command mutex (it is freed after the destructor
// returned, when a thread still waiting for it would go on into the freed client).
TEST_F(AssetClientThreadTest, DestroyingTheClientCutsShortEveryWaitOfACallAndWaitsForIt) {
    using Kind = XJ::ClientWaits::Kind;
    using Run = std::function<bool(AssetClient&)>;
    const Run command = [](AssetClient& client) { return client.sendCommand(ClientRequestType::READY); };
    const Run lock = [](AssetClient& client) { return client.lock(); };
    const Run unlock = [](AssetClient& client) {
        client.unlock();
        return false; // it says nothing, and the client may be gone once it returned
    };
    const Run request = [](AssetClient& client) {
        return client.requestAsset("never.dds", true).status != AssetClient::kStatusNoAnswer;
    };
    const Run ready = [](AssetClient& client) {
        client.sendReady();
        return false;
    };
    struct Call {
        Run run; // true when the call says it did what it was asked
        Kind waitsFor;
    };
    struct Case {
        const char* wait;
        bool server;            // a server that answers until the calls start, then never
        bool commandMutexTaken; // by another client
        bool lockedFirst;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"a command for the command mutex", true, true, false, {{command, Kind::CommandMutex}}},
        {"a lock for the command mutex", true, true, false, {{lock, Kind::CommandMutex}}},
        {"a lock and an unlock for another thread's lock",
         true,
         true,
         false,
         {{lock, Kind::CommandMutex}, {lock, Kind::LockCalls}, {unlock, Kind::LockCalls}}},
        {"a command for its answer", true, false, false, {{command, Kind::Answer}}},
        {"a lock for its answer", true, false, false, {{lock, Kind::Answer}}},
        {"an unlock for its answer", true, false, true, {{unlock, Kind::Answer}}},
        {"a blocking request for its answer", true, false, false, {{request, Kind::Answer}}},
        {"READY for a server that never comes", false, false, false, {{ready, Kind::Ready}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        std::optional<AssetTestServer> server;
        if (c.server)
            server.emplace(pipeId());
        auto client = makeClient(0, longLimits());
        AssetClient* const raw = client.get();
        if (c.lockedFirst) {
            ASSERT_TRUE(client->lock());
        }
        if (server)
            server->setAnswering(false);
        platform::NamedMutex commandMutex;
        if (c.commandMutexTaken) {
            ASSERT_EQ(platform::NamedMutex::open(platform::toUtf8(XJ::AssetPipe::makeCommandMutexName(pipeId())),
                                                 commandMutex),
                      0u);
            ASSERT_TRUE(commandMutex.lock(0));
        }
        std::vector<std::future<bool>> calls;
        std::map<Kind, std::int32_t> waiting;
        for (const Call& call : c.calls) {
            calls.push_back(std::async(std::launch::async, [raw, run = call.run] { return run(*raw); }));
            ASSERT_TRUE(AssetClientProbe::awaitWaiting(*client, call.waitsFor, ++waiting[call.waitsFor]));
        }
        EXPECT_TRUE(destroyedInTime(client));
        commandMutex.close();
        for (std::future<bool>& call : calls) {
            ASSERT_EQ(call.wait_for(std::chrono::milliseconds(AssetTestServer::kBoundMs)), std::future_status::ready);
            EXPECT_FALSE(call.get());
        }
    }
}

// A LOCK that is not acknowledged takes no lock, whether it is asked for through the client or an
// AssetLock: the server is not said to be locked, requests are not refused, and there is nothing
// to unlock.
TEST_F(AssetClientThreadTest, AnUnacknowledgedLockIsNotTaken) {
    struct Case {
        const char* why;
        bool server; // one that never answers
        const char* commandLine;
    };
    const Case cases[] = {
        {"a server that never answers", true, "game"},
        {"no server", false, "game"},
        {"conversion off", false, "game -noConversion"},
    };
    AssetClient::WaitLimits limits = fastLimits();
    limits.requestTimeoutMs = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        platform::setProcessCommandLineForTesting(std::string(c.commandLine));
        std::optional<AssetTestServer> server;
        if (c.server)
            server.emplace(pipeId(), false);
        auto client = makeClient(0, limits);
        {
            const XJ::AssetLock assetLock;
            EXPECT_FALSE(assetLock.taken());
            EXPECT_FALSE(XJ::AssetLock::isServerLocked());
        }
        EXPECT_FALSE(client->lock());
        EXPECT_FALSE(client->isLocked());
        meshfold::testing::LogCapture log;
        client->requestAsset("a.dds", false);
        EXPECT_FALSE(log.contains("locked asset server"));
        client->unlock(); // nothing to unlock
        if (server) {
            EXPECT_EQ(server->count(ClientRequestType::UNLOCK), 0u);
            // Once the server answers, a lock is taken and undone as usual.
            server->setAnswering(true);
            // The short answer bound above may run out on a loaded machine: a lock whose answer
            // comes late is tried again rather than failing the test.
            EXPECT_TRUE(meshfold::testing::eventually([&] { return client->lock(); }, AssetTestServer::kBoundMs));
            EXPECT_TRUE(XJ::AssetLock::isServerLocked());
            client->unlock();
            EXPECT_FALSE(client->isLocked());
            EXPECT_TRUE(server->waitForCount(ClientRequestType::UNLOCK, 1));
        }
    }
}

// A LOCK given up before it could go out (no server yet) is withdrawn: the server that comes up
// later is not locked by a LOCK whose caller was told that it took no lock.
TEST_F(AssetClientThreadTest, ALockGivenUpBeforeItWentOutIsNeverSent) {
    struct Case {
        const char* call;
        std::function<bool(AssetClient&)> run; // true when the call says the lock was taken
    };
    const Case cases[] = {
        {"lock", [](AssetClient& client) { return client.lock(); }},
        {"an AssetLock", [](AssetClient&) { return XJ::AssetLock().taken(); }},
    };
    AssetClient::WaitLimits limits = fastLimits();
    limits.requestTimeoutMs = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        auto client = makeClient(0, limits);
        EXPECT_FALSE(c.run(*client));
        AssetTestServer server(pipeId());
        // The request goes out after anything queued before it.
        EXPECT_TRUE(meshfold::testing::eventually([&] { return client->requestAsset("a.dds", true).status == 0; },
                                                  AssetTestServer::kBoundMs));
        EXPECT_EQ(server.count(ClientRequestType::LOCK), 0u);
        EXPECT_FALSE(client->isLocked());
    }
}

// Conversion switched off while threads wait for the connected server's answers ends the
// connection at the pipe thread's next turn, which releases them.
TEST_F(AssetClientThreadTest, TurningConversionOffReleasesTheThreadsAlreadyWaiting) {
    struct Case {
        const char* call;
        std::function<bool(AssetClient&)> run; // true when the call says it did what it was asked
    };
    const Case cases[] = {
        {"a blocking request",
         [](AssetClient& client) {
             return client.requestAsset("never.dds", true).status != AssetClient::kStatusNoAnswer;
         }},
        {"a command", [](AssetClient& client) { return client.sendCommand(ClientRequestType::READY); }},
        {"a lock", [](AssetClient& client) { return client.lock(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        AssetTestServer server(pipeId(), false);
        auto client = makeClient(0, longLimits());
        AssetClient* const raw = client.get();
        auto call = std::async(std::launch::async, [raw, &c] { return c.run(*raw); });
        ASSERT_TRUE(AssetClientProbe::awaitWaiting(*client, XJ::ClientWaits::Kind::Answer));
        client->disableConversion();
        ASSERT_EQ(call.wait_for(std::chrono::milliseconds(AssetTestServer::kBoundMs)), std::future_status::ready);
        EXPECT_FALSE(call.get());
        EXPECT_FALSE(client->isLocked());
        EXPECT_EQ(client->requestAsset("next.dds", true).status, AssetClient::kStatusNotRequested);
    }
}

// Another client holds the server's process mutex while it sets the server up, longer than this
// client waits for it: this client tries again later instead of taking the road of a failed
// connection, which ends an unattended process and switches conversion off for good elsewhere.
TEST_F(AssetClientThreadTest, AClientWhoseServerAnotherIsStillStartingTriesAgainInsteadOfGivingUp) {
    platform::setProcessCommandLineForTesting(std::string("game -unattended"));
    configuration_.launchServer = true;
    AssetClient::WaitLimits limits = fastLimits();
    limits.setupTimeoutMs = 20;
    limits.serverStartTimeoutMs = 20;
    platform::NamedMutex other;
    ASSERT_EQ(platform::NamedMutex::open(platform::toUtf8(XJ::AssetPipe::makeProcessMutexName(pipeId())), other), 0u);
    ASSERT_TRUE(other.lock(0));
    meshfold::testing::LogCapture log;
    auto client = makeClient(0, limits);
    const std::string gaveUp =
        "ERROR: [Other] XJ::AssetClient::connectOrLaunch: the asset server's process mutex was not had within 40 ms; "
        "trying again\n";
    ASSERT_TRUE(meshfold::testing::eventually([&] { return log.contains(gaveUp); }, AssetTestServer::kBoundMs));
    ASSERT_TRUE(AssetClientProbe::awaitWaiting(*client, XJ::ClientWaits::Kind::ProcessMutex));
    EXPECT_TRUE(exitCodes_.empty());
    EXPECT_FALSE(client->isConversionDisabled());
    // The other client's server comes up.
    AssetTestServer server(pipeId());
    other.close();
    EXPECT_EQ(client->requestAsset("a.dds", true).status, 0u);
    EXPECT_TRUE(exitCodes_.empty());
}

TEST_F(AssetClientThreadTest, ReadsAreConvertedOnlyForThreadsThatAllowItAndEveryRequestIsLogged) {
    meshfold::testing::TempDir workDirectory;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(workDirectory.path());
    platform::setProcessCommandLineForTesting(std::string("game -logAssetRequests"));
    std::ofstream(workDirectory.path() + "/asset_client_requests.log") << "the last run's\n";
    AssetTestServer server(pipeId());
    {
        auto client = makeClient();
        EXPECT_EQ(client->resolveAssetPath("shaders\\a.fxo"), "shaders/a.fxo");
        EXPECT_EQ(client->resolveAssetPath(""), "");
        std::thread([&] {
            AssetClient::setThreadConversionEnabled(false);
            EXPECT_FALSE(AssetClient::isThreadConversionEnabled());
            EXPECT_EQ(client->resolveAssetPath("b.dds"), "b.dds"); // not asked for
        }).join();
        EXPECT_TRUE(AssetClient::isThreadConversionEnabled());
        client->identify("second");
        client->lock();
        client->unlock();
        // The new log replaces the last run's whole, once the client closes it.
        std::ifstream last(workDirectory.path() + "/asset_client_requests.log");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(last)), std::istreambuf_iterator<char>()),
                  "the last run's\n");
        meshfold::testing::LogCapture log(ZQ::LogLevel::DEBUG);
        client.reset();
        EXPECT_TRUE(log.contains("DEBUG: [Other] AssetClient: total asset time: "));
        EXPECT_TRUE(log.contains(", asset count: 1, avg: "));
        EXPECT_TRUE(log.contains("DEBUG: [Other] AssetClient: total time spent in commands: "));
        EXPECT_TRUE(log.contains(", count: 2, avg: "));
    }
    std::ifstream file(workDirectory.path() + "/asset_client_requests.log");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::current_path(previous);
    EXPECT_EQ(text, ":Identify\nshaders/a.fxo (blocking)\n:Identify\n:Lock (blocking)\n:Unlock (blocking)\n");
    EXPECT_EQ(server.count(ClientRequestType::ASSET_REQUEST), 1u);
}

TEST_F(AssetClientThreadTest, UpdatesNobodyTakesAreKeptOnlyUpToTheirBound) {
    platform::setProcessCommandLineForTesting(std::string("game -noConversion"));
    const std::unique_ptr<AssetClient> made = AssetClient::make(nullptr, "tests", "", 0, configuration_);
    AssetClient& client = *made;
    std::array<std::uint8_t, 256> message{};
    XJ::RawMemoryWriteStream stream(message.data(), message.size());
    XJ::AssetPipe::writeServerMessage(stream, XJ::AssetPipe::AssetPipeMessageID::ASSET_UPDATE, "/base", "a.dds", 2);
    const auto size = static_cast<std::size_t>(stream.size());
    meshfold::testing::LogCapture log;
    for (int i = 0; i < 16384 + 10; ++i)
        AssetClientProbe::handle(client, message.data(), size);
    EXPECT_EQ(client.takeAssetUpdates().size(), 16384u);
    EXPECT_THAT(log.lines(), ::testing::ElementsAre("ERROR: [Other] XJ::AssetClient::pipeThreadFunc: 16384 asset "
                                                    "updates wait to be taken; further updates are dropped\n"));
    AssetClientProbe::handle(client, message.data(), size);
    EXPECT_EQ(client.takeAssetUpdates().size(), 1u);

    // Long paths reach the bound on the bytes kept long before the count: 16,384 updates of the
    // longest path a message holds would otherwise keep a gigabyte.
    std::vector<std::uint8_t> large(XJ::AssetPipe::kMessageBufferSize);
    XJ::RawMemoryWriteStream largeStream(large.data(), large.size());
    const std::string longPath(60000, 'p');
    XJ::AssetPipe::writeServerMessage(largeStream, XJ::AssetPipe::AssetPipeMessageID::ASSET_UPDATE, "/base", longPath,
                                      2);
    const auto largeSize = static_cast<std::size_t>(largeStream.size());
    meshfold::testing::LogCapture largeLog;
    for (int i = 0; i < 400; ++i)
        AssetClientProbe::handle(client, large.data(), largeSize);
    const std::vector<XJ::AssetUpdate> kept = client.takeAssetUpdates();
    EXPECT_EQ(kept.size(), (std::size_t{16} << 20) / (longPath.size() + 5));
    EXPECT_THAT(largeLog.lines(),
                ::testing::ElementsAre(::testing::HasSubstr("asset updates wait to be taken; further updates are "
                                                            "dropped\n")));
}

// ---- commands and locks --------------------------------------------------------------------------

TEST_F(AssetClientThreadTest, NestedLocksSendOneLockAndOneUnlockAndRefuseRequestsMeanwhile) {
    AssetTestServer server(pipeId());
    auto client = makeClient();
    client->lock();
    client->lock();
    EXPECT_TRUE(client->isLocked());
    meshfold::testing::LogCapture log;
    const AssetClient::AssetResult refused = client->requestAsset("a.dds", true);
    EXPECT_EQ(refused.status, AssetClient::kStatusNotRequested);
    EXPECT_EQ(refused.path, "a.dds");
    EXPECT_THAT(log.lines(),
                ::testing::ElementsAre("ERROR: [Other] Tried to request asset a.dds from a locked asset server.\n"));
    client->unlock();
    client->unlock();
    EXPECT_FALSE(client->isLocked());
    EXPECT_EQ(client->requestAsset("a.dds", true).status, 0u);
    EXPECT_EQ(server.count(ClientRequestType::LOCK), 1u);
    EXPECT_EQ(server.count(ClientRequestType::UNLOCK), 1u);
}

TEST_F(AssetClientThreadTest, LocksOfSeveralThreadsHoldTheServerLockedWhileAnyIsHeld) {
    AssetTestServer server(pipeId());
    auto client = makeClient();
    // The last LOCK or UNLOCK the server has seen.
    const auto serverLocked = [&server] {
        const std::vector<ClientRequest> requests = server.requests();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->type == ClientRequestType::LOCK || it->type == ClientRequestType::UNLOCK)
                return it->type == ClientRequestType::LOCK;
        return false;
    };
    const auto lockAndUnlock = [&] {
        int notLocked = 0;
        for (int i = 0; i < 40; ++i) {
            client->lock();
            notLocked += client->isLocked() && serverLocked() ? 0 : 1;
            client->unlock();
        }
        return notLocked;
    };
    auto other = std::async(std::launch::async, lockAndUnlock);
    EXPECT_EQ(lockAndUnlock(), 0);
    EXPECT_EQ(other.get(), 0);
    EXPECT_FALSE(client->isLocked());
    EXPECT_FALSE(serverLocked());
    EXPECT_EQ(server.count(ClientRequestType::LOCK), server.count(ClientRequestType::UNLOCK));
}

TEST_F(AssetClientThreadTest, ReadyIsSentOnceConnected) {
    AssetTestServer server(pipeId());
    auto client = makeClient();
    client->sendReady();
    EXPECT_EQ(server.count(ClientRequestType::READY), 1u);
}

// ---- the pipe thread -----------------------------------------------------------------------------

TEST_F(AssetClientThreadTest, AnUpdateIsKeptWithoutAWaiterInArrivalOrder) {
    AssetTestServer server(pipeId());
    auto client = makeClient();
    ASSERT_TRUE(server.waitForConnections(1));
    ASSERT_TRUE(server.sendAssetUpdate("/content", "a.dds", 2));
    ASSERT_TRUE(server.sendAssetUpdate("/content", "b.fxo", -1));
    client->sendReady(); // answered after both updates: they have been handled by then
    const std::vector<XJ::AssetUpdate> updates = client->takeAssetUpdates();
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].resourcePath, "a.dds");
    EXPECT_EQ(updates[0].code, 2u);
    EXPECT_EQ(updates[1].basePath, "/content");
    EXPECT_EQ(updates[1].code, 0xFFFFFFFFu);
    EXPECT_TRUE(client->takeAssetUpdates().empty());
}

TEST_F(AssetClientThreadTest, AnUnansweredRequestIsSentAgainAndADuplicateAnswerDropped) {
    AssetTestServer server(pipeId(), false);
    auto client = makeClient();
    auto waiter = std::async(std::launch::async, [&] { return client->requestAsset("late.dds", true); });
    ASSERT_TRUE(server.waitForCount(ClientRequestType::ASSET_REQUEST, 2)); // sent, then again a second later
    ASSERT_TRUE(server.sendAssetResponse("late.dds", "", 4));
    ASSERT_TRUE(server.sendAssetResponse("late.dds", "", 9));
    const AssetClient::AssetResult result = waiter.get();
    EXPECT_EQ(result.status, 4u);
    server.setAnswering(true);
    client->sendReady();
    EXPECT_EQ(AssetClientProbe::pendingCount(*client), 0u);
}

TEST_F(AssetClientThreadTest, AnUnansweredRequestIsSentAgainWhileTheServerKeepsTalking) {
    AssetTestServer server(pipeId(), false);
    auto client = makeClient();
    auto waiter = std::async(std::launch::async, [&] { return client->requestAsset("late.dds", true); });
    ASSERT_TRUE(server.waitForCount(ClientRequestType::ASSET_REQUEST, 1));
    // The server never leaves the client a quiet second: an update every 50 ms. The unanswered
    // request is sent again all the same.
    bool resent = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(AssetTestServer::kBoundMs);
    platform::WaitableEvent never;
    while (!resent && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(server.sendAssetUpdate("/content", "busy.dds", 0));
        never.wait(50); // the pace of the updates
        resent = server.count(ClientRequestType::ASSET_REQUEST) >= 2;
    }
    EXPECT_TRUE(resent);
    ASSERT_TRUE(server.sendAssetResponse("late.dds", "", 4));
    EXPECT_EQ(waiter.get().status, 4u);
}

TEST_F(AssetClientThreadTest, AnOversizedOrBadMessageIsRefusedAndTheClientReconnects) {
    AssetTestServer server(pipeId());
    auto client = makeClient();
    ASSERT_TRUE(server.waitForConnections(1));
    meshfold::testing::LogCapture log;
    std::vector<std::uint8_t> bad = {1, 2, 3};
    ASSERT_TRUE(server.sendRaw(bad.data(), bad.size())); // dropped, the connection stays
    std::vector<std::uint8_t> big(XJ::AssetPipe::kMessageBufferSize + 1, 0x41);
    ASSERT_TRUE(server.sendRaw(big.data(), big.size()));
    ASSERT_TRUE(server.waitForConnections(2));
    EXPECT_EQ(client->requestAsset("after.dds", true).status, 0u);
    EXPECT_TRUE(log.contains("ERROR: [Other] XJ::AssetClient::pipeThreadFunc: pipe data version mismatch 0\n"));
    EXPECT_TRUE(
        log.contains("ERROR: [Other] XJ::AssetClient::pipeThreadFunc: Overlapped ReadFile failed. Code: 234\n"));
    EXPECT_TRUE(log.contains("WARNING: [Other] Problem with Asset Pipe connection detected, resetting.\n"));
}

TEST_F(AssetClientThreadTest, AfterTheServerGoesTheClientReconnectsAndSendsAgain) {
    auto server = std::make_unique<AssetTestServer>(pipeId(), false);
    auto client = makeClient();
    auto waiter = std::async(std::launch::async, [&] { return client->requestAsset("again.dds", true); });
    ASSERT_TRUE(server->waitForCount(ClientRequestType::ASSET_REQUEST, 1));
    meshfold::testing::LogCapture log;
    server.reset(); // the server ends with the request unanswered
    AssetTestServer restarted(pipeId());
    const AssetClient::AssetResult result = waiter.get();
    EXPECT_EQ(result.status, 0u);
    EXPECT_EQ(result.path, "again.dds");
    EXPECT_TRUE(log.contains("WARNING: [Other] Problem with Asset Pipe connection detected, resetting.\n"));
}

TEST_F(AssetClientThreadTest, AClientWithoutAServerWaitsBetweenAttemptsInsteadOfSpinning) {
    AssetClient::WaitLimits limits = fastLimits();
    limits.retryPauseMinMs = 10;
    limits.retryPauseMaxMs = 100;
    auto client = makeClient(0, limits);
    const double before = processCpuMs();
    // Let the client idle for a while: this wait is on an event nothing sets.
    platform::WaitableEvent never;
    EXPECT_FALSE(never.wait(400));
    const double cpuMs = processCpuMs() - before;
    // 10 + 20 + 40 + 80 + 100 + 100 ...: a handful of attempts, where a spinning thread makes
    // thousands and burns the whole interval.
    EXPECT_LE(AssetClientProbe::connectAttempts(*client), 12u);
    EXPECT_LT(cpuMs, 200.0);
    const auto start = std::chrono::steady_clock::now();
    client.reset(); // shutdown ends the pause at once
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(AssetTestServer::kBoundMs));
}

TEST_F(AssetClientThreadTest, AServerThatBreaksEveryConnectionAtOnceIsRetriedWithBackOffAndFewWarnings) {
    AssetTestServer server(pipeId());
    ASSERT_TRUE(server.created());
    server.setClosingAtOnce(true);
    AssetClient::WaitLimits limits = fastLimits();
    limits.retryPauseMinMs = 10;
    limits.retryPauseMaxMs = 100;
    meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING);
    auto client = makeClient(0, limits);
    ASSERT_TRUE(server.waitForConnections(1));
    // Let the client retry for a while: this wait is on an event nothing sets.
    platform::WaitableEvent never;
    EXPECT_FALSE(never.wait(400));
    // 10 + 20 + 40 + 80 + 100 + 100 ...: a handful of connections, where a client that resets its
    // pause on every connect makes thousands.
    EXPECT_LE(server.connections(), 12);
    // The resets in a row are logged at the 1st, 2nd, 4th and 8th; what else a broken connection
    // logs (a refused write) comes at the pace of the attempts.
    std::vector<std::string> resets;
    for (const std::string& line : log.lines())
        if (line.find("Problem with Asset Pipe connection") != std::string::npos)
            resets.push_back(line);
    EXPECT_LE(resets.size(), 4u) << log.text();
    ASSERT_FALSE(resets.empty());
    EXPECT_EQ(resets.front(), "WARNING: [Other] Problem with Asset Pipe connection detected, resetting.\n");
    if (resets.size() > 1) {
        EXPECT_EQ(resets[1], "WARNING: [Other] Problem with Asset Pipe connection detected, resetting (2 connections "
                             "in a row ended before one stayed up).\n");
    }
    EXPECT_LE(log.lines().size(), 2 * 12u) << log.text();

    // A connection that delivers a message ends the back-off and the count.
    server.setClosingAtOnce(false);
    EXPECT_EQ(client->requestAsset("after.dds", true).status, 0u);
}

// What a server says on each connection before it breaks it does not end the back-off unless it
// is a well-formed message, or the connection stayed up for the healthy time: a byte, a message
// the client cannot parse or nothing at all has each next attempt wait twice as long, and the
// resets' WARNINGs are thinned in every run. The scripted server breaks a fixed number of
// connections; the pauses are read from the client, so no clock is measured.
TEST_F(AssetClientThreadTest, OnlyAHealthyConnectionEndsTheBackOffWhateverTheServerSays) {
    std::array<std::uint8_t, 256> update{};
    XJ::RawMemoryWriteStream stream(update.data(), update.size());
    XJ::AssetPipe::writeServerMessage(stream, XJ::AssetPipe::AssetPipeMessageID::ASSET_UPDATE, "/content", "a.dds", 0);
    const std::vector<std::uint8_t> wellFormed(update.begin(), update.begin() + stream.size());
    constexpr std::uint32_t kNever = AssetTestServer::kBoundMs * 100;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> message; // sent on each connection before it is closed
        std::uint32_t healthyConnectionMs;
        bool backsOff;
        std::size_t mostWarnings; // of the resets of the scripted connections
    };
    constexpr int kConnections = 8;
    const Case cases[] = {
        {"nothing", {}, kNever, true, 4},
        {"one byte", {0x41}, kNever, true, 4},
        {"a message of another version", {1, 2, 3}, kNever, true, 4},
        {"a well-formed message", wellFormed, kNever, false, 4},
        {"one byte on connections that stay up long enough", {0x41}, 0, false, kConnections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssetTestServer server(pipeId());
        ASSERT_TRUE(server.created());
        server.script(c.message, kConnections);
        AssetClient::WaitLimits limits = fastLimits();
        limits.retryPauseMinMs = 1;
        limits.retryPauseMaxMs = 1u << 20;
        limits.healthyConnectionMs = c.healthyConnectionMs;
        meshfold::testing::LogCapture log(ZQ::LogLevel::WARNING);
        auto client = makeClient(0, limits);
        ASSERT_TRUE(server.waitForConnections(kConnections));
        // A pause comes before each new connection: 1, 2, 4 ... ms while the back-off lasts. A
        // healthy server's pauses stay short, though not always the shortest: a request the client
        // wrote before the server closed can make the system reset that connection before its
        // message is read, and the next pause doubles once.
        EXPECT_GE(AssetClientProbe::pauses(*client), static_cast<std::uint32_t>(kConnections - 1));
        if (c.backsOff)
            EXPECT_GE(AssetClientProbe::longestPauseMs(*client), 1u << (kConnections - 2));
        else
            EXPECT_LT(AssetClientProbe::longestPauseMs(*client), 1u << (kConnections - 2));
        client.reset(); // shutdown ends the pause at once
        std::size_t resets = 0;
        for (const std::string& line : log.lines())
            resets += line.find("Problem with Asset Pipe connection") != std::string::npos ? 1 : 0;
        EXPECT_GE(resets, 1u) << log.text();
        EXPECT_LE(resets, c.mostWarnings) << log.text();
    }
}

TEST_F(AssetClientThreadTest, ARefusedPipeDirectoryIsLoggedWithItsReasonOnce) {
    // The user's pipe directory is open to others, or too long for the sockets of its pipes: an
    // unattended client says so before it ends.
    const std::string tooLong =
        directory_.path() + "/" + std::string(107 - platform::kMaxPipeNameBytes - directory_.path().size() - 1, 'd');
    ASSERT_EQ(::mkdir(tooLong.c_str(), 0700), 0);
    struct Case {
        std::string directory;
        mode_t mode;
        std::string reason;
        std::uint32_t error;
    };
    const Case cases[] = {
        {directory_.path(), 0755, "its mode 755 lets other users in", 5},
        {tooLong, 0700,
         "the socket of a pipe name of 32 bytes in it would need a path of 108 bytes, more than the 107 a socket "
         "address holds",
         161},
    };
    platform::setProcessCommandLineForTesting(std::string("game -unattended"));
    configuration_.launchServer = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        platform::setPipeDirectoryForTesting(c.directory);
        ::chmod(c.directory.c_str(), c.mode);
        meshfold::testing::LogCapture log;
        {
            auto client = makeClient();
            client->sendReady(); // returns once the client has given up and switched conversion off
            EXPECT_TRUE(client->isConversionDisabled());
        }
        ::chmod(c.directory.c_str(), 0700);
        const std::vector<std::string> lines = log.lines();
        const std::string refused =
            "ERROR: [Other] XJ::AssetClient: asset pipe directory " + c.directory + " refused: " + c.reason + "\n";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), refused), 1) << log.text();
        EXPECT_TRUE(log.contains("ERROR: [Other] XJ::AssetClient: no private asset pipe directory (error " +
                                 std::to_string(c.error) + "); the asset server cannot be reached\n"));
        EXPECT_TRUE(log.contains("ERROR: [Other] Could not connect to asset server. Terminating.\n"));
    }
}

TEST_F(AssetClientThreadTest, AFailedConnectionAsksTheUserOrEndsAnUnattendedProcess) {
    configuration_.launchServer = true;
    configuration_.path = directory_.path() + "/missing/server.exe"; // nothing to start
    struct Case {
        const char* why;
        const char* commandLine;
        std::optional<std::int32_t> answer;
        std::vector<std::uint32_t> exitCodes;
        const char* logged;
    };
    const Case cases[] = {
        {"unattended",
         "game -unattended",
         std::nullopt,
         {0xFFFFFFFFu},
         "ERROR: [Other] Could not connect to asset server. Terminating.\n"},
        {"cancel", "game", 2, {0xFFFFFFFFu}, "ERROR: [Other] Failed to launch process"},
        {"continue", "game", 11, {}, "ERROR: [Other] Failed to launch process"},
        {"nobody answers", "game", std::nullopt, {}, "ERROR: [Other] Failed to launch process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        exitCodes_.clear();
        platform::setProcessCommandLineForTesting(std::string(c.commandLine));
        if (c.answer)
            platform::dialogs::queueAnswerForTesting(*c.answer);
        meshfold::testing::LogCapture log;
        auto client = makeClient();
        // Every one of these answers ends conversion; requests then return at once.
        client->sendReady();
        EXPECT_TRUE(client->isConversionDisabled());
        client.reset();
        EXPECT_EQ(exitCodes_, c.exitCodes);
        EXPECT_TRUE(log.contains(c.logged));
    }
}

// ---- prefetch and variables ----------------------------------------------------------------------

class FixedRoots : public XJ::IResourcePaths {
public:
    explicit FixedRoots(std::vector<std::string> roots) : roots_(std::move(roots)) {}
    void enumeratePaths(const std::function<XJ::Resource::Enumeration(std::string_view)>& callback) override {
        for (const std::string& root : roots_)
            callback(root);
    }

private:
    std::vector<std::string> roots_;
};

TEST_F(AssetClientThreadTest, PrefetchRequestsTheRewrittenNamesOnce) {
    meshfold::testing::TempDir root;
    std::filesystem::create_directories(root.path() + "/textures/sky");
    for (const char* file : {"/textures/sky/a.png", "/textures/sky/b.txt", "/textures/c.png"})
        std::ofstream(root.path() + file) << "x";
    AssetClient::Configuration::Rule rule;
    rule.directories = {{"", "textures"}, {"editor", "textures"}};
    rule.searchPattern = "(.*)\\.png";
    rule.requestPattern = "\\1.{kind}";
    AssetClient::Configuration::Rule broken;
    broken.directories = {{"", "textures"}};
    broken.searchPattern = "(";
    broken.requestPattern = "x";
    AssetClient::Configuration::Rule otherClient = rule;
    otherClient.context = "editor";
    configuration_.prefetchRules = {rule, broken, otherClient};
    configuration_.prefetchFiles = {"shaders/std.fxo"};

    AssetTestServer server(pipeId());
    FixedRoots roots({root.path()});
    const std::unique_ptr<AssetClient> made = AssetClient::make(&roots, "game", "", 0, configuration_, fastLimits());
    AssetClient& client = *made;
    client.addVariableResolver(
        [](std::string_view name) { return name == "kind" ? std::string("dds") : std::string(); });
    meshfold::testing::LogCapture log(ZQ::LogLevel::DEBUG);
    client.prefetchAssets();
    client.prefetchAssets(); // once only
    ASSERT_TRUE(server.waitForCount(ClientRequestType::ASSET_REQUEST, 3));
    client.sendReady(); // every prefetch request has reached the server before its answer
    std::vector<std::string> names;
    for (const ClientRequest& request : server.requests())
        if (request.type == ClientRequestType::ASSET_REQUEST) {
            names.push_back(request.text);
            EXPECT_FALSE(request.blocking);
        }
    EXPECT_THAT(names, ::testing::ElementsAre("textures/c.dds", "textures/sky/a.dds", "shaders/std.fxo"));
    EXPECT_TRUE(log.contains("XJ::AssetClient::prefetchAssets: Error creating RE2 search pattern '('"));
    EXPECT_TRUE(log.contains("DEBUG: [Other] AssetClient: pre-fetched 3 assets ("));
}

// A prefetch directory from the configuration is walked below the resource root only when each of
// its names is one path component: one that climbs out ("..") or names a drive is not walked.
TEST_F(AssetClientThreadTest, PrefetchWalksOnlyDirectoriesBelowTheRoot) {
    meshfold::testing::TempDir top;
    const std::string root = top.path() + "/root";
    std::filesystem::create_directories(root + "/textures");
    std::filesystem::create_directories(top.path() + "/outside");
    std::ofstream(root + "/textures/a.png") << "x";
    std::ofstream(top.path() + "/outside/secret.png") << "x";
    AssetClient::Configuration::Rule rule;
    rule.directories = {{"", "../outside"},
                        {"", "textures/../../outside"},
                        {"", "textures\\..\\..\\outside"},
                        {"", "c:/outside"},
                        {"", "textures"}};
    rule.searchPattern = "(.*)\\.png";
    rule.requestPattern = "\\1.dds";
    configuration_.prefetchRules = {rule};

    AssetTestServer server(pipeId());
    FixedRoots roots({root});
    const std::unique_ptr<AssetClient> made = AssetClient::make(&roots, "game", "", 0, configuration_, fastLimits());
    AssetClient& client = *made;
    meshfold::testing::LogCapture log(ZQ::LogLevel::DEBUG);
    client.prefetchAssets();
    ASSERT_TRUE(server.waitForCount(ClientRequestType::ASSET_REQUEST, 1));
    client.sendReady(); // every prefetch request has reached the server before its answer
    std::vector<std::string> names;
    for (const ClientRequest& request : server.requests())
        if (request.type == ClientRequestType::ASSET_REQUEST)
            names.push_back(request.text);
    EXPECT_THAT(names, ::testing::ElementsAre("textures/a.dds"));
    EXPECT_TRUE(log.contains("the directory '../outside' is not walked: its name '..' is '.' or '..'"));
    EXPECT_TRUE(log.contains("the directory 'c:/outside' is not walked: its name 'c:' starts with a drive"));
    EXPECT_TRUE(log.contains("DEBUG: [Other] AssetClient: pre-fetched 1 assets ("));
}

TEST_F(AssetClientThreadTest, VariablesAreExpandedByTheFirstResolverThatAnswers) {
    platform::setProcessCommandLineForTesting(std::string("game -noConversion"));
    const std::unique_ptr<AssetClient> made = AssetClient::make(nullptr, "tests", "", 0, configuration_);
    AssetClient& client = *made;
    std::string unchanged = "maps/{realm}/a";
    client.expandVariables(unchanged);
    EXPECT_EQ(unchanged, "maps/{realm}/a");
    client.addVariableResolver([](std::string_view) { return std::string(); });
    client.addVariableResolver(
        [](std::string_view name) { return name == "realm" ? std::string("ru") : std::string(); });
    client.addVariableResolver([](std::string_view) { return std::string("late"); });
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {{"maps/{realm}/a", "maps/ru/a"},
                          {"a{}b{realm}", "a{}b{realm}"},
                          {"{realm}{realm}", "ruru"},
                          {"{other}/{realm", "late/{realm"},
                          {"no braces", "no braces"}};
    for (const Case& c : cases) {
        std::string text = c.text;
        client.expandVariables(text);
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

TEST(AssetClientRequestKey, TheHashCombinesTheTypeAndTextHashes) {
    const AssetClient::RequestKeyHash hash;
    const AssetClient::RequestKey a{ClientRequestType::ASSET_REQUEST, "a.dds"};
    const AssetClient::RequestKey lock{ClientRequestType::LOCK, ""};
    // FNV-1a of the empty text is the offset basis; the type's 8 bytes are hashed likewise.
    std::uint64_t h1 = 0xCBF29CE484222325ull;
    for (int i = 0; i < 8; ++i) {
        h1 ^= i == 0 ? 2u : 0u;
        h1 *= 0x100000001B3ull;
    }
    const std::uint64_t h2 = 0xCBF29CE484222325ull;
    EXPECT_EQ(hash(lock), static_cast<std::size_t>(h1 ^ (0x9E3779B97F4A7C15ull + (h1 >> 3) + (h1 << 5) + h2)));
    EXPECT_NE(hash(a), hash(lock));
    EXPECT_EQ(hash(a), hash(AssetClient::RequestKey{ClientRequestType::ASSET_REQUEST, "a.dds"}));
}
} // namespace
