// Synchronous notifications: an Event<Sender, Args> is a public member that calls its delegates,
// in the order they were added, with the sender and the argument record. A delegate is a context
// pointer and a function taking the context, the sender and the record. Adding or removing a
// delegate while the same event is being raised is a broken invariant of the caller (fatal).
#pragma once

#include <algorithm>
#include <vector>

#include "cstdrq/rq_assert.hpp"

namespace ZQ {

template <typename Sender, typename Args>
class EventDelegateList {
public:
    using Function = void (*)(void* context, Sender& sender, const Args& args);

    struct Delegate {
        void* context = nullptr;
        Function function = nullptr;

        friend bool operator==(const Delegate&, const Delegate&) = default;

        // A delegate that calls `Method` (void (Class::*)(Sender&, const Args&)) on `object`.
        template <auto Method, typename Class>
        static Delegate make(Class* object) {
            return Delegate{object, [](void* context, Sender& sender, const Args& args) {
                                (static_cast<Class*>(context)->*Method)(sender, args);
                            }};
        }
    };

    // Appends the delegate; the same delegate may be added twice and is then called twice.
    void add(const Delegate& delegate) {
        RQ_ASSERT(!isIterating_);
        delegates_.push_back(delegate);
    }

    // Removes every delegate equal to (context, function), keeping the order of the others.
    void remove(void* context, Function function) {
        RQ_ASSERT(!isIterating_);
        std::erase(delegates_, Delegate{context, function});
    }
    void remove(const Delegate& delegate) { remove(delegate.context, delegate.function); }

    bool empty() const { return delegates_.empty(); }
    std::size_t size() const { return delegates_.size(); }

protected:
    void raiseToAll(Sender& sender, const Args& args) {
        if (delegates_.empty())
            return;
        const Args copy = args;
        const bool outer = isIterating_;
        isIterating_ = true;
        for (const auto& delegate : delegates_)
            delegate.function(delegate.context, sender, copy);
        isIterating_ = outer;
    }

    std::vector<Delegate> delegates_;
    bool isIterating_ = false;
};

template <typename Sender, typename Args>
class Event : public EventDelegateList<Sender, Args> {
public:
    // Calls every delegate in order with a copy of the record.
    void raise(Sender& sender, const Args& args) { this->raiseToAll(sender, args); }
};

// An event that only its owner raises: the notice an object sends from its own destructor that it
// goes away. Anyone may subscribe; nobody else can announce the owner's going while it lives on.
template <typename Owner, typename Sender, typename Args>
class OwnerEvent : public EventDelegateList<Sender, Args> {
    friend Owner;
    void raise(Sender& sender, const Args& args) { this->raiseToAll(sender, args); }
};

} // namespace ZQ
