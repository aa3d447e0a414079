// The first-load road's account of the device walks: what they did to a load is kept per load, in
// the order they ran, and told to its loader once; whether the device makes objects now is the
// render context's to say, not the road's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tavi/resources/first_loads.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace first_loads_tests {

namespace {

using Tavi::FirstLoads;
using Walk = FirstLoads::Walk;

// What a loader learns when it asks to join: a release, a reload or nothing (it joins).
enum class Told { RELEASE, RELOAD, JOINED };

const char* nameOf(Told told) {
    switch (told) {
    case Told::RELEASE:
        return "release";
    case Told::RELOAD:
        return "reload";
    case Told::JOINED:
        return "joined";
    }
    return "";
}

// Asks until the load joins, applying what it missed; what it was told, in order.
std::vector<std::string> askUntilJoined(FirstLoads& loads, FirstLoads::Ticket& ticket) {
    std::vector<std::string> told;
    for (int asked = 0; asked < 4; ++asked) {
        const FirstLoads::Missed missed = loads.joinOrMissed(ticket, [] {});
        if (!missed) {
            told.emplace_back(nameOf(Told::JOINED));
            return told;
        }
        told.emplace_back(nameOf(missed.release ? Told::RELEASE : Told::RELOAD));
    }
    return told;
}

void walk(FirstLoads& loads, Walk kind) {
    loads.walk(kind, {}, [] {});
}

TEST(TaviFirstLoads, WhatTheDeviceWalksDidIsKeptPerLoadInTheOrderTheyRan) {
    const struct {
        const char* name;
        std::vector<Walk> before; // walks that ran before the load began
        std::vector<Walk> during; // walks that ran while it was in flight
        std::vector<std::string> told;
    } cases[] = {
        {"no walk", {}, {}, {"joined"}},
        {"a release walk", {}, {Walk::DEVICE_GONE}, {"release", "joined"}},
        {"a release, then the creation walk", {}, {Walk::DEVICE_GONE, Walk::DEVICE_BACK}, {"reload", "joined"}},
        {"the creation walk, then a release", {}, {Walk::DEVICE_BACK, Walk::DEVICE_GONE}, {"release", "joined"}},
        {"a quality change after a release", {}, {Walk::DEVICE_GONE, Walk::QUALITY}, {"release", "joined"}},
        // A load that began after the release walk made what the render context's state let it
        // make (nothing, while released): it joins as it is, and the creation walk finds it.
        {"begun after a release walk", {Walk::DEVICE_GONE}, {}, {"joined"}},
        {"begun after a release walk, the creation walk during it",
         {Walk::DEVICE_GONE},
         {Walk::DEVICE_BACK},
         {"reload", "joined"}},
        {"begun after the creation walk", {Walk::DEVICE_GONE, Walk::DEVICE_BACK}, {}, {"joined"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirstLoads loads;
        for (const Walk kind : c.before) {
            walk(loads, kind);
        }
        FirstLoads::Ticket ticket = loads.begin("textures/a.dds");
        for (const Walk kind : c.during) {
            walk(loads, kind);
        }
        EXPECT_EQ(askUntilJoined(loads, ticket), c.told);
    }
}

// Two loads in flight, one begun before a release walk and one after it: each is told what the
// walks did to it, not what they did to the other.
TEST(TaviFirstLoads, EachLoadHearsOnlyTheWalksThatReachedIt) {
    FirstLoads loads;
    FirstLoads::Ticket early = loads.begin("effects/early.fx");
    walk(loads, Walk::DEVICE_GONE);
    FirstLoads::Ticket late = loads.begin("effects/late.fx");
    EXPECT_EQ(askUntilJoined(loads, late), (std::vector<std::string>{"joined"}));
    EXPECT_EQ(askUntilJoined(loads, early), (std::vector<std::string>{"release", "joined"}));
    // A second release reaches a load that applied the first one: it is told again.
    FirstLoads::Ticket again = loads.begin("effects/again.fx");
    walk(loads, Walk::DEVICE_GONE);
    EXPECT_EQ(loads.joinOrMissed(again, [] {}).release, true);
    walk(loads, Walk::DEVICE_GONE);
    EXPECT_EQ(askUntilJoined(loads, again), (std::vector<std::string>{"release", "joined"}));
}

} // namespace

} // namespace first_loads_tests
