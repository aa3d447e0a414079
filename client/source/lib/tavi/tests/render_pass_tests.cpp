#include "tavi/effects/render_pass.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {
using Tavi::RenderPass;

// The registry is process-wide: this test reads it as start-up left it (ctest runs every test
// in a process of its own), so it asks for the new names in the order the ids are expected.
TEST(TechniqueIds, PassesHoldTheFirstIdsAndNewNamesFollow) {
    const struct {
        const char* name;
        Tavi::TechniqueId id;
    } requests[] = {
        {"Color", 0},    {"Reflection", 1}, {"Shadows", 2},
        {"ZPrepass", 3}, {"Shadows", 2},                 // a known name keeps its id and takes no new one
        {"Glow", 4},     {"Outline", 5},    {"glow", 6}, // letter case makes another name
        {"", 7},                                         // the empty name is an ordinary key
        {"Glow", 4},     {"", 7},
    };
    for (const auto& request : requests) {
        EXPECT_EQ(Tavi::getTechniqueId(request.name), request.id) << '"' << request.name << '"';
    }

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
