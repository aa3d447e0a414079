// The identifier operations of the prototype database over its two storages: making a StringID
// and storing its text, requesting a ResourceID and storing its path, and filling the storages
// from arrays of counted texts. The database's members of the same names forward here; the
// resource root takes the matching lock around them.
#pragma once

#include "resmgr/identifiers.hpp"
#include "resmgr/resmgr_paths_storage.hpp"
#include "resmgr/resmgr_string_storage.hpp"

#include <cstddef>
#include <cstdint>

namespace resmgr {
using StringIdStorage = StringStorage<StringID, 16384>;

// Computes the StringID of the text, stores the text and returns the identifier through `out`.
// False, after an ERROR, when the storage cannot keep the text (see StringStorage::add).
[[nodiscard]] bool makeStringIdIn(StringIdStorage& strings, StringID& out, const char* text, std::size_t length);

// Normalises the path and stores it (and its parents); `out` receives its ResourceID.
void requestResourceIdIn(PathsStorage& paths, ResourceID& out, const char* path, std::size_t length);

// makeStringIdIn for each record's text (`size` - 1 characters); the identifiers are dropped. A
// text the storage cannot keep is left out after its ERROR, and the answer is then false.
bool expandStringsWithIn(StringIdStorage& strings, const SimpleStringPrototype* entries, uint32_t count);

// requestResourceIdIn for each record; a record with no text or an empty one is the empty path.
void expandPathsWithIn(PathsStorage& paths, const SimpleStringPrototype* entries, uint32_t count);
} // namespace resmgr
