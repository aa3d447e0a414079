// The mount table of a FileSystemsManager and the one way it is changed. Private to the file
// systems' sources.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cstdrq/handle_array.hpp"
#include "resmgr/file_systems_manager.hpp"

struct FileSystemsManager::Table {
    HandleArray<IFileSystemPtr, MAX_FILE_SYSTEMS> filesystems;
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
