// The one no-replace rename of the platform layer, shared by pending outputs and the file moves.
#pragma once

namespace platform::fs {

// Renames `from` to `to` (both relative to the directory `fd`, or AT_FDCWD) only where nothing has
// the new name, refused with EEXIST in the same step: renameat2 with RENAME_NOREPLACE, and where
// the file system lacks it, a claim that is as much one step: a hard link for a file, an empty
// directory made under the new name (and then replaced by the rename, which replaces only an
// empty directory) for a directory. 0 or the errno value.
int renameNoReplaceAt(int fd, const char* from, const char* to, bool directory);

} // namespace platform::fs
