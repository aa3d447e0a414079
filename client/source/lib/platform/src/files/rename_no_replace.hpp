// The one rename of the platform layer that puts an entry under a name: shared by the pending
// outputs' publications and the file moves.
#pragma once

#include "platform/pending_output.hpp"

namespace platform::fs {

// Gives the entry `from` of the directory `fromFd` the name `to` in the directory `toFd` (the same
// file system), as `how` says, in one step the system makes; nothing is looked at first to decide
// how, so nothing can change between a look and the rename:
// - UnderAFreeName: only where nothing has the new name (a dangling link included), refused with
//   EEXIST in the same step: renameat2 with RENAME_NOREPLACE, and where the file system lacks the
//   flag, a claim that is as much one step: a hard link of the entry (a file or a link), or, where
//   the system refuses the hard link (a directory, a file the user may not link), an empty entry of
//   our own made exclusively under the new name (a directory, or a file where the entry is none)
//   and then replaced by the rename.
// - ReplacingAFile: the same, and where the new name is taken, a file (or link) replaces what has
//   it by one rename, which the system refuses for a directory there (EISDIR). A directory never
//   replaces anything (EEXIST); nor does an entry whose new name is another name of the same file
//   (a hard link of it, or itself), which the system would leave under both (EEXIST).
// 0 or the errno value.
int putEntryInPlace(int fromFd, const char* from, int toFd, const char* to, PendingOutput::Publication how);

} // namespace platform::fs
