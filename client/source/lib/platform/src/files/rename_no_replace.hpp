// The one no-replace rename of the platform layer, shared by pending outputs and the file moves.
#pragma once

namespace platform::fs {

// Renames `from` (relative to the directory `fromFd`, or AT_FDCWD) to `to` (relative to `toFd`)
// on the same file system only where nothing has
// the new name, refused with EEXIST in the same step: renameat2 with RENAME_NOREPLACE, and where
// the file system lacks it, a claim that is as much one step: a hard link for a file, an empty
// directory made under the new name (and then replaced by the rename, which replaces only an
// empty directory) for a directory. 0 or the errno value.
int renameNoReplaceAt(int fromFd, const char* from, int toFd, const char* to, bool directory);

} // namespace platform::fs
