// The asset client's engine integration: reads of converted kinds through the "jit" file system
// go to the server's answers (inside the allowed roots only, never for writes), other reads go
// direct, and the server's updates reach the modification listeners at the next flush.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "asset_client_fixture.hpp"
#include "asset_client_zqt/client_integration_zqt.hpp"
#include "asset_test_server.hpp"
#include "assertion_recorder.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "resmgr/win_file_system.hpp"
#include "resmgr/zqresource.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace {
using XJ::AssetClient;
using XJ::AssetPipe::ClientRequestType;
using Modification = std::tuple<std::string, std::string, int32_t>;

// Keeps the modifications it is told of, in the order they come. The views are copied into strings
// because they point into the update list of flushAssetUpdates, which is gone once the flush
// returns.
class RecordingListener : public ResourceModificationListener {
public:
    void onResourceModified(std::string_view basePath, std::string_view resourcePath, int32_t action) override {
        seen.emplace_back(std::string(basePath), std::string(resourcePath), action);
    }
    std::vector<Modification> seen;
};

std::string text(const SmartPointer<BinaryBlock>& block) {
    return block ? std::string(block->cdata(), static_cast<std::size_t>(block->len())) : std::string("<none>");
}

// Gives a test a resource root, a cache root and directories for the "jit" file system and for
// outside files. The order matters: install looks up "jit" and copies the allowed roots when a
// client is made, so both must be in place before makeClient, and a later change does not reach a
// client that exists already.
class EngineIntegrationThreadTest : public AssetClientThreadTest {
protected:
    void SetUp() override {
        AssetClientThreadTest::SetUp();
        // The resource directory is a search path of the root, which also makes it a place where
        // the server's answers may lie.
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{resources_.path()}));
        XJ::EngineIntegration::setCacheRoots({cache_.path()});
    }
    void TearDown() override {
        // The client ends before the resource root does, so its hooks are taken out while the
        // manager and file system that hold them still exist.
        client_.reset();
        // The cache roots are shared by the whole process; left in place, this test's directory
        // would be an allowed root for clients of later tests.
        XJ::EngineIntegration::setCacheRoots({});
        EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE);
        AssetClientThreadTest::TearDown();
    }

    // Mounts the "jit" file system over its own directory.
    WinFileSystem& mountJit() {
        // The reference answered stays valid after this local pointer is gone because the mount
        // holds the file system.
        IFileSystemPtr fileSystem = NativeFileSystem::create(jit_.path(), false, false);
        EXPECT_TRUE(ZQResource::borrow()->fileSystemsManager()->insertFileSystemInternal(fileSystem, "jit", "", false));
        return static_cast<WinFileSystem&>(*fileSystem);
    }
    // The requests for assets the server has seen.
    std::vector<std::string> assetRequests(const AssetTestServer& server) const {
        // Requests of other types are skipped, so the tests can compare the exact list of asset
        // names.
        std::vector<std::string> names;
        for (const auto& request : server.requests())
            if (request.type == ClientRequestType::ASSET_REQUEST)
                names.push_back(request.text);
        return names;
    }

    // Answers below resources_, jit_ or cache_ are allowed. elsewhere_ is given to neither the
    // root nor the integration, so an answer there has to be refused.
    meshfold::testing::TempDir resources_;
    meshfold::testing::TempDir jit_;
    meshfold::testing::TempDir cache_;
    meshfold::testing::TempDir elsewhere_;
    // Declared last, so that it is destroyed before the directories even if TearDown did not reset
    // it.
    std::unique_ptr<AssetClient> client_;
};

// The local file and the server's file have the same name but different contents, so the text read
// tells which one was opened.
TEST_F(EngineIntegrationThreadTest, ConvertedKindsAreReadFromTheServersAnswerAndOtherReadsGoDirect) {
    WinFileSystem& jit = mountJit();
    jit_.writeFile("shaders/water.fxo", "source");
    jit_.writeFile("textures/a.png", "png");
    AssetTestServer server(pipeId());
    // writeFile gives the absolute path of the new file. It lies below the cache root, so
    // isAllowedAnswer accepts it.
    server.setResultPath(cache_.writeFile("shaders/water.fxo", "converted"));
    client_ = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);

    EXPECT_EQ(text(jit.readFile("shaders/water.fxo")), "converted");
    EXPECT_EQ(text(jit.readFile("textures/a.png")), "png");
    // One request for two reads: "png" is not among the converted kinds, so the resolver returns
    // that path before it asks the client.
    EXPECT_EQ(assetRequests(server), std::vector<std::string>{"shaders/water.fxo"});
    // The file system's other operations ask as well: the type query converts too.
    EXPECT_EQ(jit.getFileType("shaders/water.fxo", nullptr), FileType::FILE);
}

// The server has an acceptable answer ready throughout, so a read that was wrongly sent to it
// would show "converted".
TEST_F(EngineIntegrationThreadTest, AbsolutePathsSwitchedOffThreadsAndWritesAreNeverConverted) {
    WinFileSystem& jit = mountJit();
    jit_.writeFile("a.dds", "local");
    // The extension is a converted kind, so it is the check for absolute paths that stops this
    // read, with a warning.
    const std::string absolute = elsewhere_.writeFile("content/a.dds", "absolute");
    AssetTestServer server(pipeId());
    server.setResultPath(cache_.writeFile("a.dds", "converted"));
    client_ = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
    meshfold::testing::LogCapture log;

    EXPECT_EQ(text(jit.readFile(absolute)), "absolute");
    EXPECT_TRUE(log.contains("WARNING: [Other] XJ::EngineIntegration::`anonymous-namespace'::ensureResourceConverted: "
                             "ignoring absolute path '" +
                             absolute + "'\n"));

    // Runs on a thread of its own, so that switching conversion off does not also explain why the
    // write below, on the test's thread, stays local.
    std::thread switchedOff([&] {
        AssetClient::setThreadConversionEnabled(false);
        EXPECT_EQ(text(jit.readFile("a.dds")), "local");
    });
    switchedOff.join();

    // The name is relative and of a converted kind, which leaves the access type as the reason it
    // is not converted. A redirected write would have put "w" into the cached a.dds.
    ASSERT_TRUE(jit.writeFile("out.dds", SmartPointer<BinaryBlock>(new BinaryBlock("w", 1, "test")), true));
    EXPECT_EQ(jit_.readFile("out.dds"), "w");
    EXPECT_EQ(cache_.readFile("a.dds"), "converted"); // the write was not sent to the server's path
    EXPECT_TRUE(assetRequests(server).empty());
}

// A refused answer does not fail the read: the resolver falls back to the path that was asked for,
// so the local file is read and an error is logged.
TEST_F(EngineIntegrationThreadTest, AnAnswerOutsideTheResourceAndCacheRootsIsRefused) {
    WinFileSystem& jit = mountJit();
    jit_.writeFile("a.dds", "local");
    jit_.writeFile("sub/b.dds", "local b");
    AssetTestServer server(pipeId());
    client_ = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
    struct Case {
        std::string answer;
        bool allowed;
    };
    // Paths are normalised before they are compared with roots that end in '/'. With a cache root
    // /t/c, "/t/c/../e/a.dds" becomes "/t/e/a.dds" and "/t/csibling/a.dds" does not start with
    // "/t/c/", so both are refused. "../outside/a.dds" climbs above its start and has no
    // normalised form. The drive path counts as absolute but matches no root, since roots begin
    // with '/'. "sub/b.dds" is relative and stays inside the file system, so it needs no root.
    const Case cases[] = {
        {elsewhere_.writeFile("a.dds", "outside"), false},
        // Climbs out of the cache root into its sibling, where the outside file lies.
        {cache_.path() + "/../" + std::filesystem::path(elsewhere_.path()).filename().string() + "/a.dds", false},
        {cache_.path() + "sibling/a.dds", false},
        {"../outside/a.dds", false},
        {"C:/content/a.dds", false},
        {cache_.writeFile("a.dds", "cached"), true},
        {resources_.writeFile("a.dds", "resource"), true},
        {"sub/b.dds", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        server.setResultPath(c.answer);
        // A new capture for each case, so that a refusal logged for an earlier answer is not found
        // here.
        meshfold::testing::LogCapture log;
        const std::string read = text(jit.readFile("a.dds"));
        if (c.allowed) {
            // The allowed files differ in content, so it is enough that the read did not fall back
            // to the local a.dds.
            EXPECT_NE(read, "local");
            EXPECT_FALSE(log.contains("refused"));
        } else {
            EXPECT_EQ(read, "local");
            EXPECT_TRUE(log.contains("ERROR: [Other] XJ::EngineIntegration::ensureResourceConverted: the asset "
                                     "server's path '" +
                                     c.answer + "' for 'a.dds' lies outside the resource and cache roots; refused\n"));
        }
    }
}

TEST_F(EngineIntegrationThreadTest, UpdatesReachTheListenersInArrivalOrderAtTheNextFlush) {
    mountJit();
    AssetTestServer server(pipeId());
    client_ = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
    RecordingListener effects;
    RecordingListener textures;
    ZQResource& resource = *ZQResource::borrow();
    // The registrations are declared after the listeners and so end before the listeners they
    // refer to.
    const ZQResource::ListenerRegistration effectsJoined = resource.addModificationListener(&effects);
    const ZQResource::ListenerRegistration texturesJoined = resource.addModificationListener(&textures);
    client_->sendReady();
    // The 7 and the 1 do not reach the listeners: flushAssetUpdates reports each update as kind 2.
    ASSERT_TRUE(server.sendAssetUpdate("/content", "shaders/water.fxo", 7));
    ASSERT_TRUE(server.sendAssetUpdate("/content", "textures/a.dds", 1));
    // The server's answer follows its updates on the pipe: once it is here, so are they.
    EXPECT_EQ(client_->requestAsset("sync.dds", true).status, 0u);

    // Capturing starts after the exchange with the server, because the log is compared line for
    // line with what the flush writes.
    meshfold::testing::LogCapture log;
    resource.flushModificationMonitor();
    const std::vector<Modification> expected = {{"/content", "shaders/water.fxo", 2},
                                                {"/content", "textures/a.dds", 2}};
    EXPECT_EQ(effects.seen, expected);
    EXPECT_EQ(textures.seen, expected);
    // One line per update and not per listener: two updates for two listeners make four calls but
    // two lines.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO: [Other] XJ::EngineIntegration::`anonymous-namespace'::flushAssetUpdates: asset "
                               "updated /content/shaders/water.fxo\n",
                               "INFO: [Other] XJ::EngineIntegration::`anonymous-namespace'::flushAssetUpdates: asset "
                               "updated /content/textures/a.dds\n"}));
    // The first flush took the pending updates out of the client, so a second one has nothing to
    // report and the count stays at 2.
    resource.flushModificationMonitor();
    EXPECT_EQ(effects.seen.size(), 2u);
}

// Leaves out one condition of install at a time: first the "jit" file system, then the redirection
// flag, then neither.
TEST_F(EngineIntegrationThreadTest, WhatIsInstalledFollowsTheClientAndTheJitFileSystem) {
    meshfold::testing::LogCapture log;
    client_ = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION); // no "jit" file system yet
    EXPECT_TRUE(log.contains("WARNING: [Other] XJ::EngineIntegration::install: could not find JIT file system\n"));
    client_.reset();

    WinFileSystem& jit = mountJit();
    std::string answer;
    // Without the flag install returns before it touches a hook, so resolvePath finds no resolver
    // and answers false.
    client_ = makeClient(0);
    EXPECT_FALSE(jit.resolvePath("a.dds", WinFileSystem::AccessType::OPEN, answer));
    client_.reset();

    client_ = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
    // True means that a resolver is in place, even though it hands the path back unchanged. A
    // "png" is used because it is never sent to a server, and none runs in this test.
    EXPECT_TRUE(jit.resolvePath("a.png", WinFileSystem::AccessType::OPEN, answer));
    EXPECT_EQ(answer, "a.png");
    client_.reset(); // removes both hooks
    EXPECT_FALSE(jit.resolvePath("a.png", WinFileSystem::AccessType::OPEN, answer));
}

// A client's end takes out only the hooks that are still its own: those another client, or
// anyone else, installed since stay, and a client that installed nothing takes out nothing. The
// hooks in place follow the registered client: when the newest ends, the older one's come back
// into the slots it emptied.
TEST_F(EngineIntegrationThreadTest, AClientsEndRemovesOnlyTheHooksItInstalled) {
    // Mounted by hand and not through mountJit, because the last block needs the mount's id to
    // unmount it, and this pointer keeps the file system alive afterwards.
    const IFileSystemPtr fileSystem = NativeFileSystem::create(jit_.path(), false, false);
    const MountId mount =
        ZQResource::borrow()->fileSystemsManager()->insertFileSystemInternal(fileSystem, "jit", "", false);
    WinFileSystem& jit = static_cast<WinFileSystem&>(*fileSystem);
    std::string answer;
    // Tells whether any resolver is installed; whose it is shows in the answer.
    const auto resolves = [&] { return jit.resolvePath("a.png", WinFileSystem::AccessType::OPEN, answer); };
    // When the older client ends first it is not the last on the installation stack, so the slots
    // stay as they are. When the newer ends first it empties both slots, and the older client's
    // hooks are installed again.
    for (const bool newerFirst : {false, true}) {
        SCOPED_TRACE(newerFirst ? "the newer of two clients ends first" : "the older of two clients ends first");
        auto older = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
        auto newer = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
        std::unique_ptr<AssetClient>& first = newerFirst ? newer : older;
        std::unique_ptr<AssetClient>& second = newerFirst ? older : newer;
        first.reset();
        EXPECT_EQ(AssetClient::registeredClient(), second.get());
        EXPECT_TRUE(resolves());
        second.reset();
        EXPECT_FALSE(resolves());
    }
    {
        SCOPED_TRACE("the newer ends first after someone else installed a resolver");
        auto older = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
        auto newer = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
        // This takes the resolver slot from the newer client but leaves the monitor slot alone.
        const WinFileSystem::PathResolverRegistration resolver = WinFileSystem::installPathResolver(
            SmartPointer<WinFileSystem>(&jit),
            [](std::string_view, WinFileSystem::AccessType) { return std::string("mine"); });
        // The newer client's registration no longer owns the resolver slot, so it does not report
        // it as emptied, and the older client's resolver is not put back over "mine".
        newer.reset();
        EXPECT_TRUE(resolves());
        EXPECT_EQ(answer, "mine");
    }
    {
        SCOPED_TRACE("hooks installed by others after the client");
        auto client = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
        int flushes = 0;
        // Counts its calls, so the single flush after the client's end shows that the monitor slot
        // still holds this callback.
        const ZQResource::MonitorCallbackRegistration monitor =
            ZQResource::borrow()->installModificationMonitorCallback(
                [&flushes](const ResourceModificationListeners&) { ++flushes; });
        const WinFileSystem::PathResolverRegistration resolver = WinFileSystem::installPathResolver(
            SmartPointer<WinFileSystem>(&jit),
            [](std::string_view, WinFileSystem::AccessType) { return std::string("mine"); });
        client.reset();
        EXPECT_TRUE(resolves());
        EXPECT_EQ(answer, "mine");
        ZQResource::borrow()->flushModificationMonitor();
        EXPECT_EQ(flushes, 1);
    }
    {
        SCOPED_TRACE("a client that found no \"jit\" file system, and installed nothing, ends");
        auto installed = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
        // Unmounting hides the file system from install but does not touch the resolver already in
        // it, so the first client's hook goes on answering.
        mount.unmount();
        // With no "jit" mount install returns null before it reaches the installation stack, so
        // this client's end has no hooks to remove.
        makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION).reset();
        EXPECT_TRUE(resolves());
    }
}

TEST_F(EngineIntegrationThreadTest, AJitFileSystemThatIsNotTheNativeOneIsAProgrammingError) {
    SmartPointer<FileSystemsManager> other = FileSystemsManager::create(NativeFileSystem::create("", false, false));
    // A multi file system can be mounted as "jit" but is not a WinFileSystem, so the cast in
    // jitFileSystem gives null.
    ZQResource::borrow()->fileSystemsManager()->insertFileSystemInternal(other->createMultiFileSystem(), "jit", "",
                                                                         false);
    // In place before the client is made, so that the failed assertion is recorded and the run
    // goes on; install then sees a null file system and installs nothing.
    AssertionRecorder assertions;
    client_ = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
    EXPECT_EQ(assertions.seen(), std::vector<std::string>{"winFS"});
}

// Covers the drain: the read is counted in the client's gate while it waits, and the client may
// not go away until that count is back to 0.
TEST_F(EngineIntegrationThreadTest, AReadWaitingForTheServerWhenTheClientGoesEndsAndTheClientWaitsForIt) {
    WinFileSystem& jit = mountJit();
    jit_.writeFile("x.fxo", "source");
    AssetTestServer server(pipeId(), false); // reads requests, never answers
    client_ = makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION);
    std::string read;
    std::thread reader([&] { read = text(jit.readFile("x.fxo")); });
    // Waits until the request has reached the server, so that the read is certainly inside the
    // client when the client is reset.
    ASSERT_TRUE(server.waitForCount(ClientRequestType::ASSET_REQUEST, 1));
    client_.reset(); // releases the waiting read, and returns only once it has left the client
    reader.join();
    // With no answer from the server the read ends at the local file. The string is looked at only
    // after the join, so the two threads never use it at once.
    EXPECT_EQ(read, "source");
}

// A worker the exit does not join keeps making redirecting clients (each reads the integration's
// state and the desktop's) while the process exits: what they reach outlives the exit, and the
// process ends with its own code.
class EngineIntegrationExitDeathTest : public EngineIntegrationThreadTest {};

TEST_F(EngineIntegrationExitDeathTest, ClientsMadeOnAWorkerWhileTheProcessExitsLetItEnd) {
    // This style starts the test binary afresh for the child and does not continue from a bare
    // fork, which matters in a test that works with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(20); // a hang in the exit ends the child by SIGALRM rather than blocking the test
            mountJit();
            static std::atomic<long> made{0};
            std::thread([this] {
                // Never ends by itself, so the worker is still making clients while exit runs. The
                // fixture it captured stays valid because std::exit does not unwind the stack;
                // waiting for 20 clients first makes sure that the loop is really under way.
                for (;;) {
                    makeClient(AssetClient::SUPPORTS_FILE_REDIRECTION).reset();
                    ++made;
                }
            }).detach();
            while (made.load() < 20)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
