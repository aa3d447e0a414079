// Platform layer: outputs claimed in one step and put in place whole.
//
// An output is built beside its destination and put in place whole, in one step. A file is made
// without a name in the destination's directory (O_TMPFILE) and given its name by a link: one
// that refuses (EEXIST) when anything has that name, the refusal made by the system in the same
// step, or, to replace a file, a link under a temporary name of its own and one rename over the
// destination. Until then the file has no name at all: however the process ends (exit() with a
// stream still open, a signal no handler catches, a crash), the system drops it and nothing is
// left. Where the file system cannot make an unnamed file, and for a directory (filled with
// everything below it), the output has a temporary name of its own, ".~<process id>-<n>.tmp",
// made exclusively, and is put in place by one rename of the same two kinds. Every writer of a
// file goes through it: the replacing file writer (and through it every saver, every file system
// write and the file copies), the rewrite of a geometry file, the reports, the unique temporary
// files; a move of a file or directory (renameNoReplace and moveFile) takes its new name by the
// same rename as a publication, relative to the handles of both directories.
//
// Until it is published, a signal that ends the process removes an output under its temporary
// name, the only name it has had, and the removal never follows a symbolic link. The table takes
// the process's endings itself, once, when the process makes its first output, so no program can
// go without them: every signal whose default action ends the process and that a handler can catch
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, the real-time signals, the faults
// and the others of that kind) removes every output not published and then ends the process by the
// same signal, as it would have ended without the handler; exit() removes every output still under
// a temporary name (a directory being filled) once the exit handlers registered after that first
// output (or after the program's start-up, see registerTheRemovalAtExitAtStartUp) have run, and from then on no other
// thread makes an output under one (EINTR; a file without a name still is made, and so is every output of the thread
// that runs exit(), a report written at exit); a write past the file-size limit fails with EFBIG like any other write,
// the process going on (SIGXFSZ is caught, not ignored, so a program the process executes starts with its default). A
// signal the process already handles or ignores (started under nohup, a sanitizer's or the program's own handler,
// SIGXFSZ included) keeps that. The first such signal closes the table of outputs, so no output can be started after
// it, and a second one (on another thread) waits until the first has removed them all. A publication is one step for
// those handlers: the rename and the output's leaving the table happen with every such signal held back, so an
// interruption removes only what the run made under a name nobody else had, never a destination
// (one a publication replaced least of all). Paths are UTF-8 with '/' separators.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/path_component.hpp"

namespace platform::fs {

// Registers the removal at exit of the outputs under a temporary name now, rather than at the
// process's first output: called by a program's start-up, on one thread, so that the first output,
// made maybe by a fork child of a process whose exit another thread was running at the fork (the
// exit lists' lock then stays taken in the child for good), takes no lock of the exit lists. The
// child inherits the registration. Later calls, and the first output's, find it made.
void registerTheRemovalAtExitAtStartUp() noexcept;

// What a signal that ends the process runs first, in its handler on the thread it ended, before the
// outputs not published are removed: a report puts what it has in place (system calls only), holds
// the thread until the report ends the process, or answers that the process goes on (the handler
// then returns to the interrupted code, which runs on and leaves the locks it holds). One for the
// process; the last set is kept, null for none. The keep runs once the process's endings are taken
// (by the first output, the crash file's included, or by a report: see
// takeTheProcessEndingSignals): a program with no output and no report keeps its signals as it set
// them (a timer's SIGALRM stays the program's own).
enum class AfterTheKeep : std::uint8_t { EndTheProcess, GoOn };
using EndingSignalKeep = AfterTheKeep (*)(int signal) noexcept;
void keepBeforeAnEndingSignal(EndingSignalKeep keep) noexcept;

// Takes the handlers of the process's ending signals (those still at their default action) now,
// with system calls only: for a report, which needs every ending signal on any thread to reach the
// keep from its first step, before its crash file (maybe the process's first output) exists. The
// removal at exit is registered by the first output as before.
void takeTheProcessEndingSignals() noexcept;

// Whether `signal` is one a thread may be sent from outside its own doing (a termination, an
// interruption, a timer's, a user's, a real-time one): its handler may return and the interrupted
// code run on. The others (a fault, an abort, a trap, a bad system call) come from the code the
// thread runs, which cannot go on.
bool isEndingSignalFromOutside(int signal) noexcept;

// Every ending signal from outside (see isEndingSignalFromOutside), the real-time ones included.
sigset_t endingSignalsFromOutside() noexcept;

// A directory opened once and checked as it was opened: an output is made, renamed and synced
// relative to this handle, so what was checked is what is written through, whatever the path that
// led to it names afterwards (a link or a mount put in its place). Made by its factory or by
// makeDirectoriesBelow; move-only.
class CheckedDirectory {
public:
    CheckedDirectory() = default;
    ~CheckedDirectory();
    CheckedDirectory(CheckedDirectory&& other) noexcept;
    CheckedDirectory& operator=(CheckedDirectory&& other) noexcept;
    CheckedDirectory(const CheckedDirectory&) = delete;
    CheckedDirectory& operator=(const CheckedDirectory&) = delete;

    // Opens the directory at `path` (followed when it is a link). 0 or the errno value.
    static int open(const std::string& path, CheckedDirectory& out);
    // Opens the directory `name` of this one, never through a link (ELOOP for a link, ENOTDIR for
    // anything else but a directory). 0 or the errno value.
    int openBelow(const PathComponent& name, CheckedDirectory& out) const;

    // Whether this directory's entry `name` is a symbolic link (read without following it).
    bool holdsLink(const PathComponent& name) const;

    bool valid() const { return fd_ >= 0; }
    // The descriptor, for calls relative to the directory (openat, fstatat); this object keeps it.
    int descriptor() const { return fd_; }

private:
    explicit CheckedDirectory(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// What replacing a file does when its name is a symbolic link.
enum class AtALink : std::uint8_t {
    // Writes the file the whole chain of links names, as opening it would: a chain that ends
    // nowhere fails with ENOENT, one that loops with ELOOP; no link of the chain is replaced.
    WriteWhatItNames,
    // Refuses with ELOOP: nothing is written through a link.
    Refuse,
};

// Where an output goes: the entry `name` of a checked directory, what a link there means, and the
// path that messages show for it. Every entry that joins a name to a directory's handle takes it as
// a PathComponent, so a name that is not one entry of that directory (a separator, "..", a zero
// byte that the system would read as its end) is refused where it is made, never cut or followed.
struct OutputPlace {
    const CheckedDirectory& directory;
    PathComponent name;
    AtALink atALink = AtALink::WriteWhatItNames;
    std::string shown;
};

// Where an output for the path `path` goes: the path's directory, opened, and the name there. With
// AtALink::WriteWhatItNames a symbolic link at the path is followed through its whole chain, as
// opening the path would (ENOENT for a chain that ends nowhere, ELOOP for one that loops), and the
// place is the entry the chain names; with AtALink::Refuse the place is the path's own entry,
// whatever it is (a writer then refuses a link there). Every writer, rewrite and move that is
// given a path takes its place from here. 0 or the errno value (EINVAL for a path whose last part is
// not one component: empty, "." or "..", a drive form; ENAMETOOLONG for one over 255 bytes).
int openPlaceOf(const std::string& path, AtALink atALink, CheckedDirectory& directory,
                std::optional<PathComponent>& name);

class PendingOutput {
public:
    // File: written through stream(). Directory: filled by paths below path(). Descriptor: a file
    // written through descriptor() and write() only, whose publication and discard are system
    // calls on what create settled (no stream, no allocation, no lock another thread may hold),
    // for a report written after the process's other threads were stopped.
    enum class Kind : std::uint8_t { File, Directory, Descriptor };
    // How a publication takes the destination's name.
    enum class Publication : std::uint8_t {
        // Only where nothing has it: anything there refuses with EEXIST, in the same step.
        UnderAFreeName,
        // Replacing a file of that name (never a directory), or taking it where it is free.
        ReplacingAFile,
    };

    PendingOutput() = default;
    // Removes an output that was not published.
    ~PendingOutput();

    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Makes the temporary file (empty, open for writing and reading through stream()) or directory for
    // the entry `name` of `directory`, in that directory: everything the output does later (its
    // publication, its removal, the sync of the directory) is done relative to that handle. 0 or
    // the errno value.
    int create(const CheckedDirectory& directory, const PathComponent& name, Kind kind);
    // The same in the directory of the path `destination`, opened here.
    int create(const std::string& destination, Kind kind);

    // Where the output is built (the temporary path; only the temporary's name for an output made
    // in a checked directory); empty when there is none, or when the file has no name yet.
    const std::string& path() const { return temporary_; }
    // The temporary file's stream; null for a directory or a descriptor output, or once closed.
    std::FILE* stream() const { return stream_; }
    // A descriptor output's file descriptor; -1 for the other kinds, or once closed.
    int descriptor() const { return descriptor_; }
    // A file output's descriptor, under its stream (for its permissions and times, or writes of
    // its own that report their errors themselves); -1 for the other kinds, or once closed.
    int fileDescriptor() const { return file_; }
    // Writes the whole text to a descriptor output, retrying short and interrupted writes, with
    // nothing but system calls. 0 or the errno value (EBADF when there is no descriptor).
    int write(std::string_view text);
    // Closes the temporary file's stream after flushing it and syncing its content to the disk,
    // so that a publication never puts a cut file in place. 0 or the errno value: for a write of
    // the stream that failed, the cause it met (ENOSPC for a full disk, EFBIG past a size limit).
    int closeStream();

    // Puts the output in place under the destination's name by one rename, as `how` says, after
    // closing the stream. A published output is the destination's from then on and stays whatever
    // happens to the process: nothing removes it. On failure the output keeps its temporary name.
    int publish(Publication how);
    // For a directory output: puts its entry `entry` (one component) in place under the
    // destination's name, only where nothing has it (EEXIST otherwise, in the same step), and
    // removes the rest of the directory output; a file built and finished inside a directory of
    // its own, say. On failure the output stays as it was.
    int publishEntry(const PathComponent& entry);
    // For a file or descriptor output: puts it in place under `name`, another entry of the
    // destination's directory, only where nothing has it (EEXIST otherwise, in the same step); for
    // an output whose own name was taken and must not be replaced. `name` is made by the caller,
    // so the publication itself allocates nothing. On failure the output stays as it was.
    int publishUnderAFreeName(const PathComponent& name);

    // Removes what this output made and has not published (its temporary); nothing of anyone
    // else's, and nothing once published.
    void discard();

private:
    int publishAs(Publication how, const PathComponent* entry, const char* destination);
    int publishUnnamed(Publication how, const char* destination);
    int renameNamed(Publication how, const char* destination);
    int moveEntryOut(const PathComponent& entry);
    void closeUnnamed();
    std::FILE* openStream();
    friend struct PendingOutputStreams;

    int slot_ = -1;
    std::FILE* stream_ = nullptr;
    // A file output's descriptor, and the cause of the first write of its stream that failed.
    int file_ = -1;
    int writeError_ = 0;
    int descriptor_ = -1;
    // A file made without a name: a descriptor of it kept for its publication, which gives it the
    // destination's name; -1 for an output under a temporary name.
    int unnamed_ = -1;
    std::string temporary_;
    std::string destination_;
    Kind kind_ = Kind::File;
};

// Removes the directory at `path` with everything below it, never following a symbolic link
// (a link is removed, not what it names). 0 or the errno value of the first failure.
int removeTree(const std::string& path);

} // namespace platform::fs
