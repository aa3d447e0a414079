// The mount table of a FileSystemsManager and the one way it is changed. Private to the file
// systems' sources.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cstdrq/handle_array.hpp"
#include "resmgr/file_systems_manager.hpp"

// What every handle of one manager carries: a counted link that outlives the manager, so a handle
// kept past its manager's end still tells whose it was and reaches nothing. A use takes a counted
// reference on the manager only while the manager's count is not zero, under the link's lock; the
// manager's destructor clears the link under the same lock, so no use meets a manager on its way out.
class MountLink {
public:
    explicit MountLink(FileSystemsManager& manager) : manager_(&manager) {}
    MountLink(const MountLink&) = delete;
    MountLink& operator=(const MountLink&) = delete;

    // What a handle is to the manager of this link.
    enum class Whose : uint8_t { ThisManager, Nobody, AnotherManager, AnEndedManager };
    Whose whose(const MountId& id) const {
        if (id.link_.get() == this)
            return Whose::ThisManager;
        if (!id.link_)
            return Whose::Nobody;
        return id.link_->ended() ? Whose::AnEndedManager : Whose::AnotherManager;
    }

    // The manager of the handle, held for as long as the caller keeps it; null for the empty
    // handle and once the manager has ended (or is ending).
    static SmartPointer<FileSystemsManager> reach(const MountId& id) {
        if (!id.link_)
            return nullptr;
        const std::lock_guard lock(id.link_->mutex_);
        FileSystemsManager* const manager = id.link_->manager_;
        return manager != nullptr && manager->incRefIfNotZero() ? SmartPointer<FileSystemsManager>(manager, true)
                                                                : nullptr;
    }

    // The manager's destructor, first: every later reach finds nothing.
    void end() {
        const std::lock_guard lock(mutex_);
        manager_ = nullptr;
    }

    // A handle of this link's mount `number`.
    static MountId handle(std::shared_ptr<MountLink> link, int32_t number) { return MountId(std::move(link), number); }
    // The number of a handle of this link; 0 (no mount's) for any other handle.
    int32_t numberOf(const MountId& id) const { return id.link_.get() == this ? id.number_ : 0; }

    // The manager's next mount number (the first 1); -1 once it has handed out every number below
    // the largest, which is left as one no mount ever has.
    int32_t nextNumber() {
        int32_t last = lastNumber_.load(std::memory_order_relaxed);
        do {
            if (last >= std::numeric_limits<int32_t>::max() - 1)
                return -1;
        } while (!lastNumber_.compare_exchange_weak(last, last + 1, std::memory_order_relaxed));
        return last + 1;
    }

private:
    bool ended() const {
        const std::lock_guard lock(mutex_);
        return manager_ == nullptr;
    }

    mutable std::mutex mutex_;
    // Guarded by mutex_; null once the manager has ended.
    FileSystemsManager* manager_;
    std::atomic<int32_t> lastNumber_{0};
};

// The mounted file systems of a table, in mount order, and the one way from a handle to a file
// system. Each mount takes the next number of its manager's link, so the manager hands no number
// out twice: not once its mount has gone, nor once a configuration released every mount. Only a
// handle of this manager is looked for, so one kept past its mount, or of another manager, finds
// nothing, never a mount it did not name.
class MountSlots {
public:
    explicit MountSlots(std::shared_ptr<MountLink> link) : link_(std::move(link)) {}

    const MountLink& link() const { return *link_; }
    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    bool full() const { return slots_.full(); }
    // The new mount's handle; empty when the manager is full or has handed out every number.
    MountId add(IFileSystemPtr fileSystem) {
        if (slots_.full())
            return {};
        const int32_t number = link_->nextNumber();
        if (number == -1)
            return {};
        const uint16_t slot = slots_.add(std::move(fileSystem));
        numberBySlot_[slot] = number;
        return MountLink::handle(link_, number);
    }
    // Unmounts the handle's file system (the last one in the order takes its place); false for a
    // handle that names no mount here.
    bool remove(const MountId& id) {
        const uint16_t slot = slotOf(id);
        if (slot == 0)
            return false;
        slots_.remove(slot);
        numberBySlot_[slot] = 0;
        return true;
    }
    // The file system of a handle of a mount here; null for any other handle.
    IFileSystemPtr find(const MountId& id) const {
        const uint16_t slot = slotOf(id);
        return slot == 0 ? IFileSystemPtr() : slots_[slot];
    }
    // The handle of the mount at a position below size().
    MountId idAt(std::size_t position) const { return MountLink::handle(link_, numberBySlot_[slots_.idAt(position)]); }
    const IFileSystemPtr& at(std::size_t position) const { return slots_.at(position); }
    const IFileSystemPtr* begin() const { return slots_.begin(); }
    const IFileSystemPtr* end() const { return slots_.end(); }
    // Unmounts everything; the numbers go on from where the manager's count is.
    void clear() {
        slots_.clear();
        numberBySlot_.fill(0);
    }

private:
    using Slots = HandleArray<IFileSystemPtr, FileSystemsManager::MAX_FILE_SYSTEMS>;
    // The slot holding the handle's mount, or 0. A handle of another link is no number here.
    uint16_t slotOf(const MountId& id) const {
        const int32_t number = link_->numberOf(id);
        if (number <= 0)
            return 0;
        for (uint16_t slot = 1; slot <= FileSystemsManager::MAX_FILE_SYSTEMS; ++slot)
            if (numberBySlot_[slot] == number)
                return slot;
        return 0;
    }

    std::shared_ptr<MountLink> link_;
    Slots slots_;
    // The number of the mount in each slot of `slots_` (0 for a free slot).
    std::array<int32_t, FileSystemsManager::MAX_FILE_SYSTEMS + 1> numberBySlot_{};
};

struct FileSystemsManager::Table {
    explicit Table(std::shared_ptr<MountLink> link) : filesystems(std::move(link)) {}

    MountSlots filesystems;
    // The union of the mounted file systems' base paths, in mount order, without duplicates.
    std::vector<std::string> knownPaths;
    TextMap links;
    TextMap tags;
    // Empty when there is no default.
    MountId defaultFileSystemId;
    std::string dlcPath;
    bool unsignedFilesystemsAllowed = true;
};

template <typename Edit>
auto FileSystemsManager::change(Edit&& edit) {
    // Declared before the lock: the table replaced goes after the lock is let go.
    std::shared_ptr<const Table> replaced;
    const std::lock_guard lock(tableMutex_);
    auto next = std::make_shared<Table>(*table_);
    if constexpr (std::is_void_v<std::invoke_result_t<Edit&, Table&>>) {
        edit(*next);
        replaced = std::exchange(table_, std::move(next));
    } else {
        auto result = edit(*next);
        replaced = std::exchange(table_, std::move(next));
        return result;
    }
}
