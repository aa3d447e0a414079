/*
 * Records what happens to resources while their loads are still running, so that a load can learn
 * afterwards what it missed. begin files an entry under a fresh id and hands out a Ticket, whose
 * destructor removes the entry through end. In between, note marks the entries a walk concerns,
 * and takeMissed turns the marks into a release or a reload.
 */
#include "tavi/resources/first_loads.hpp"

#include <utility>

namespace Tavi {

FirstLoads::Ticket::~Ticket() {
    if (loads_ != nullptr)
        loads_->end(id_);
}

FirstLoads::Ticket FirstLoads::begin(std::string key) {
    std::lock_guard lock(lock_);
    const uint64_t id = nextId_++;
    pending_.emplace(id, Pending{std::move(key)});
    return Ticket(*this, id);
}

void FirstLoads::end(uint64_t id) {
    std::lock_guard lock(lock_);
    pending_.erase(id);
}

void FirstLoads::note(Walk kind, std::string_view key) {
    for (auto& [id, pending] : pending_) {
        if (kind == Walk::FILE && pending.key != key)
            continue;
        pending.changed = true;
        switch (kind) {
        case Walk::DEVICE_GONE:
            pending.lastDevice = DeviceWalk::GONE;
            pending.releaseApplied = false;
            break;
        case Walk::DEVICE_BACK:
            pending.lastDevice = DeviceWalk::BACK;
            pending.releaseApplied = false;
            break;
        case Walk::QUALITY:
        case Walk::ALL_FILES:
        case Walk::FILE:
            break;
        }
    }
}

// Reading consumes the marks. After DEVICE_GONE the first call asks for a release and later calls
// ask for nothing, even if a FILE walk came between, until another device walk resets
// releaseApplied.
FirstLoads::Missed FirstLoads::takeMissed(Ticket& ticket) {
    Pending& pending = pending_.at(ticket.id_);
    Missed missed;
    switch (pending.lastDevice) {
    case DeviceWalk::GONE:
        // Joins released: whatever the load made belongs to a device whose objects are gone; the
        // creation walk that makes them again finds it in the registry.
        missed.release = !pending.releaseApplied;
        pending.releaseApplied = true;
        break;
    case DeviceWalk::NONE:
    case DeviceWalk::BACK:
        missed.reload = pending.changed;
        break;
    }
    pending.changed = false;
    return missed;
}

} // namespace Tavi
