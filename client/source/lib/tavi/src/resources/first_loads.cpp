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
    if (kind == Walk::DEVICE_GONE || kind == Walk::DEVICE_BACK)
        present_.store(kind == Walk::DEVICE_BACK, std::memory_order_release);
    for (auto& [id, pending] : pending_) {
        if (kind == Walk::FILE && pending.key != key)
            continue;
        pending.changed = true;
        if (kind == Walk::DEVICE_GONE || kind == Walk::DEVICE_BACK)
            pending.releaseApplied = false;
    }
}

FirstLoads::Missed FirstLoads::takeMissed(Ticket& ticket) {
    Pending& pending = pending_.at(ticket.id_);
    Missed missed;
    if (!devicePresent()) {
        // Joins released: whatever the load made belongs to a device whose objects are gone.
        missed.release = !pending.releaseApplied;
        pending.releaseApplied = true;
    } else {
        missed.reload = pending.changed;
    }
    pending.changed = false;
    return missed;
}

} // namespace Tavi
