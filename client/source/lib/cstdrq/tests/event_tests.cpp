/*
 * Checks that an event calls its delegates in the order they were added and that its set of
 * delegates stays fixed while it is being raised. Listener turns each call into a text such as
 * "a:7:2" in a vector owned by the test, so order, sender and argument are compared at once. A
 * delegate holds the address of its listener, so listeners are declared in the same scope as the
 * events that use them. Misuse is run in a death test, where the process is expected to end with
 * code 255.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cstdrq/event.hpp"
#include "cstdrq_test_support.hpp"

using cstdrq_test::literalPattern;
using cstdrq_test::logToStandardError;

namespace {
struct Sender {
    int id = 0;
};

struct Args {
    int value = 0;
};

using TestEvent = ZQ::Event<Sender, Args>;

// Records every call as "<name>:<sender id>:<value>".
struct Listener {
    std::string name;
    std::vector<std::string>* calls;

    void handle(Sender& sender, const Args& args) {
        calls->push_back(name + ":" + std::to_string(sender.id) + ":" + std::to_string(args.value));
    }
};

TEST(Event, DelegatesAreCalledInOrderAndRemovedTogether) {
    std::vector<std::string> calls;
    Listener a{"a", &calls};
    Listener b{"b", &calls};
    TestEvent event;
    Sender sender{7};
    event.raise(sender, Args{1}); // nothing subscribed: nothing happens
    EXPECT_TRUE(calls.empty());

    const auto delegateA = TestEvent::Delegate::make<&Listener::handle>(&a);
    const auto delegateB = TestEvent::Delegate::make<&Listener::handle>(&b);
    event.add(delegateA);
    event.add(delegateB);
    event.add(delegateA); // a duplicate is called twice
    event.raise(sender, Args{2});
    EXPECT_EQ(calls, (std::vector<std::string>{"a:7:2", "b:7:2", "a:7:2"}));

    calls.clear();
    // Removal goes by the pair of context and function and takes out both entries of `a` at once,
    // so the size falls from 3 to 1 and `b` keeps its place.
    event.remove(delegateA.context, delegateA.function);
    EXPECT_EQ(event.size(), 1u);
    event.raise(sender, Args{3});
    EXPECT_EQ(calls, (std::vector<std::string>{"b:7:3"}));
    event.remove(delegateA); // nothing left to remove
    event.remove(delegateB);
    EXPECT_TRUE(event.empty());
}

TEST(Event, AHandlerMayRaiseAnotherEvent) {
    std::vector<std::string> calls;
    Listener inner{"inner", &calls};
    TestEvent first;
    TestEvent second;
    second.add(TestEvent::Delegate::make<&Listener::handle>(&inner));
    struct Relay {
        // Raising `first` with 10 runs the relay, which raises `second` with 10 + 1 before the
        // outer raise has returned; hence "inner:1:11". The assertion on iterating is thus kept
        // per event, not shared between them.
        TestEvent* next;
        void handle(Sender& sender, const Args& args) { next->raise(sender, Args{args.value + 1}); }
    } relay{&second};
    first.add(TestEvent::Delegate::make<&Relay::handle>(&relay));
    Sender sender{1};
    first.raise(sender, Args{10});
    EXPECT_EQ(calls, (std::vector<std::string>{"inner:1:11"}));
    // Both can be changed again once raising is over.
    first.remove(TestEvent::Delegate::make<&Relay::handle>(&relay));
    EXPECT_TRUE(first.empty());
}

TEST(EventDeathTest, ChangingTheDelegatesWhileRaisingIsFatal) {
    struct Adder {
        TestEvent* event;
        void handle(Sender&, const Args& args) {
            if (args.value == 0)
                event->add(TestEvent::Delegate{});
            else
                event->remove(TestEvent::Delegate{});
        }
    };
    // The value picks the forbidden change: 0 makes the handler add, 1 makes it remove. An empty
    // delegate is enough, as both must stop before the list is touched.
    for (int value : {0, 1}) {
        EXPECT_EXIT(
            {
                logToStandardError();
                TestEvent event;
                Adder adder{&event};
                event.add(TestEvent::Delegate::make<&Adder::handle>(&adder));
                Sender sender;
                event.raise(sender, Args{value});
            },
            testing::ExitedWithCode(255), literalPattern("ASSERTION FAILED: !isIterating_\n"));
    }
}
} // namespace
