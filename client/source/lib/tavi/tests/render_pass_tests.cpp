#include "tavi/effects/render_pass.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
using Tavi::RenderPass;

// The registry is process-wide and other tests of this program may have asked for names before
// this one, so the new names here are this test's own and their ids are taken relative to the
// first of them.
TEST(TechniqueIds, PassesHoldTheFirstIdsAndNewNamesFollow) {
    const char* const passNames[] = {"Color", "Reflection", "Shadows", "ZPrepass"};
    for (Tavi::TechniqueId id = 0; id < Tavi::kRenderPassCount; ++id) {
        EXPECT_EQ(Tavi::getTechniqueId(passNames[id]), id) << passNames[id];
    }

    const Tavi::TechniqueId first = Tavi::getTechniqueId("TechniqueIds.Glow");
    EXPECT_GE(first, Tavi::kRenderPassCount);
    const struct {
        const char* name;
        Tavi::TechniqueId id;
    } requests[] = {
        {"Shadows", 2}, // a known name keeps its id
        {"TechniqueIds.Outline", first + 1},
        {"TechniqueIds.glow", first + 2}, // letter case makes another name
        {"TechniqueIds.Glow", first},
        {"ZPrepass", 3},
        {"TechniqueIds.Outline", first + 1},
        {"TechniqueIds.Bloom", first + 3}, // repeats took no new id
    };
    for (const auto& request : requests) {
        EXPECT_EQ(Tavi::getTechniqueId(request.name), request.id) << '"' << request.name << '"';
    }
    // The empty name is an ordinary key (perhaps asked for by an earlier test): not a pass's id,
    // and the same on each request.
    const Tavi::TechniqueId empty = Tavi::getTechniqueId("");
    EXPECT_GE(empty, Tavi::kRenderPassCount);
    EXPECT_LE(empty, first + 4);
    EXPECT_EQ(Tavi::getTechniqueId(""), empty);

    const RenderPass passes[] = {RenderPass::Color, RenderPass::Reflection, RenderPass::Shadows, RenderPass::ZPrepass};
    for (std::uint32_t index = 0; index < Tavi::kRenderPassCount; ++index) {
        EXPECT_EQ(Tavi::techniqueIdFromPass(passes[index]), index);
        EXPECT_EQ(Tavi::passFromTechniqueId(index), passes[index]);
    }
    // Ids of no pass fall back to Color.
    EXPECT_EQ(Tavi::passFromTechniqueId(4), RenderPass::Color);
    EXPECT_EQ(Tavi::passFromTechniqueId(0xFFFFFFFFu), RenderPass::Color);
}

TEST(TechniqueIds, ThreadsAskingForOneNewNameShareItsId) {
    constexpr int kThreads = 8;
    std::vector<Tavi::TechniqueId> shared(kThreads), own(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            shared[t] = Tavi::getTechniqueId("ThreadedTechnique");
            own[t] = Tavi::getTechniqueId(("Technique" + std::to_string(t)).c_str());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(shared[t], shared[0]);
        EXPECT_GE(shared[t], Tavi::kRenderPassCount);
    }
    // Different new names never share an id, and the ids stay dense.
    std::set<Tavi::TechniqueId> ids(own.begin(), own.end());
    ids.insert(shared[0]);
    EXPECT_EQ(ids.size(), std::size_t{kThreads + 1});
    EXPECT_EQ(*ids.rbegin() - *ids.begin(), std::uint32_t{kThreads});
}
} // namespace
