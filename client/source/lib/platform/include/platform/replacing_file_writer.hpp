// Platform layer: writing a file's new content without ever leaving it half-written.
//
// The content goes to a new file beside the destination (a pending output) and replaces the
// destination with one rename once it is complete, so a failed or interrupted write (a full disk,
// a size limit, a signal) leaves the old file, or no file, and never a partial one. Paths are
// UTF-8 with '/' separators.
#pragma once

#include <cstdio>
#include <string>

#include "platform/pending_output.hpp"

namespace platform::fs {

class ReplacingFileWriter {
public:
    ReplacingFileWriter() = default;
    // Abandons a write that was opened and not committed.
    ~ReplacingFileWriter();

    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    // Starts a new content for `destination`. Refused (with the errno value) as opening the
    // destination for writing would be: a directory, a file without write permission, a missing
    // parent directory. An existing destination's permission bits carry over to the new content;
    // a symbolic link keeps pointing at the file its whole chain names, whose content is replaced
    // (AtALink::WriteWhatItNames). A file that is not a regular one (a device, a named pipe) is
    // refused with EINVAL: it is never replaced.
    int open(const std::string& destination);
    // The same for the entry of a checked directory: the new content is made, renamed and synced
    // relative to that directory's handle; a link there is taken as `place.atALink` says.
    int open(const OutputPlace& place);
    // Starts the content of a new file at `destination`, which its commit puts in place only where
    // nothing has that name (a link included); EEXIST then, and the content is dropped.
    int openNew(const std::string& destination);
    // The same for the entry of a checked directory, made, renamed and synced relative to its
    // handle.
    int openNew(const OutputPlace& place);

    // The stream to write the content to; null unless open succeeded.
    std::FILE* stream() const { return pending_.stream(); }
    // The new content's descriptor, under the stream; -1 unless open succeeded.
    int fileDescriptor() const { return pending_.fileDescriptor(); }

    // Flushes the stream, syncs the new content to the disk, closes it, renames it into place and
    // syncs the directory. On failure the new
    // content is removed and the destination is untouched. Returns 0 or the errno value.
    int commit();

    // Drops the new content; the destination is untouched.
    void abandon();

    // The two syncs of a commit, for every other writer that replaces a file by a temporary name and a
    // rename: the content of the file at `path` reaches the disk (before the rename; 0 or the errno
    // value), and the rename into the directory of `path` does (after it; a directory that cannot be
    // synced keeps the rename as the system does).
    static int syncContent(const std::string& path);
    static void syncDirectoryOf(const std::string& path);

private:
    // Starts the new content of the entry `name` of `directory`, which is no link.
    int openIn(const CheckedDirectory& directory, const PathComponent& name);

    // The new content, under its temporary name until the commit; an interruption of the process
    // removes it.
    PendingOutput pending_;
    PendingOutput::Publication publication_ = PendingOutput::Publication::ReplacingAFile;
};

} // namespace platform::fs
