// Platform layer: outputs claimed in one step and put in place whole.
//
// An output (a file, or a directory with everything below it) is built under a temporary name of
// its own beside its destination, ".~<process id>-<n>.tmp", made exclusively, and put in place by
// one rename: one that replaces a file of the destination's name, or one that refuses (EEXIST)
// when anything has that name, the refusal made by the system in the same step. Every writer of
// a file in the system goes through it (the replacing file writer and the file copy included).
//
// Until an output is settled, an interruption of the process removes it: its temporary name,
// or, once published, the output under its destination's name. That takes the handlers that
// removeOutputsOnInterrupt installs; the removal never follows a symbolic link. Paths are UTF-8
// with '/' separators.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform::fs {

class PendingOutput {
public:
    enum class Kind : std::uint8_t { File, Directory };

    PendingOutput() = default;
    // Removes an output that was not published; a published one is settled.
    ~PendingOutput();

    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Makes the temporary file (empty, open for writing through stream()) or directory for
    // `destination`, in the destination's directory. 0 or the errno value.
    int create(const std::string& destination, Kind kind);

    // Where the output is built (the temporary path); empty when there is none.
    const std::string& path() const { return temporary_; }
    // The temporary file's stream; null for a directory, or once closed.
    std::FILE* stream() const { return stream_; }
    // Closes the temporary file's stream after flushing it and syncing its content to the disk,
    // so that a publication never puts a cut file in place. 0 or the errno value.
    int closeStream();

    // Puts the output in place under the destination's name by one rename: with `replace` a file
    // there is replaced (never a directory), without it anything there refuses with EEXIST. The
    // stream is closed first. On failure the output keeps its temporary name.
    int publish(bool replace);

    // The published output stays whatever happens to the process.
    void settle();
    // Removes what this output made (its temporary, or the output it published and has not
    // settled); nothing of anyone else's.
    void discard();

private:
    int slot_ = -1;
    std::FILE* stream_ = nullptr;
    std::string temporary_;
    std::string destination_;
    Kind kind_ = Kind::File;
    bool published_ = false;
};

// Installs the process's handlers: SIGINT, SIGTERM and SIGHUP (each unless the process was
// started with it ignored) remove every output not settled and then end the process by the
// same signal; SIGXFSZ is ignored, so a write past the file-size limit fails with EFBIG like any
// other write. Meant for a program's start; calling it again changes nothing.
void removeOutputsOnInterrupt();

// Removes the directory at `path` with everything below it, never following a symbolic link
// (a link is removed, not what it names). 0 or the errno value of the first failure.
int removeTree(const std::string& path);

} // namespace platform::fs
