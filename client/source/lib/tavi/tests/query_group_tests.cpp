#include <gtest/gtest.h>

#include <chrono>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "platform/system_facts.hpp"
#include "render_context_test_access.hpp"
#include "spy_device.hpp"
#include "tavi/buffers/ring_buffer.hpp"
#include "tavi/buffers/vertex_buffer.hpp"
#include "tavi/device/gpu_device_submission.hpp"
#include "tavi/queries/query_group_results.hpp"
#include "testing/headless_renderer_test.hpp"
#include "testing/log_capture.hpp"
#include "windowing/window_controller.hpp"

namespace {

using meshfold::testing::HeadlessRenderer;
using meshfold::testing::LogCapture;
using Tavi::QueryGroupResultsHolder;
using Tavi::RenderContextTestAccess;

ari::CommandRenderCallbackStateFlags doNothing(ari::device::Interface&, const ari::CommandCallbackData&) {
    return ari::CommandRenderCallbackStateFlags::NONE;
}

// Scripted query answers: each query has a value and is "not ready" for its first polls.
class QueryScript {
public:
    void give(const ari::Query* query, uint64_t value, int notReadyPolls) {
        std::lock_guard lock(mutex_);
        answers_[query] = {value, notReadyPolls};
    }
    void install(SpyDeviceScript& script) {
        script.queryAnswer = [this](const ari::Query* query, ari::device::QueryResult& result) {
            std::lock_guard lock(mutex_);
            auto found = answers_.find(query);
            if (found == answers_.end()) {
                return;
            }
            ++polls_;
            if (found->second.second > 0) {
                --found->second.second;
                result.state_ = 1;
                return;
            }
            result.value_ = found->second.first;
        };
    }
    int polls() {
        std::lock_guard lock(mutex_);
        return polls_;
    }

private:
    std::mutex mutex_;
    std::map<const ari::Query*, std::pair<uint64_t, int>> answers_;
    int polls_ = 0;
};

// The renderer over the spy device, in either submission mode.
class QueryGroupThreadModesTest : public ::testing::TestWithParam<Tavi::GPUSubmissionThreadMode> {
protected:
    QueryGroupThreadModesTest() : renderer(options()) {
        EXPECT_TRUE(renderer.deviceCreated());
        script.install(spy.script);
        for (int index = 0; index < 3; ++index) {
            queries.push_back(rc().createQuery(1, "occlusion").take());
            script.give(queries.back().get(), 100 + static_cast<uint64_t>(index), 2);
        }
    }
    ~QueryGroupThreadModesTest() override {
        rc().waitForGPUSubmissionThreadToCompleteJobs();
        spy.script.queryAnswer = nullptr;
    }

    HeadlessRenderer::Options options() const {
        HeadlessRenderer::Options result;
        result.threadMode = GetParam();
        return result;
    }
    Tavi::RenderContext& rc() { return renderer.rc(); }
    std::vector<ari::Query*> queryPointers() const {
        std::vector<ari::Query*> pointers;
        for (const auto& query : queries) {
            pointers.push_back(query.get());
        }
        return pointers;
    }

    QueryScript script;
    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
    std::vector<Tavi::ResourcePtr<ari::Query>> queries;
};

// Three queries, each not ready for two polls, read into a holder of four: waiting submits the
// internal list itself, then the values are there and the fourth entry is untouched.
TEST_P(QueryGroupThreadModesTest, AReadOfThreeQueriesDeliversResultsAfterWaiting) {
    QueryGroupResultsHolder holder = rc().createQueryGroupResultsHolder(4);
    ASSERT_EQ(holder.getSize(), 4);
    const std::vector<ari::Query*> pointers = queryPointers();
    rc().getQueryGroupResults(holder, ZQ::BufferPtr<ari::Query* const>(pointers.data(), pointers.size()));
    EXPECT_TRUE(holder.isReadPending());
    // Nothing has submitted the internal list yet.
    EXPECT_FALSE(holder.getAreResultsAvailable());
    holder.waitForResults();
    EXPECT_FALSE(holder.isReadPending());
    for (int32_t index = 0; index < 3; ++index) {
        EXPECT_EQ(holder.getResult(index), 100u + static_cast<uint64_t>(index));
        EXPECT_EQ(holder.getStatus(index), 0u);
    }
    EXPECT_EQ(holder.getResult(3), 0u);
    EXPECT_EQ(holder.getStatus(3), 0u);
    EXPECT_EQ(holder.getStorage()->queriesForPendingRead_[3], nullptr);
    EXPECT_EQ(script.polls(), 9);
    // After the wait the answer needs no count of the semaphore.
    EXPECT_TRUE(holder.getAreResultsAvailable());
    EXPECT_FALSE(holder.getStorage()->semaphore_.wait(0));

    // A second read of one query: not available until it has run.
    script.give(queries[1].get(), 7, 0);
    rc().getQueryGroupResults(holder, queries[1].get());
    EXPECT_FALSE(holder.getAreResultsAvailable());
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_TRUE(holder.getAreResultsAvailable());
    EXPECT_EQ(holder.getResult(0), 7u);
    EXPECT_EQ(holder.getResult(1), 101u);
}

// A completion nobody waited for is dropped by the next read, so it cannot pass for the new one's.
TEST_P(QueryGroupThreadModesTest, ALeftoverCountIsDroppedByTheNextRead) {
    QueryGroupResultsHolder holder = rc().createQueryGroupResultsHolder(1);
    rc().getQueryGroupResults(holder, queries[0].get());
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_FALSE(holder.isReadPending());
    // The read completed; its count waits in the semaphore.
    rc().getQueryGroupResults(holder, queries[1].get());
    EXPECT_FALSE(holder.getAreResultsAvailable());
    holder.waitForResults();
    EXPECT_EQ(holder.getResult(0), 101u);
}

// The holder's destruction waits for its pending read before the storage goes to deletion; the
// next present deletes the storage after the read has run (AddressSanitizer sees any write into
// freed memory).
TEST_P(QueryGroupThreadModesTest, DestroyingAHolderWithAPendingReadIsSafe) {
    {
        QueryGroupResultsHolder holder = rc().createQueryGroupResultsHolder(3);
        const std::vector<ari::Query*> pointers = queryPointers();
        rc().getQueryGroupResults(holder, ZQ::BufferPtr<ari::Query* const>(pointers.data(), pointers.size()));
        EXPECT_TRUE(holder.isReadPending());
    }
    EXPECT_EQ(script.polls(), 9);
    EXPECT_FALSE(RenderContextTestAccess::internalListHoldsCommands(rc()));
    ASSERT_EQ(rc().beginScene(), ari::OpStatus::OK);
    ASSERT_EQ(rc().endScene(), ari::OpStatus::OK);
    ASSERT_EQ(rc().present(), ari::OpStatus::OK);
    rc().nextFrame();
    rc().waitForGPUSubmissionThreadToCompleteJobs();
    EXPECT_EQ(script.polls(), 9);
}

// A lost device ends the wait for a query that never becomes ready: status 1, value 0.
TEST_P(QueryGroupThreadModesTest, ALostDeviceEndsTheWait) {
    QueryGroupResultsHolder holder = rc().createQueryGroupResultsHolder(2);
    spy.script.queriesNeverReady = true;
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    script.give(queries[0].get(), 5, 0);
    rc().getQueryGroupResults(holder, queries[0].get());
    holder.waitForResults();
    EXPECT_EQ(holder.getStatus(0), 1u);
    EXPECT_EQ(holder.getResult(0), 0u);
    spy.script.queriesNeverReady = false;
    spy.script.deviceStatus = ari::OpStatus::OK;
}

// A query that never completes on a usable device ends the read after the render context's bound,
// with the status of a failed read (1, value 0) and one ERROR, so the submission thread (and
// present, release and shut-down behind it) goes on.
TEST_P(QueryGroupThreadModesTest, AQueryThatNeverCompletesEndsTheReadAfterTheBound) {
    RenderContextTestAccess::setQueryWaitBound(rc(), std::chrono::milliseconds(20));
    QueryGroupResultsHolder holder = rc().createQueryGroupResultsHolder(1);
    spy.script.queriesNeverReady = true;
    LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
    rc().getQueryGroupResults(holder, queries[0].get());
    holder.waitForResults();
    EXPECT_EQ(holder.getStatus(0), 1u);
    EXPECT_EQ(holder.getResult(0), 0u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: getQueryGroupResults: query 1 of 1 has no result after "
                                                    "20 ms; the read gives up, and no query is waited for again "
                                                    "until the device is reset\n"});
    spy.script.queriesNeverReady = false;
}

// Queries that never complete, with the query-wait bound at 50 ms and the platform's tick count
// advancing one millisecond per poll: the first wait that passes the bound, a read of 40 queries
// or a frame's throttle, waits for the bound once in all (not once per query); after it neither
// reads nor frames wait on the device's queries (one poll per query) until the device is reset.
TEST_P(QueryGroupThreadModesTest, TheQueryWaitBoundIsPerCallAndAGiveUpHoldsUntilAReset) {
    RenderContextTestAccess::setQueryWaitBound(rc(), std::chrono::milliseconds(50));
    std::vector<Tavi::ResourcePtr<ari::Query>> forty;
    std::vector<ari::Query*> pointers;
    for (int index = 0; index < 40; ++index) {
        forty.push_back(rc().createQuery(1, "occlusion").take());
        pointers.push_back(forty.back().get());
    }
    std::atomic<uint32_t> ticks{1000};
    platform::system::setTickCountForTesting(ticks.load());
    spy.script.queriesNeverReady = true;
    spy.script.queryAnswer = [&ticks](const ari::Query*, ari::device::QueryResult&) {
        platform::system::setTickCountForTesting(++ticks);
    };
    // The polls and the ERROR lines of a read of the forty queries, and of one frame.
    const auto read = [&] {
        spy.record.queryResultCalls = 0;
        LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        QueryGroupResultsHolder holder = rc().createQueryGroupResultsHolder(40);
        rc().getQueryGroupResults(holder, ZQ::BufferPtr<ari::Query* const>(pointers.data(), pointers.size()));
        holder.waitForResults();
        for (int32_t index = 0; index < 40; ++index) {
            EXPECT_EQ(holder.getStatus(index), 1u);
        }
        return std::make_pair(spy.record.queryResultCalls.load(), log.lines().size());
    };
    const auto frame = [&] {
        spy.record.queryResultCalls = 0;
        LogCapture log(ZQ::LogLevel::ERROR, "%l: %v");
        EXPECT_EQ(rc().present(), ari::OpStatus::OK);
        rc().nextFrame();
        rc().waitForGPUSubmissionThreadToCompleteJobs();
        return std::make_pair(spy.record.queryResultCalls.load(), log.lines().size());
    };
    using Polls = std::pair<int, size_t>;
    const Polls readGivesUp{50 + 39, 1};
    const Polls frameGivesUp{50, 1};
    const Polls readWithoutWaiting{40, 0};
    const Polls frameWithoutWaiting{1, 0};
    struct FirstWait {
        const char* name;
        std::function<Polls()> wait;
        Polls expected;
    };
    for (const FirstWait& first : {FirstWait{"a read", read, readGivesUp}, FirstWait{"a frame", frame, frameGivesUp}}) {
        SCOPED_TRACE(first.name);
        EXPECT_EQ(first.wait(), first.expected);
        EXPECT_EQ(read(), readWithoutWaiting);
        EXPECT_EQ(frame(), frameWithoutWaiting);
        EXPECT_EQ(read(), readWithoutWaiting);
        EXPECT_TRUE(renderer.windowController().resetDevice(static_cast<ZQ::Windowing::ModeChangeFlags>(0)));
    }
    spy.script.queryAnswer = nullptr;
    spy.script.queriesNeverReady = false;
    platform::system::setTickCountForTesting(std::nullopt);
}

// A read recorded after the last present is still in the internal list when the device, or the
// unmanaged objects alone, are released: the release runs it before it releases what the list
// refers to.
TEST_P(QueryGroupThreadModesTest, ReleasingTheDeviceRunsAReadRecordedAfterTheLastPresent) {
    // The render context's own unmanaged objects first (the queries stay), made again at once.
    const struct {
        const char* name;
        std::function<void()> release;
    } releases[] = {
        {"the unmanaged objects",
         [this] {
             EXPECT_TRUE(rc().releaseUnmanaged(false));
             EXPECT_TRUE(rc().createUnmanaged(false));
         }},
        {"the device", [this] { renderer.releaseDevice(); }},
    };
    for (const auto& release : releases) {
        SCOPED_TRACE(release.name);
        ASSERT_EQ(rc().beginScene(), ari::OpStatus::OK);
        ASSERT_EQ(rc().endScene(), ari::OpStatus::OK);
        ASSERT_EQ(rc().present(), ari::OpStatus::OK);
        rc().nextFrame();
        QueryGroupResultsHolder holder = rc().createQueryGroupResultsHolder(1);
        script.give(queries[0].get(), 9, 0);
        rc().getQueryGroupResults(holder, queries[0].get());
        EXPECT_TRUE(RenderContextTestAccess::internalListHoldsCommands(rc()));
        release.release();
        EXPECT_FALSE(holder.isReadPending()) << "the read ran before the release";
        holder.waitForResults();
        EXPECT_EQ(holder.getResult(0), 9u);
    }
}

MESHFOLD_HEADLESS_RENDERER_SUITE(QueryGroupThreadModesTest);

// The renderer over the spy device without a submission thread (the death tests fork).
class TaviQueryGroupTest : public ::testing::Test {
protected:
    Tavi::RenderContext& rc() { return renderer.rc(); }
    std::vector<std::string> events(std::string_view prefix) { return spy.record.eventsStartingWith(prefix); }

    SpyDeviceFactory spy;
    HeadlessRenderer renderer;
};

TEST_F(TaviQueryGroupTest, HoldersAreNumberedAndMoved) {
    QueryGroupResultsHolder first = rc().createQueryGroupResultsHolder(4);
    EXPECT_EQ(first.getId(), 1u);
    const Tavi::QueryGroupResultsStorage& storage = *first.getStorage();
    EXPECT_EQ(storage.queriesForPendingRead_, std::vector<ari::Query*>(4, nullptr));
    EXPECT_EQ(storage.results_, std::vector<uint64_t>(4, 0));
    EXPECT_EQ(storage.statuses_, std::vector<uint32_t>(4, 0));
    EXPECT_FALSE(first.isReadPending());
    QueryGroupResultsHolder second = rc().createQueryGroupResultsHolder(1);
    EXPECT_EQ(second.getId(), 2u);

    QueryGroupResultsHolder moved(std::move(first));
    EXPECT_EQ(moved.getId(), 1u);
    EXPECT_EQ(first.getStorage(), nullptr); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(first.getId(), 0u);           // NOLINT(bugprone-use-after-move)
    moved.swap(second);
    EXPECT_EQ(moved.getId(), 2u);
    EXPECT_EQ(second.getId(), 1u);
    // Assignment hands the holder's own storage back first.
    second = std::move(moved);
    EXPECT_EQ(second.getId(), 2u);
    EXPECT_EQ(moved.getStorage(), nullptr); // NOLINT(bugprone-use-after-move)
}

// Device creation made the internal objects; making them again makes and records nothing; after
// the release they come back at their first sizes.
TEST_F(TaviQueryGroupTest, InternalObjects) {
    EXPECT_EQ(rc().getDynamicVertexBuffer()->getFrameSize(), 131072u);
    EXPECT_EQ(rc().getDynamicIndexBuffer()->getFrameSize(), 1024u);
    EXPECT_EQ(rc().getDynamicIndexBuffer()->buffer().getFormat(), ari::IndexFormat::INDEX_16);
    EXPECT_EQ(rc().instancingBufferSize(), 128u);
    for (size_t slot = 0; slot < 3; ++slot) {
        ari::Query* query = RenderContextTestAccess::frameDoneQuery(rc(), slot);
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query->getType(), 3u);
    }
    spy.record.clearEvents();
    (void)rc().createInternalUnmanaged();
    EXPECT_TRUE(spy.record.recordedEvents().empty());
    EXPECT_FALSE(RenderContextTestAccess::internalListHoldsCommands(rc()));

    // Grown rings keep their sizes while they hold one.
    Tavi::RenderContextTestAccess::setFrameCounter(rc(), 1);
    rc().getDynamicIndexBuffer()->getUpdateContext(2000);
    (void)rc().createInternalUnmanaged();
    EXPECT_EQ(rc().getDynamicIndexBuffer()->getFrameSize(), 2048u);

    rc().releaseInternalUnmanaged();
    EXPECT_EQ(rc().getDynamicVertexBuffer()->getFrameSize(), 0u);
    EXPECT_EQ(rc().getDynamicIndexBuffer()->getFrameSize(), 0u);
    EXPECT_EQ(rc().instancingBufferSize(), 0u);
    EXPECT_EQ(RenderContextTestAccess::frameDoneQuery(rc(), 0), nullptr);
    spy.record.clearEvents();
    (void)rc().createInternalUnmanaged();
    EXPECT_EQ(rc().getDynamicIndexBuffer()->getFrameSize(), 1024u);
    EXPECT_EQ(events("create "), (std::vector<std::string>{"create Buffer", "create Buffer", "create Buffer with data",
                                                           "create Query", "create Query", "create Query"}));
    // The three query ends went out in one submission.
    EXPECT_EQ(events("submit "), std::vector<std::string>{"submit "});
}

// A lost device makes no frame-done query, and nothing is ended for the empty slots.
TEST_F(TaviQueryGroupTest, FrameDoneQueriesOfALostDevice) {
    RenderContextTestAccess::releaseFrameDoneQueries(rc());
    spy.record.clearEvents();
    spy.script.createStatus = ari::OpStatus::FAIL;
    spy.script.deviceStatus = ari::OpStatus::FAIL;
    (void)rc().createInternalUnmanaged();
    EXPECT_EQ(RenderContextTestAccess::frameDoneQuery(rc(), 0), nullptr);
    EXPECT_EQ(events("create "), (std::vector<std::string>{"create Query", "create Query", "create Query"}));
    EXPECT_TRUE(events("submit ").empty());
    EXPECT_FALSE(RenderContextTestAccess::internalListHoldsCommands(rc()));
    spy.script.createStatus = ari::OpStatus::OK;
    spy.script.deviceStatus = ari::OpStatus::OK;
}

using TaviQueryGroupDeathTest = TaviQueryGroupTest;

TEST_F(TaviQueryGroupDeathTest, Refusals) {
    EXPECT_FATAL_ASSERTION(rc().createQueryGroupResultsHolder(0), "0 < maxResultsToStore");
    auto query = rc().createQuery(1, "q").take();
    std::vector<ari::Query*> five(5, query.get());
    QueryGroupResultsHolder holder = rc().createQueryGroupResultsHolder(4);
    EXPECT_FATAL_ASSERTION(rc().getQueryGroupResults(holder, ZQ::BufferPtr<ari::Query* const>(five.data(), 5)),
                           "outputHolder.getSize() >= static_cast< int32_t >( queries.size() )");
    EXPECT_FATAL_ASSERTION(rc().getQueryGroupResults(holder, ZQ::BufferPtr<ari::Query* const>()), "queries");
    EXPECT_FATAL_ASSERTION(holder.getResult(0), "haveWaitedSinceLastSubmit_");
    rc().getQueryGroupResults(holder, ZQ::BufferPtr<ari::Query* const>(five.data(), 3));
    EXPECT_FATAL_ASSERTION(rc().getQueryGroupResults(holder, query.get()), "!outputHolder.isReadPending()");
    EXPECT_FATAL_ASSERTION(holder.aboutToSubmitNewRead(), "!storage_->isReadbackPending_");
    holder.waitForResults();
    EXPECT_FATAL_ASSERTION(holder.getResult(4), "index < getSize()");
    EXPECT_FATAL_ASSERTION(holder.getStatus(-1), "0 <= index");
    const uint64_t* none = nullptr;
    EXPECT_FATAL_ASSERTION(
        rc().executeThirdPartyRenderCallback(Tavi::BlockUntilGPUThreadDone::NO, &doNothing, none, false, "typed"),
        "buffer_ || (bufferNumElements_ == 0)");
}

// The typed render callback hands its 8 bytes over as they are.
TEST_F(TaviQueryGroupTest, TypedRenderCallback) {
    static std::atomic<uint64_t> seen{0};
    const uint64_t value = 0x0123456789ABCDEFull;
    rc().executeThirdPartyRenderCallback(
        Tavi::BlockUntilGPUThreadDone::YES,
        [](ari::device::Interface&, const ari::CommandCallbackData& data) {
            seen = data.get<uint64_t>();
            return ari::CommandRenderCallbackStateFlags::NONE;
        },
        &value, false, "typed");
    EXPECT_EQ(seen.load(), value);
}

} // namespace
