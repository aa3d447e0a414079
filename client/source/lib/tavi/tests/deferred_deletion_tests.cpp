#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "ari/command_render_callback.hpp"
#include "spy_device.hpp"
#include "started_render_context.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/effects/effect_helpers.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/queries/query_group_results.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/tavi_utils.hpp"
#include "tavi/vertex_format.hpp"
#include "testing/headless_renderer.hpp"
#include "testing/process_watch.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace deferred_deletion_tests {

namespace {

using ari::BindType;
using ari::Pool;
using ari::UsageFlags;
using Tavi::GPUSubmissionThreadMode;
using Tavi::ResourcePtr;

// A small vertex buffer made by `context`'s device.
ResourcePtr<ari::Buffer> smallBuffer(Tavi::RenderContext& context, const char* name) {
    return context
        .createBuffer(nullptr, 64, UsageFlags::NONE, BindType::VERTEX_BUFFER, Pool::GPU_READ_ONLY,
                      ari::BufferSpecialFlags::NONE, 0, 0, name)
        .take();
}

ari::CommandRenderCallbackStateFlags doNothing(ari::device::Interface&, const ari::CommandCallbackData&) {
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// A started render context over the spy device, with and without the submission thread.
class DeferredDeletionThreadModesTest : public ::testing::TestWithParam<GPUSubmissionThreadMode> {
protected:
    bool enabled() const { return GetParam() == GPUSubmissionThreadMode::ENABLED; }

    ResourcePtr<ari::Buffer> buffer() { return smallBuffer(context, "buffer"); }
    std::vector<std::string> events(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& event : spy.record.recordedEvents()) {
            if (event.starts_with(prefix) || event.starts_with("submit ")) {
                found.push_back(event);
            }
        }
        return found;
    }
    void submitList(const char* label) {
        ari::CommandList list(4, 256);
        list.emplace_back<ari::CommandRenderCallback>(&doNothing, ZQ::BufferPtr<const uint8_t>(), nullptr,
                                                      ari::CommandRenderCallbackRawDeviceAccess::NO);
        context.gpuDeviceSubmission().addSubmitListJob(label, &list, 0);
    }

    SpyDeviceFactory spy;
    StartedRenderContext context{GetParam()};
};

// Dropped handles only queue their objects; committing and processing releases the device
// objects by type on the submission thread, after the lists submitted before, in the order they
// were dropped.
TEST_P(DeferredDeletionThreadModesTest, ReleasedByTypeOnTheSubmissionThreadAfterEarlierLists) {
    auto vertexBuffer = buffer();
    auto texture = context
                       .createTexture({}, 8, 8, 0, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                      ari::ResourceFormat::A8R8G8B8, Pool::GPU_READ_ONLY, "texture")
                       .take();
    auto view = context.createShaderResourceView(texture.get()).take();
    auto query = context.createQuery(0, "query").take();
    auto sampler = context
                       .createSampler(0, 0, 0, 0, ari::SamplerFilterType::POINT, ari::SamplerFilterType::POINT,
                                      ari::SamplerFilterType::NONE, 0.0f, 0, 1, 0, "sampler")
                       .take();
    ResourcePtr<ari::Shader> shader;
    Xjfx::DeviceAnswer answer = Xjfx::DeviceAnswer::MAKES_NONE;
    context.createShader(shader, nullptr, 0, "shader", answer);
    auto compute = context.createComputePipelineState(shader.get(), 0, 0, 0, 0, "compute").take();
    auto declaration =
        context.createVertexDeclaration({{0, 0, 2, 0, 0, 0}, ari::VERTEXELEMENT_TERMINATOR}, {}, "declaration").take();
    auto cube = context
                    .createCubeTexture({}, 4, 1, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                       ari::ResourceFormat::A8R8G8B8, Pool::GPU_READ_ONLY, "cube")
                    .take();

    submitList("in use");
    view.reset();
    texture.reset();
    vertexBuffer.reset();
    compute.reset();
    shader.reset();
    sampler.reset();
    query.reset();
    declaration.reset();
    cube.reset();
    EXPECT_TRUE(context.hasPendingResourceDeletions());
    for (const std::string& event : spy.record.recordedEvents()) {
        EXPECT_FALSE(event.starts_with("release ")) << "nothing is released yet";
    }

    context.moveCurrentDeletionsToCommittedQueue();
    EXPECT_TRUE(context.hasPendingResourceDeletions()) << "committed, not yet processed";
    context.processCommittedDeletions();
    EXPECT_FALSE(context.hasPendingResourceDeletions());
    EXPECT_EQ(events("release "),
              (std::vector<std::string>{"submit in use", "release ResourceView", "release Texture", "release Buffer",
                                        "release ComputePipelineState", "release Shader", "release SamplerState",
                                        "release Query", "release VertexDeclaration", "release Texture"}));
    const uint32_t submissionThread = context.gpuDeviceSubmission().getGPUSubmissionThreadId();
    std::lock_guard lock(spy.record.mutex);
    for (const uint32_t thread : spy.record.releaseThreads) {
        EXPECT_EQ(thread, submissionThread);
    }
}

// Creators and the deleter run on any thread at the same time; every object dropped is released
// once.
TEST_P(DeferredDeletionThreadModesTest, CreatedAndDroppedOnManyThreads) {
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < PER_THREAD; ++i) {
                auto buffer = context.createUniformBuffer(nullptr, 16, "worker").take();
                EXPECT_TRUE(buffer);
            }
        });
    }
    for (int i = 0; i < 10; ++i) {
        static_cast<void>(context.hasPendingResourceDeletions());
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    context.flushDeferredDeletions();
    EXPECT_FALSE(context.hasPendingResourceDeletions());
    const std::vector<std::string> all = spy.record.recordedEvents();
    EXPECT_EQ(std::count(all.begin(), all.end(), "release Buffer"), THREADS * PER_THREAD);
}

TEST_P(DeferredDeletionThreadModesTest, NothingToDelete) {
    context.deleteResource(nullptr);
    EXPECT_FALSE(context.hasPendingResourceDeletions());
    context.moveCurrentDeletionsToCommittedQueue();
    context.processCommittedDeletions();
    EXPECT_EQ(events("release "), std::vector<std::string>{});
}

// A flush releases at once what was queued (device release, reset and shut-down use it).
TEST_P(DeferredDeletionThreadModesTest, FlushReleasesWhatIsQueued) {
    auto vertexBuffer = buffer();
    vertexBuffer.reset();
    context.flushDeferredDeletions();
    EXPECT_FALSE(context.hasPendingResourceDeletions());
    EXPECT_EQ(events("release "), std::vector<std::string>{"release Buffer"});
}

// A flush releases nothing an open command list may name: the batch waits until the list has been
// dropped.
TEST_P(DeferredDeletionThreadModesTest, AFlushKeepsWhatAnOpenListMayName) {
    const Tavi::RenderCommandContextPtr commands = context.createRenderCommandContext(1, 16, 4096);
    commands->enterLabelledEvent(u"open", 0);
    commands->exitLabelledEvent();
    auto named = buffer();
    named.reset();
    context.flushDeferredDeletions();
    EXPECT_TRUE(context.hasPendingResourceDeletions());
    EXPECT_EQ(spy.record.eventsStartingWith("release Buffer").size(), 0u) << "the open list may name it";
    commands->clearCommandList();
    context.flushDeferredDeletions();
    EXPECT_FALSE(context.hasPendingResourceDeletions());
    EXPECT_EQ(spy.record.eventsStartingWith("release Buffer").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DeferredDeletionThreadModesTest,
                         ::testing::Values(GPUSubmissionThreadMode::DISABLED, GPUSubmissionThreadMode::ENABLED),
                         [](const auto& info) {
                             return info.param == GPUSubmissionThreadMode::ENABLED ? "Enabled" : "Disabled";
                         });

// Handles that outlive the render context: dropped after it ended, they destroy their objects
// themselves and reach neither the ended context nor its device.
TEST(RenderContextHandles, DroppedAfterTheRenderContextEndsDestroyTheirObjectsWithoutIt) {
    std::vector<ResourcePtr<ari::Buffer>> buffers;
    {
        StartedRenderContext context;
        for (int i = 0; i < 4; ++i) {
            buffers.push_back(smallBuffer(context, "kept"));
            ASSERT_TRUE(buffers.back());
        }
    }
    buffers.clear();
    // A render context made afterwards starts with nothing of the old one queued.
    StartedRenderContext next;
    EXPECT_FALSE(next.hasPendingResourceDeletions());
}

// A handle carries its maker: one of an earlier render context, dropped while a later one is
// installed, is not handed to the later context (whose device never made it) but destroyed.
TEST(RenderContextHandles, OfAnEarlierRenderContextAreNotHandedToALaterOne) {
    std::vector<ResourcePtr<ari::Buffer>> kept;
    {
        StartedRenderContext first;
        for (int i = 0; i < 4; ++i) {
            kept.push_back(smallBuffer(first, "kept"));
        }
    }
    StartedRenderContext next;
    ResourcePtr<ari::Buffer> own = smallBuffer(next, "own");
    kept.clear();
    EXPECT_FALSE(next.hasPendingResourceDeletions());
    own.reset();
    EXPECT_TRUE(next.hasPendingResourceDeletions());
}

// A handle dropped on another thread once the render context's end has begun (no borrow finds the
// context any more) still goes to that context's deferred deletion, which releases it after the
// lists recorded before, while the device exists: not away at once under commands that name it.
TEST(RenderContextHandlesThreads, DroppedOnAWorkerDuringTheEndGoToTheEndingContextsQueue) {
    StartedRenderContext context;
    ResourcePtr<ari::Buffer> buffer = smallBuffer(context, "dropped during the end");
    context.beginTheEnd();
    std::thread([&buffer] {
        EXPECT_FALSE(Tavi::borrowRenderContext());
        buffer.reset();
    }).join();
    EXPECT_TRUE(context.hasPendingResourceDeletions());
}

// Handles dropped on a worker while the main thread ends the render context: each reaches the
// context whole (its end waits for it and releases what it queued) or finds none and destroys its
// object itself.
TEST(RenderContextHandlesThreads, DroppedOnAWorkerWhileTheRenderContextEnds) {
    for (int round = 0; round < 100; ++round) {
        std::optional<StartedRenderContext> context;
        context.emplace();
        std::vector<ResourcePtr<ari::Buffer>> buffers;
        for (int i = 0; i < 64; ++i) {
            buffers.push_back(smallBuffer(*context, "dropped"));
        }
        std::atomic<bool> started{false};
        std::thread worker([&] {
            started = true;
            for (ResourcePtr<ari::Buffer>& buffer : buffers) {
                buffer.reset();
                std::this_thread::yield();
            }
        });
        while (!started.load())
            std::this_thread::yield();
        context.reset();
        worker.join();
    }
}

// Query-group holders outlive the render context that made them: one dropped or moved over after
// the context's end lets only its own storage go, and one of an earlier context dropped while a
// later context is installed leaves the later context's storage of the same id alone.
TEST(RenderContextHandles, QueryGroupHoldersOutliveTheirRenderContext) {
    std::optional<Tavi::QueryGroupResultsHolder> dropped;
    Tavi::QueryGroupResultsHolder movedOver;
    Tavi::QueryGroupResultsHolder earlier;
    {
        StartedRenderContext context;
        earlier = context.createQueryGroupResultsHolder(1);
        dropped.emplace(context.createQueryGroupResultsHolder(4));
        movedOver = context.createQueryGroupResultsHolder(2);
    }
    dropped.reset();
    movedOver = Tavi::QueryGroupResultsHolder();
    StartedRenderContext next;
    Tavi::QueryGroupResultsHolder own = next.createQueryGroupResultsHolder(3);
    ASSERT_EQ(own.getId(), earlier.getId());
    earlier = Tavi::QueryGroupResultsHolder();
    next.flushDeferredDeletions();
    EXPECT_EQ(own.getSize(), 3);
    EXPECT_FALSE(own.isReadPending());
}

// Query-group holders dropped on a worker while the main thread ends the render context: each
// hands its storage back to the context whole, or finds none and lets its own share go.
TEST(RenderContextHandlesThreads, QueryGroupHoldersDroppedOnAWorkerWhileTheRenderContextEnds) {
    for (int round = 0; round < 50; ++round) {
        std::optional<StartedRenderContext> context;
        context.emplace();
        std::vector<Tavi::QueryGroupResultsHolder> holders;
        for (int i = 0; i < 64; ++i) {
            holders.push_back(context->createQueryGroupResultsHolder(2));
        }
        std::atomic<bool> started{false};
        std::thread worker([&] {
            started = true;
            for (Tavi::QueryGroupResultsHolder& holder : holders) {
                holder = Tavi::QueryGroupResultsHolder();
                std::this_thread::yield();
            }
        });
        while (!started.load())
            std::this_thread::yield();
        context.reset();
        worker.join();
    }
}

// A worker that borrows the render context and makes a texture under the borrow (as a texture load
// does) while the main thread ends the context: from the start of the end its borrows find none,
// so nothing is made on a device being taken down.
TEST(RenderContextHandlesThreads, ACreationUnderABorrowWhileTheRenderContextEnds) {
    for (int round = 0; round < 30; ++round) {
        std::optional<StartedRenderContext> context;
        context.emplace();
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::thread worker([&] {
            while (!stop.load()) {
                const Tavi::RenderContextUse use = Tavi::borrowRenderContext();
                if (!use)
                    continue;
                if (use->createTexture({}, 8, 8, 0, 1, UsageFlags::NONE, BindType::SHADER_RESOURCE,
                                       ari::ResourceFormat::A8R8G8B8, Pool::GPU_READ_ONLY, "loaded")
                        .take())
                    made.fetch_add(1);
            }
        });
        while (made.load() == 0)
            std::this_thread::yield();
        context.reset();
        stop.store(true);
        worker.join();
    }
}

// The render context's end waits only for the borrows that found it: threads that keep borrowing
// it (deleters, watchers, loads) do not hold the end up.
TEST(RenderContextHandlesThreads, TheRenderContextEndsWhileManyThreadsKeepBorrowingIt) {
    constexpr int BORROWERS = 24;
    std::optional<StartedRenderContext> context;
    context.emplace();
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::vector<std::thread> borrowers;
    for (int i = 0; i < BORROWERS; ++i) {
        borrowers.emplace_back([&] {
            running.fetch_add(1);
            while (!stop.load()) {
                const Tavi::RenderContextUse use = Tavi::borrowRenderContext();
            }
        });
    }
    while (running.load() < BORROWERS)
        std::this_thread::yield();
    // The end runs on this thread, which made the context; a watchdog lets the borrowers go when
    // it has not returned within 10 s, so a starved end is reported rather than hanging.
    std::atomic<bool> ended{false};
    std::atomic<bool> starved{false};
    std::thread watchdog([&] {
        if (!meshfold::testing::eventually([&ended] { return ended.load(); }, 10000))
            starved.store(true);
        stop.store(true);
    });
    context.reset();
    ended.store(true);
    watchdog.join();
    for (std::thread& borrower : borrowers)
        borrower.join();
    EXPECT_FALSE(starved.load()) << "the render context's end waited behind the borrowers";
}

// The roads a worker load takes to the render context (an effect handle made by the effect
// manager's load, the compiled effect's name for the read and the asset request, a geometry load's
// vertex declaration) while the main thread ends the context: each
// borrows it, and from the start of the end finds none and makes nothing.
TEST(RenderContextHandlesThreads, WorkerLoadRoadsWhileTheRenderContextEnds) {
    std::atomic<uint16_t> offset{0};
    const struct {
        const char* name;
        std::function<void()> road;
    } roads[] = {
        {"an effect handle",
         [] { const Tavi::ManagedEffectPtr effect(Tavi::ManagedEffect::makeUnshared(ResourceID{})); }},
        {"a compiled effect's name", [] { (void)Tavi::EffectHelpers::fxoName("shaders/water.fx"); }},
        {"a vertex declaration",
         [&offset] {
             // A description not made before, so the cache asks the render context.
             Tavi::VertexFormat format;
             format.elements.push_back(
                 ari::VertexElement(0, static_cast<uint16_t>(offset.fetch_add(4) % 4096), 3, 0, 0, 0));
             format.streams.push_back(ari::StreamInfo{});
             (void)Tavi::getVertexDeclaration(format, "worker");
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        for (int round = 0; round < 20; ++round) {
            std::optional<StartedRenderContext> context;
            context.emplace();
            Tavi::RenderContextTestAccess::setGraphicsAPI(*context, ari::GraphicsAPI::NULL_RENDER_DEVICE);
            std::atomic<bool> stop{false};
            std::atomic<int> runs{0};
            std::thread worker([&] {
                while (!stop.load()) {
                    road.road();
                    runs.fetch_add(1);
                }
            });
            while (runs.load() < 2)
                std::this_thread::yield();
            context.reset();
            stop.store(true);
            worker.join();
            Tavi::finiVertexDeclarations();
        }
    }
}

// A headless renderer started with each GPU submission mode in turn, its context handed to `run`.
void onEachSubmissionMode(const std::function<void(Tavi::RenderContext&)>& run) {
    for (const GPUSubmissionThreadMode mode : {GPUSubmissionThreadMode::DISABLED, GPUSubmissionThreadMode::ENABLED}) {
        meshfold::testing::HeadlessRenderer::Options options;
        options.threadMode = mode;
        meshfold::testing::HeadlessRenderer renderer(options);
        ASSERT_TRUE(renderer.deviceCreated());
        run(renderer.rc());
    }
}

// A query-group holder with a read pending, waited on and dropped on a thread other than the main
// one: only the main thread submits the read, so the other thread neither submits nor blocks. The
// wait takes only results already there; the dropped holder's storage stays queued until its read
// has run (here the flush hands the internal list on), and only then goes.
TEST(RenderContextHandlesThreads, QueryGroupHoldersWithAReadPendingOffTheMainThread) {
    onEachSubmissionMode([](Tavi::RenderContext& context) {
        const ResourcePtr<ari::Query> query = context.createQuery(1, "occlusion").take();
        std::optional<Tavi::QueryGroupResultsHolder> holder(context.createQueryGroupResultsHolder(1));
        context.getQueryGroupResults(*holder, query.get());
        ASSERT_TRUE(holder->isReadPending());
        std::thread([&holder] {
            holder->waitForResults();
            holder.reset();
        }).join();
        context.flushDeferredDeletions();
        // A later read on the main thread submits the internal list, the earlier read with it.
        Tavi::QueryGroupResultsHolder later = context.createQueryGroupResultsHolder(1);
        context.getQueryGroupResults(later, query.get());
        later.waitForResults();
        EXPECT_FALSE(later.isReadPending());
        context.flushDeferredDeletions();

        // Results already read are taken on another thread.
        Tavi::QueryGroupResultsHolder read = context.createQueryGroupResultsHolder(1);
        context.getQueryGroupResults(read, query.get());
        Tavi::QueryGroupResultsHolder another = context.createQueryGroupResultsHolder(1);
        context.getQueryGroupResults(another, query.get());
        another.waitForResults();
        bool available = false;
        std::thread([&read, &available] {
            read.waitForResults();
            available = read.getAreResultsAvailable();
        }).join();
        EXPECT_TRUE(available);
    });
}

// A read recorded into the internal list polls its query by raw pointer: a flush between the record
// and the read hands the list on first, so the query dropped meanwhile goes after the read ran.
TEST(RenderContextHandles, AFlushHandsOnTheInternalListBeforeTheQueryItsReadNamesGoes) {
    onEachSubmissionMode([](Tavi::RenderContext& context) {
        ResourcePtr<ari::Query> query = context.createQuery(1, "occlusion").take();
        Tavi::QueryGroupResultsHolder holder = context.createQueryGroupResultsHolder(1);
        context.getQueryGroupResults(holder, query.get());
        query.reset();
        context.flushDeferredDeletions();
        holder.waitForResults();
        EXPECT_FALSE(holder.isReadPending());
    });
}

// A holder kept across a renderer restart: the read its own context's end ran is waited for and
// read without that context, and a read into it by the later context, which keeps no share of its
// storage, is refused (answered at once as a lost device's, nothing left in the later lists).
TEST(RenderContextHandles, AQueryGroupHolderKeptAcrossARendererRestart) {
    meshfold::testing::HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    Tavi::QueryGroupResultsHolder kept;
    {
        const ResourcePtr<ari::Query> query = renderer.rc().createQuery(1, "occlusion").take();
        kept = renderer.rc().createQueryGroupResultsHolder(1);
        renderer.rc().getQueryGroupResults(kept, query.get());
    }
    ASSERT_TRUE(renderer.startUpAgain());
    kept.waitForResults();
    EXPECT_FALSE(kept.isReadPending());
    EXPECT_LE(kept.getStatus(0), 1u);
    const ResourcePtr<ari::Query> query = renderer.rc().createQuery(1, "occlusion").take();
    renderer.rc().getQueryGroupResults(kept, query.get());
    EXPECT_FALSE(kept.isReadPending());
    ASSERT_TRUE(kept.getAreResultsAvailable());
    EXPECT_EQ(kept.getStatus(0), 1u);
}

class DeferredDeletionDeathTest : public ::testing::Test {
protected:
    DeferredDeletionDeathTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    SpyDeviceFactory spy;
    StartedRenderContext context;
};

// `rc()` hands out the render context without a borrow, so it serves only the thread that installed
// it: any other thread is refused at once, rather than holding a reference its end does not wait for.
TEST_F(DeferredDeletionDeathTest, RcOnAThreadThatDidNotInstallTheRenderContextIsFatal) {
    EXPECT_DEATH(
        {
            meshfold::testing::logToStandardError();
            std::thread([] { (void)Tavi::rc(); }).join();
        },
        meshfold::testing::literalPattern("ASSERTION FAILED: rc() on the thread that installed the render context"));
}

// Committing twice without processing in between would lose the first batch.
TEST_F(DeferredDeletionDeathTest, CommittingOverAnUnprocessedBatchIsFatal) {
    auto first = context.createUniformBuffer(nullptr, 16, "first").take();
    auto second = context.createUniformBuffer(nullptr, 16, "second").take();
    first.reset();
    context.moveCurrentDeletionsToCommittedQueue();
    second.reset();
    EXPECT_FATAL_ASSERTION(context.moveCurrentDeletionsToCommittedQueue(), "resourceDeleteQueue_.empty()");
}

TEST_F(DeferredDeletionDeathTest, AResourceOfNoKnownTypeIsFatal) {
    EXPECT_EXIT(
        {
            meshfold::testing::logToStandardError();
            ari::Resource unknown(ari::ResourceType::UNKNOWN, "unknown");
            context.onGPUSubmissionThread(
                Tavi::BlockUntilGPUThreadDone::YES,
                [&](ari::device::Interface& device) {
                    context.deleteAPIResources(device, {&unknown});
                    return ari::OpStatus::OK;
                },
                "delete");
        },
        ::testing::ExitedWithCode(255),
        meshfold::testing::literalPattern("Missing deletion handling for ResourceType 0.\n"));
}

} // namespace

} // namespace deferred_deletion_tests
