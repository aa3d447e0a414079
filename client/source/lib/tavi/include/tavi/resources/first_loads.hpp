// Tavi::FirstLoads: the one road by which an object a manager loads on first use joins the
// manager's registry. The object joins only whole, with every walk of the manager that ran during
// its load applied to it once:
//
// - a loader announces the load (`begin`, with the object's key: the file its change reports
//   name) before it reads anything, and keeps the Ticket until the object has joined;
// - each walk of the manager that changes objects (the device's objects going and coming back, a
//   quality change, a changed file) goes through `walk`, which notes what it does for the loads in
//   flight that it concerns (a changed file concerns only the loads of that file) and takes the
//   walk's snapshot of the registry in the same locked step;
// - the loader asks `joinOrMissed`: when no walk concerned the load since it last asked, the
//   object joins (the manager's registration runs under the road's lock, so every later walk finds
//   it); otherwise it learns, once, what its still private object missed (to be released, as the
//   device's objects are gone, or loaded again) and applies it before it asks again.
//
// What the device walks did to a load is kept per load, in the order they ran: a load that a
// release walk reached joins released (whatever it made belongs to objects that are gone) unless
// a creation walk reached it after, when it is loaded again. Whether the device makes objects now
// is not this road's to say: that is the render context's one device state, which the loads read
// for themselves (a load begun while the device is released makes nothing, and the creation walk
// finds it in the registry).
//
// Lock order: the road's lock comes before the manager's registry lock; nothing takes the road's
// lock while it holds the registry lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Tavi {

class FirstLoads {
public:
    // What a walk does to the objects it reaches.
    enum class Walk {
        DEVICE_GONE, // the device's objects were released
        DEVICE_BACK, // they were made again
        QUALITY,     // the quality the objects are loaded at changed
        ALL_FILES,   // every object's file is read again
        FILE,        // one file changed (the walk names its key)
    };

    // What a load missed and its loader applies to the private object before it asks again.
    struct Missed {
        bool release = false; // the device's objects are gone
        bool reload = false;  // the object is to be loaded again
        explicit operator bool() const { return release || reload; }
    };

    // One first load in flight; ends when its object has joined or when it goes.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept : loads_(other.loads_), id_(other.id_) { other.loads_ = nullptr; }
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

    private:
        friend class FirstLoads;
        Ticket(FirstLoads& loads, uint64_t id) : loads_(&loads), id_(id) {}
        FirstLoads* loads_;
        uint64_t id_;
    };

    FirstLoads() = default;
    FirstLoads(const FirstLoads&) = delete;
    FirstLoads& operator=(const FirstLoads&) = delete;

    // Announces the first load of the object of `key`.
    Ticket begin(std::string key);

    // Notes a walk (for FILE, of the file of `key`) for the loads in flight it concerns, then runs
    // `snapshot` (which takes the registry's lock and the references the walk works on) in the same
    // locked step.
    template <class Snapshot>
    void walk(Walk kind, std::string_view key, Snapshot&& snapshot) {
        std::lock_guard lock(lock_);
        note(kind, key);
        snapshot();
    }

    // Runs `join` (the manager's registration) under the road's lock and ends the ticket when the
    // load missed nothing; otherwise what it missed, told once.
    template <class Join>
    Missed joinOrMissed(Ticket& ticket, Join&& join) {
        std::lock_guard lock(lock_);
        const Missed missed = takeMissed(ticket);
        if (!missed) {
            join();
            pending_.erase(ticket.id_);
            ticket.loads_ = nullptr;
        }
        return missed;
    }

private:
    // The last device walk that reached a load.
    enum class DeviceWalk : uint8_t { NONE, GONE, BACK };

    struct Pending {
        std::string key;
        bool changed = false;                     // a walk concerned the load since it last asked
        DeviceWalk lastDevice = DeviceWalk::NONE; // the last device walk that reached it
        bool releaseApplied = false;              // the loader released the object since that walk
    };

    void note(Walk kind, std::string_view key);
    Missed takeMissed(Ticket& ticket);
    void end(uint64_t id);

    std::mutex lock_;
    std::unordered_map<uint64_t, Pending> pending_;
    uint64_t nextId_ = 0;
};

} // namespace Tavi
