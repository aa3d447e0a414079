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

// The mounted file systems of a table, in mount order, and the one way from a mount id to a file
// system. Each mount takes the next id of one count shared by every manager of the process, so no
// id is handed out twice: not by this manager once its mount has gone or a configuration released
// every mount, nor by another manager, nor by one made after this one ended. An id kept past its
// mount, or taken to another manager, finds nothing, never a mount it did not name.
class MountSlots {
public:
    std::size_t size() const { return slots_.size(); }
    bool empty() const { return slots_.empty(); }
    bool full() const { return slots_.full(); }
    // The new mount's id; -1 when the manager is full or the process has handed out every id.
    int32_t add(IFileSystemPtr fileSystem) {
        if (slots_.full())
            return -1;
        const int32_t id = nextId();
        if (id == -1)
            return -1;
        const uint16_t slot = slots_.add(std::move(fileSystem));
        idBySlot_[slot] = id;
        return id;
    }
    // Unmounts the id's file system (the last one in the order takes its place); false for an id
    // that is not mounted.
    bool remove(int32_t id) {
        const uint16_t slot = slotOf(id);
        if (slot == 0)
            return false;
        slots_.remove(slot);
        idBySlot_[slot] = 0;
        return true;
    }
    // The file system of a mounted id; null for any other id.
    IFileSystemPtr find(int32_t id) const {
        const uint16_t slot = slotOf(id);
        return slot == 0 ? IFileSystemPtr() : slots_[slot];
    }
    // The id of the mount at a position below size().
    int32_t idAt(std::size_t position) const { return idBySlot_[slots_.idAt(position)]; }
    const IFileSystemPtr& at(std::size_t position) const { return slots_.at(position); }
    const IFileSystemPtr* begin() const { return slots_.begin(); }
    const IFileSystemPtr* end() const { return slots_.end(); }
    // Unmounts everything; the ids go on from where the process's count is.
    void clear() {
        slots_.clear();
        idBySlot_.fill(0);
    }

private:
    using Slots = HandleArray<IFileSystemPtr, FileSystemsManager::MAX_FILE_SYSTEMS>;
    // The slot holding the id's mount, or 0.
    uint16_t slotOf(int32_t id) const {
        if (id <= 0)
            return 0;
        for (uint16_t slot = 1; slot <= FileSystemsManager::MAX_FILE_SYSTEMS; ++slot)
            if (idBySlot_[slot] == id)
                return slot;
        return 0;
    }

    // The next id of the process's count (the first 1); -1 once it has handed out every id below
    // the largest, which is left as one no mount ever has.
    static int32_t nextId() {
        static constinit std::atomic<int32_t> s_lastId{0};
        int32_t last = s_lastId.load(std::memory_order_relaxed);
        do {
            if (last >= std::numeric_limits<int32_t>::max() - 1)
                return -1;
        } while (!s_lastId.compare_exchange_weak(last, last + 1, std::memory_order_relaxed));
        return last + 1;
    }

    Slots slots_;
    // The id of the mount in each slot of `slots_` (0 for a free slot).
    std::array<int32_t, FileSystemsManager::MAX_FILE_SYSTEMS + 1> idBySlot_{};
};

struct FileSystemsManager::Table {
    MountSlots filesystems;
    // The union of the mounted file systems' base paths, in mount order, without duplicates.
    std::vector<std::string> knownPaths;
    TextMap links;
    TextMap tags;
    int32_t defaultFileSystemId = -1;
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
