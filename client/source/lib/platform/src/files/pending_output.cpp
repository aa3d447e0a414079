// POSIX implementation of pending outputs: a process-wide table of the outputs not settled yet,
// each known by a descriptor of its directory and its name there, which the interruption handler
// reads with nothing but atomic loads and system calls.
#include "platform/pending_output.hpp"
#include "system_path.hpp"

#include "outputs_at_an_end.hpp"
#include "rename_no_replace.hpp"
#include "tree_removal.hpp"

#include "platform/standard_error.hpp"
#include "platform/own_proc_path.hpp"
#include "platform/this_process.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::fs {
namespace {

// More outputs than this pending at once (across all threads) is refused with EMFILE.
constexpr int kSlots = 256;
// A destination's file name is at most 255 bytes.
constexpr std::size_t kNameSize = 256;

// A slot is free, taken by a thread for one step of its output (with the ending signals held back
// on that thread), live (an output under its temporary name), or taken by the handler to remove
// its output while the process ends.
enum SlotState : int { kFree = 0, kBusy = 1, kLive = 2, kRemoving = 3 };

struct Slot {
    std::atomic<int> state{kFree};
    // Whether the output has a temporary name (a directory, or a file where no unnamed one could
    // be made); set when the slot is taken.
    std::atomic<bool> named{false};
    // The process that claimed the slot (its identity: see this_process.hpp). A child made by
    // fork() inherits a copy of the table, and its end removes only what it made itself, never its
    // parent's outputs in progress.
    std::atomic<std::uint32_t> owner{0};
    int directoryFd = -1;
    char name[kNameSize] = {};
};

Slot s_slots[kSlots];
std::atomic<unsigned> s_counter{0};

// The table is open until the process ends. exit() makes it exiting: from then on no other thread
// makes an output under a temporary name (nothing would remove it), while a file without a name
// still is made, and the exiting thread's own reports are made either way. A signal's handler closes it, so that no
// slot can be claimed any more, removes every output left, and marks it done; any other ending waits for that before
// the process ends. Every claim reads the state once, with its slot taken, so an ending either sees the slot taken (and
// waits for its step) or the claim sees the ending.
//
// The state is kept with the process that set it, in one word: a child made by fork() copies the
// word, and a state its parent set (an ending under way on another of the parent's threads, which
// the child does not have) is not the child's: the child's own table is open.
enum class TableState : std::uint32_t { Open, Exiting, Closing, Closed };
std::atomic<std::uint64_t> s_table{0};

std::uint64_t tableWord(TableState state) { return (std::uint64_t(ThisProcess::id()) << 32) | std::uint64_t(state); }

// The state a word read from the table holds for this process.
TableState tableStateOf(std::uint64_t word) {
    if (std::uint32_t(word >> 32) != ThisProcess::id()) {
        return TableState::Open;
    }
    return TableState(std::uint32_t(word));
}

TableState tableState() { return tableStateOf(s_table.load()); }

// The thread that runs exit(): what it makes while it ends the process (a report written by a later
// exit handler or a static object's destructor) it publishes or removes itself before the end.
std::atomic<long> s_exitingThread{0};

// Set once the removal at exit is registered (inherited by a fork child with the registration).
std::atomic<bool> s_removalAtExitRegistered{false};

// Whether a new output may be made under a temporary name, in the table's state `state`: once exit
// has begun, only by the thread that runs it, never by another one (nothing would remove it).
bool takesNamedOutputs(TableState state) {
    switch (state) {
    case TableState::Open:
        return true;
    case TableState::Exiting:
        return ::syscall(SYS_gettid) == s_exitingThread.load();
    case TableState::Closing:
    case TableState::Closed:
        return false;
    }
    return false;
}

// Whether a new output may be made at all (a file without a name at least).
bool takesOutputs(TableState state) {
    switch (state) {
    case TableState::Open:
    case TableState::Exiting:
        return true;
    case TableState::Closing:
    case TableState::Closed:
        return false;
    }
    return false;
}

// What the process does on a signal whose default action ends it: remove the outputs not
// published and then end by the signal, or go on, the write that went past the file-size limit
// failing with EFBIG like any other write (a handler that does nothing: unlike an ignored signal,
// a caught one is back at its default in a program the process executes). The real-time signals,
// numbered at run time, remove outputs too. SIGKILL and SIGSTOP cannot be caught and are not here.
enum class OnSignal : std::uint8_t { RemoveOutputsAndEnd, Continue };

// Where an ending signal comes from: sent to the process or the thread (a termination, a timer's),
// after which the interrupted code can run on; or of the thread's own doing (a fault, an abort),
// after which it cannot.
enum class Origin : std::uint8_t { Outside, OwnDoing };

struct SignalRule {
    int signal;
    OnSignal action;
    Origin origin;
};

constexpr SignalRule kSignalRules[] = {
    {SIGHUP, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGINT, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGQUIT, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGILL, OnSignal::RemoveOutputsAndEnd, Origin::OwnDoing},
    {SIGTRAP, OnSignal::RemoveOutputsAndEnd, Origin::OwnDoing},
    {SIGABRT, OnSignal::RemoveOutputsAndEnd, Origin::OwnDoing},
    {SIGBUS, OnSignal::RemoveOutputsAndEnd, Origin::OwnDoing},
    {SIGFPE, OnSignal::RemoveOutputsAndEnd, Origin::OwnDoing},
    {SIGUSR1, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGSEGV, OnSignal::RemoveOutputsAndEnd, Origin::OwnDoing},
    {SIGUSR2, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGPIPE, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGALRM, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGTERM, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGSTKFLT, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGXCPU, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGXFSZ, OnSignal::Continue, Origin::Outside},
    {SIGVTALRM, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGPROF, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGPOLL, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGPWR, OnSignal::RemoveOutputsAndEnd, Origin::Outside},
    {SIGSYS, OnSignal::RemoveOutputsAndEnd, Origin::OwnDoing},
};

// Every signal that ends the process and is caught to remove the outputs: the table's and the
// real-time ones.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const SignalRule& rule : kSignalRules) {
        switch (rule.action) {
        case OnSignal::RemoveOutputsAndEnd:
            sigaddset(&set, rule.signal);
            break;
        case OnSignal::Continue:
            break;
        }
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        sigaddset(&set, signal);
    }
    return set;
}

// The ending signals held back on this thread for a scope: a change of an output and of its slot
// is one step for the handler.
class InterruptsHeld {
public:
    InterruptsHeld() {
        const sigset_t set = endingSignals();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t old_;
};

void takeTheProcessEndings();

// Takes the process's endings the first time it is called; later calls find them taken, or wait
// until they are.
void takeTheProcessEndingsOnce() {
    static const bool s_endingsTaken = (takeTheProcessEndings(), true);
    static_cast<void>(s_endingsTaken);
}

// A free slot taken for a new output: -1 when none is free (EMFILE), -2 once the process ends
// (the table is closed). A slot is taken before the table is read: the ending that closes the
// table either sees it taken (and waits for its step to end) or the claim sees the table closed.
// The first claim of the process takes its endings (the signals' handlers and the removal at
// exit), before any output exists; every later one finds them taken, or waits until they are.
int claimSlot() {
    takeTheProcessEndingsOnce();
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (s_slots[i].state.compare_exchange_strong(expected, kBusy)) {
            s_slots[i].owner.store(ThisProcess::id());
            if (!takesOutputs(tableState())) {
                s_slots[i].state.store(kFree);
                return -2;
            }
            return i;
        }
    }
    return -1;
}

// Takes a live slot to change it; false when the handler has taken it (the process is ending), or
// when the slot is not this process's (a child made by fork() holds a copy of its parent's
// outputs, and neither publishes nor removes them). Called with the ending signals held back.
bool holdSlot(int slot) {
    if (s_slots[slot].owner.load() != ThisProcess::id()) {
        return false;
    }
    int expected = kLive;
    return s_slots[slot].state.compare_exchange_strong(expected, kBusy);
}

void setName(Slot& slot, std::string_view name) {
    const std::size_t length = name.size() < kNameSize ? name.size() : kNameSize - 1;
    std::memcpy(slot.name, name.data(), length);
    slot.name[length] = '\0';
}

void releaseSlot(int slot) {
    s_slots[slot].named.store(false);
    ::close(s_slots[slot].directoryFd);
    s_slots[slot].directoryFd = -1;
    s_slots[slot].state.store(kFree);
}

// Closes the table and removes every output not published, once for the process: the first
// caller does it; any later one (a second signal on another thread) returns only when the first
// has finished. A slot another thread holds for one step (a creation, a publication, a removal:
// system calls with the ending signals held back on that thread) is waited for and then read as
// that step left it: a published output has left the table by then. System calls and atomics only.
void removeUnpublishedOutputs() {
    std::uint64_t seen = s_table.load();
    for (bool closedHere = false; !closedHere;) {
        switch (tableStateOf(seen)) {
        case TableState::Open:
        case TableState::Exiting:
            closedHere = s_table.compare_exchange_strong(seen, tableWord(TableState::Closing));
            break;
        case TableState::Closing:
        case TableState::Closed:
            while (tableState() != TableState::Closed) {
                ::sched_yield();
            }
            return;
        }
    }
    const std::uint32_t self = ThisProcess::id();
    for (Slot& slot : s_slots) {
        if (slot.owner.load() != self) {
            continue; // free since the process began, or its parent's (copied by fork)
        }
        int expected = kLive;
        while (!slot.state.compare_exchange_strong(expected, kRemoving)) {
            if (expected != kBusy) {
                break; // free: nothing there, and nothing can be claimed any more
            }
            ::sched_yield();
            expected = kLive;
        }
        // An unnamed file has no entry: the system drops it with the process's descriptors.
        if (expected == kLive && slot.name[0] != '\0') {
            removeEntryAt(slot.directoryFd, slot.name, RemovedNames::Every);
        }
    }
    s_table.store(tableWord(TableState::Closed));
}

// At exit: the table stops taking outputs under a temporary name, and every one still there (a
// directory, or a file where the file system makes no unnamed ones) is removed; an unnamed file
// needs nothing, the system drops it, and unnamed ones may still be made (the reports written later
// at exit). A slot in a step of its owner's is waited for. A named slot taken here is never freed,
// so its owner (on another thread, say) finds it gone and can never take another's.
extern "C" void removeNamedOutputsAtExit() {
    s_exitingThread.store(::syscall(SYS_gettid));
    std::uint64_t seen = s_table.load();
    if (tableStateOf(seen) != TableState::Open ||
        !s_table.compare_exchange_strong(seen, tableWord(TableState::Exiting))) {
        return; // a signal's handler is ending the process and removes them all
    }
    const std::uint32_t self = ThisProcess::id();
    for (Slot& slot : s_slots) {
        if (slot.owner.load() != self) {
            continue; // free since the process began, or its parent's (copied by fork)
        }
        int expected = kLive;
        while (!slot.state.compare_exchange_strong(expected, kRemoving)) {
            if (expected != kBusy) {
                break; // free, or taken by a handler
            }
            ::sched_yield();
            expected = kLive;
        }
        if (expected != kLive) {
            continue;
        }
        if (!slot.named.load()) {
            slot.state.store(kLive); // an unnamed file, left to its owner, which may still publish it
        } else {
            removeEntryAt(slot.directoryFd, slot.name, RemovedNames::Every);
        }
    }
}

std::atomic<EndingSignalKeep> s_endingSignalKeep{nullptr};

// The handler: what is kept is put in place, every output not published is removed, then the signal
// ends the process as it would have without the handler.
extern "C" void onInterrupt(int signal) {
    const int savedErrno = errno;
    if (const EndingSignalKeep keep = s_endingSignalKeep.load(std::memory_order_acquire)) {
        switch (keep(signal)) {
        case AfterTheKeep::GoOn:
            errno = savedErrno;
            return;
        case AfterTheKeep::EndTheProcess:
            break;
        }
    }
    removeUnpublishedOutputs();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // Delivered when the handler returns, with the default action: the process ends by it.
    ::raise(signal);
    errno = savedErrno;
}

// The handler of a signal sent with a write that failed (past the file-size limit): the write
// reports it (EFBIG), and the process goes on.
extern "C" void onFailedWrite(int) {}

// A temporary's name of its own, ".~<process id>-<n>.tmp", written into `out` with nothing but
// arithmetic (a publication of a descriptor output may run where nothing may allocate). Short: a
// destination name of up to 255 bytes never makes it too long.
constexpr std::size_t kTemporaryNameSize = 48;

// Writes the decimal digits of `value` at out[length], advancing `length`.
void appendDigits(char* out, std::size_t& length, unsigned long long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        out[length++] = digits[--count];
    }
}

void temporaryName(char (&out)[kTemporaryNameSize]) {
    std::size_t length = 0;
    out[length++] = '.';
    out[length++] = '~';
    appendDigits(out, length, static_cast<unsigned long long>(::getpid()));
    out[length++] = '-';
    appendDigits(out, length, s_counter.fetch_add(1));
    for (const char c : {'.', 't', 'm', 'p', '\0'}) {
        out[length++] = c;
    }
}

// Whether an unnamed file can be given a name later: through its descriptor's entry in /proc,
// which a process without /proc lacks (it then builds files under temporary names).
bool unnamedFilesCanBeLinked() {
    static const bool linkable = ::access(OwnProcPath(OwnProcEntry::Descriptors).c_str(), X_OK) == 0;
    return linkable;
}

// A file with no name in the directory `directoryFd` (open for reading and writing): the system
// removes it when its last descriptor closes, however the process ends, and linkUnnamed gives it
// its name. -1 with errno when the file system cannot make one (or names could not be given).
int openUnnamed(int directoryFd) {
    if (!unnamedFilesCanBeLinked()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return ::openat(directoryFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
}

// Whether an unnamed file failed for lack of support (the file system's or the system's), where a
// file under a temporary name does instead.
bool unnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Gives the unnamed file `fd` the name `name` in the directory `directoryFd`, only where nothing
// has it (EEXIST otherwise, in the same step). System calls only.
int linkUnnamed(int fd, int directoryFd, const char* name) {
    const std::optional<OwnProcPath> path = OwnProcPath::ofDescriptor(fd, "");
    if (!path)
        return EBADF;
    return ::linkat(AT_FDCWD, path->c_str(), directoryFd, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The directory part of a path ("." when it has none) and its last component.
struct SplitPath {
    std::string directory;
    std::string name;
};

SplitPath splitPath(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return SplitPath{std::string("."), std::string(path)};
    }
    return SplitPath{std::string(slash == 0 ? std::string_view("/") : path.substr(0, slash)),
                     std::string(path.substr(slash + 1))};
}

} // namespace

namespace {

// Claims the free name `to` with an empty entry of the given kind made exclusively (EEXIST when
// anything has it), then renames the entry `from` over that claim, which replaces nothing else. On
// failure the claim is removed: an empty directory only while it is empty, an empty file only while
// it is the one made here. 0 or the errno value.
enum class Claim : std::uint8_t { EmptyDirectory, EmptyFile };

int renameOverAClaim(int fromFd, const char* from, int toFd, const char* to, Claim claim) {
    int claimFd = -1;
    switch (claim) {
    case Claim::EmptyDirectory:
        if (::mkdirat(toFd, to, 0700) != 0) {
            return errno;
        }
        break;
    case Claim::EmptyFile:
        claimFd = ::openat(toFd, to, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (claimFd < 0) {
            return errno;
        }
        break;
    }
    const int error = ::renameat(fromFd, from, toFd, to) == 0 ? 0 : errno;
    if (error != 0) {
        switch (claim) {
        case Claim::EmptyDirectory:
            ::unlinkat(toFd, to, AT_REMOVEDIR);
            break;
        case Claim::EmptyFile: {
            struct stat claimed {};
            struct stat there {};
            if (::fstat(claimFd, &claimed) == 0 && ::fstatat(toFd, to, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                there.st_dev == claimed.st_dev && there.st_ino == claimed.st_ino) {
                ::unlinkat(toFd, to, 0);
            }
            break;
        }
        }
    }
    if (claimFd >= 0) {
        ::close(claimFd);
    }
    return error;
}

// The claim of a free name where the file system has no RENAME_NOREPLACE. The system says what the
// entry is and what it allows: a hard link takes the new name for a file or a link. Where the link
// is refused (EPERM: a directory; a file the user may rename but not link, one of another user's
// under protected hard links; a file system without hard links), an empty directory of our own
// claims the name and the rename replaces it (the system renames only a directory over a
// directory, and only over an empty one); where the rename says the entry is no directory
// (EISDIR), an empty file of our own claims the name instead and the rename replaces that.
int claimWithoutTheFlag(int fromFd, const char* from, int toFd, const char* to) {
    if (::linkat(fromFd, from, toFd, to, 0) == 0) {
        ::unlinkat(fromFd, from, 0);
        return 0;
    }
    if (errno != EPERM) {
        return errno;
    }
    const int error = renameOverAClaim(fromFd, from, toFd, to, Claim::EmptyDirectory);
    return error == EISDIR ? renameOverAClaim(fromFd, from, toFd, to, Claim::EmptyFile) : error;
}

} // namespace

int putEntryInPlace(int fromFd, const char* from, int toFd, const char* to, PendingOutput::Publication how) {
    int error = ::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        error = claimWithoutTheFlag(fromFd, from, toFd, to);
    }
    switch (how) {
    case PendingOutput::Publication::UnderAFreeName:
        return error;
    case PendingOutput::Publication::ReplacingAFile:
        break;
    }
    if (error != EEXIST) {
        return error;
    }
    // The name is taken: a file replaces it, a directory never does. The entry is looked at
    // through a handle of its own, and the rename refuses a file over a directory by itself.
    const int entry = ::openat(fromFd, from, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (entry < 0) {
        return errno;
    }
    struct stat status {};
    error = ::fstat(entry, &status) == 0 ? 0 : errno;
    ::close(entry);
    if (error != 0) {
        return error;
    }
    if (S_ISDIR(status.st_mode)) {
        return EEXIST;
    }
    if (::renameat(fromFd, from, toFd, to) != 0) {
        return errno;
    }
    // The system renames a file onto another name of the same file (a hard link of it, or its own
    // name reached through a link) by doing nothing: the entry would stay under its old name while
    // the move said it had left it. The new name is the entry itself: refused, both names stay.
    struct stat after {};
    if (::fstatat(fromFd, from, &after, AT_SYMLINK_NOFOLLOW) == 0 && after.st_dev == status.st_dev &&
        after.st_ino == status.st_ino) {
        return EEXIST;
    }
    return 0;
}

PendingOutput::~PendingOutput() { discard(); }

CheckedDirectory::~CheckedDirectory() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

CheckedDirectory::CheckedDirectory(CheckedDirectory&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

CheckedDirectory& CheckedDirectory::operator=(CheckedDirectory&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int CheckedDirectory::open(const std::string& path, CheckedDirectory& out) {
    if (!detail::takenWhole(path))
        return EINVAL;
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    out = CheckedDirectory(fd);
    return 0;
}

int openPlaceOf(const std::string& path, AtALink atALink, CheckedDirectory& directory,
                std::optional<PathComponent>& name) {
    directory = CheckedDirectory();
    name.reset();
    if (!detail::takenWhole(path))
        return EINVAL;
    if (path.empty()) {
        return ENOENT;
    }
    std::string target = path;
    struct stat status {};
    switch (atALink) {
    case AtALink::WriteWhatItNames:
        if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (resolved == nullptr) {
                return errno;
            }
            target = resolved;
            std::free(resolved);
        }
        break;
    case AtALink::Refuse:
        break;
    }
    auto [parent, last] = splitPath(target);
    const std::size_t length = last.size();
    std::optional<PathComponent> entry = PathComponent::check(std::move(last));
    if (!entry) {
        return length > MAX_PATH_COMPONENT_LENGTH ? ENAMETOOLONG : EINVAL;
    }
    if (const int error = CheckedDirectory::open(parent, directory)) {
        return error;
    }
    name = std::move(entry);
    return 0;
}

int CheckedDirectory::openBelow(const PathComponent& name, CheckedDirectory& out) const {
    const std::string& text = name.text();
    const int fd = ::openat(fd_, text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        out = CheckedDirectory(fd);
        return 0;
    }
    const int error = errno;
    if (error != ELOOP && error != ENOTDIR) {
        return error;
    }
    struct stat status {};
    if (::fstatat(fd_, text.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return error;
    }
    return S_ISLNK(status.st_mode) ? ELOOP : ENOTDIR;
}

bool CheckedDirectory::holdsLink(const PathComponent& name) const {
    struct stat status {};
    return ::fstatat(fd_, name.text().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

int PendingOutput::create(const std::string& destination, Kind kind) {
    discard();
    if (!detail::takenWhole(destination))
        return EINVAL;
    CheckedDirectory opened;
    std::optional<PathComponent> name;
    if (const int error = openPlaceOf(destination, AtALink::Refuse, opened, name)) {
        return error;
    }
    const int error = create(opened, *name, kind);
    if (error == 0) {
        const std::size_t slash = destination.rfind('/');
        temporary_ = slash == std::string::npos ? temporary_ : destination.substr(0, slash + 1) + temporary_;
    }
    return error;
}

int PendingOutput::create(const CheckedDirectory& directory, const PathComponent& name, Kind kind) {
    discard();
    static_assert(MAX_PATH_COMPONENT_LENGTH < kNameSize, "a checked name fits the table's slot");
    if (!directory.valid()) {
        return EBADF;
    }
    InterruptsHeld held;
    const int directoryFd = ::fcntl(directory.descriptor(), F_DUPFD_CLOEXEC, 0);
    if (directoryFd < 0) {
        return errno;
    }
    const int slot = claimSlot();
    if (slot < 0) {
        ::close(directoryFd);
        return slot == -1 ? EMFILE : EINTR;
    }
    s_slots[slot].directoryFd = directoryFd;
    // A file is made without a name where the file system can: nothing of it is left however the
    // process ends (exit() with a stream still open, a signal no handler catches), and its
    // publication gives it its name. Elsewhere, and for a directory, it has a temporary name,
    // which the table lets an ending signal remove.
    char temporary[kTemporaryNameSize] = {};
    int fd = -1;
    int error = 0;
    switch (kind) {
    case Kind::Directory:
        error = EOPNOTSUPP;
        break;
    case Kind::Descriptor:
    case Kind::File:
        fd = openUnnamed(directoryFd);
        error = fd >= 0 ? 0 : errno;
        if (fd >= 0) {
            unnamed_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            error = unnamed_ >= 0 ? 0 : errno;
        }
        break;
    }
    if ((error == EEXIST || unnamedUnsupported(error)) && !takesNamedOutputs(tableState())) {
        error = EINTR; // the process is ending: nothing would remove a temporary name made now
    }
    for (int attempt = 0; attempt < 100 && (error == EEXIST || (attempt == 0 && unnamedUnsupported(error)));
         ++attempt) {
        temporaryName(temporary);
        switch (kind) {
        case Kind::Directory:
            error = ::mkdirat(directoryFd, temporary, 0777) == 0 ? 0 : errno;
            break;
        case Kind::Descriptor:
        case Kind::File:
            fd = ::openat(directoryFd, temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = fd >= 0 ? 0 : errno;
            break;
        }
    }
    switch (kind) {
    case Kind::Directory:
        break;
    case Kind::Descriptor:
        descriptor_ = error == 0 ? fd : -1;
        break;
    case Kind::File:
        if (fd >= 0 && error == 0) {
            file_ = fd;
            stream_ = openStream();
            if (stream_ == nullptr) {
                error = errno != 0 ? errno : ENOMEM;
                file_ = -1;
            }
        }
        break;
    }
    if (error != 0) {
        if (fd >= 0 && stream_ == nullptr && descriptor_ < 0) {
            ::close(fd);
        }
        if (temporary[0] != '\0') {
            ::unlinkat(directoryFd, temporary, kind == Kind::Directory ? AT_REMOVEDIR : 0);
        }
        closeUnnamed();
        releaseSlot(slot);
        return error;
    }
    setName(s_slots[slot], temporary);
    s_slots[slot].named.store(temporary[0] != '\0');
    s_slots[slot].state.store(kLive);
    slot_ = slot;
    kind_ = kind;
    destination_ = name.text();
    temporary_ = temporary;
    return 0;
}

void PendingOutput::closeUnnamed() {
    if (unnamed_ >= 0) {
        ::close(unnamed_);
        unnamed_ = -1;
    }
}

int PendingOutput::publishUnnamed(Publication how, const char* destination) {
    Slot& slot = s_slots[slot_];
    switch (how) {
    case Publication::UnderAFreeName:
        return linkUnnamed(unnamed_, slot.directoryFd, destination);
    case Publication::ReplacingAFile:
        break;
    }
    // A free destination takes the file as a free name does, in one link and with no temporary name,
    // whatever the process is doing (a report started before exit began on another thread lands).
    if (const int linked = linkUnnamed(unnamed_, slot.directoryFd, destination); linked != EEXIST) {
        return linked;
    }
    // A link cannot replace: the file takes a temporary name and the rename replaces. The slot is
    // held meanwhile, so an ending signal on another thread waits and then finds the name gone.
    // Once exit has begun on another thread, its removal may already have passed this slot, and the
    // end may come between the link and the rename: the replacement is refused, the destination
    // stays as it was, and no temporary name is left behind.
    if (!takesNamedOutputs(tableState())) {
        return EINTR;
    }
    char temporary[kTemporaryNameSize];
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        temporaryName(temporary);
        error = linkUnnamed(unnamed_, slot.directoryFd, temporary);
    }
    if (error != 0) {
        return error;
    }
    setName(slot, temporary);
    error = putEntryInPlace(slot.directoryFd, temporary, slot.directoryFd, destination, how);
    if (error != 0) {
        ::unlinkat(slot.directoryFd, temporary, 0);
    }
    slot.name[0] = '\0';
    return error;
}

namespace {

// The stream of a file output: its reads, writes and seeks are the descriptor's, and the first
// write that fails keeps its cause (a full disk, a size limit) for closeStream to report.
struct StreamOfAFile {
    static ssize_t read(void* cookie, char* buffer, std::size_t size) {
        const int fd = static_cast<PendingOutput*>(cookie)->fileDescriptor();
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0 || errno != EINTR) {
                return n;
            }
        }
    }
    static ssize_t write(void* cookie, const char* buffer, std::size_t size);
    static int seek(void* cookie, off64_t* offset, int origin) {
        const off_t position =
            ::lseek(static_cast<PendingOutput*>(cookie)->fileDescriptor(), static_cast<off_t>(*offset), origin);
        if (position < 0) {
            return -1;
        }
        *offset = position;
        return 0;
    }
    // The descriptor is the output's: closeStream and discard close it.
    static int close(void*) { return 0; }
};

} // namespace

struct PendingOutputStreams {
    static ssize_t write(PendingOutput& output, const char* buffer, std::size_t size) {
        if (const int error = writeAllTo(output.file_, std::string_view(buffer, size)); error != 0) {
            if (output.writeError_ == 0) {
                output.writeError_ = error;
            }
            errno = error;
            return 0;
        }
        return static_cast<ssize_t>(size);
    }
};

namespace {
ssize_t StreamOfAFile::write(void* cookie, const char* buffer, std::size_t size) {
    return PendingOutputStreams::write(*static_cast<PendingOutput*>(cookie), buffer, size);
}
} // namespace

std::FILE* PendingOutput::openStream() {
    writeError_ = 0;
    const cookie_io_functions_t functions{StreamOfAFile::read, StreamOfAFile::write, StreamOfAFile::seek,
                                          StreamOfAFile::close};
    return ::fopencookie(this, "w+b", functions);
}

int PendingOutput::write(std::string_view text) { return descriptor_ < 0 ? EBADF : writeAllTo(descriptor_, text); }

int PendingOutput::closeStream() {
    if (descriptor_ >= 0) {
        // The content reaches the disk before the name does, as for a stream below.
        const int error = ::fsync(descriptor_) == 0 ? 0 : errno;
        const int closed = ::close(descriptor_) == 0 ? 0 : errno;
        descriptor_ = -1;
        return error != 0 ? error : closed;
    }
    if (stream_ == nullptr) {
        return 0;
    }
    int error = 0;
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
        // The cause the first failed write met (ENOSPC, EFBIG, ...), not the stream's flag alone.
        error = writeError_ != 0 ? writeError_ : errno != 0 ? errno : EIO;
    }
    // The content reaches the disk before the name does: after a power loss the destination
    // holds the whole new content or what it held before, never a cut file.
    if (error == 0 && ::fsync(file_) != 0) {
        error = errno;
    }
    if (std::fclose(stream_) != 0 && error == 0) {
        error = writeError_ != 0 ? writeError_ : errno != 0 ? errno : EIO;
    }
    stream_ = nullptr;
    if (::close(file_) != 0 && error == 0) {
        error = errno;
    }
    file_ = -1;
    return error;
}

int PendingOutput::publish(Publication how) { return publishAs(how, nullptr, destination_.c_str()); }

int PendingOutput::publishUnderAFreeName(const PathComponent& name) {
    if (kind_ == Kind::Directory) {
        return EINVAL;
    }
    return publishAs(Publication::UnderAFreeName, nullptr, name.text().c_str());
}

int PendingOutput::publishEntry(const PathComponent& entry) {
    if (kind_ != Kind::Directory) {
        return EINVAL;
    }
    return publishAs(Publication::UnderAFreeName, &entry, destination_.c_str());
}

int PendingOutput::renameNamed(Publication how, const char* destination) {
    Slot& slot = s_slots[slot_];
    return putEntryInPlace(slot.directoryFd, slot.name, slot.directoryFd, destination, how);
}

int PendingOutput::moveEntryOut(const PathComponent& entry) {
    Slot& slot = s_slots[slot_];
    const char* name = entry.text().c_str();
    const int holder = ::openat(slot.directoryFd, slot.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (holder < 0) {
        return errno;
    }
    const int error =
        putEntryInPlace(holder, name, slot.directoryFd, destination_.c_str(), Publication::UnderAFreeName);
    ::close(holder);
    return error;
}

int PendingOutput::publishAs(Publication how, const PathComponent* entry, const char* destination) {
    if (slot_ < 0) {
        return EBADF;
    }
    if (const int error = closeStream()) {
        return error;
    }
    // The rename and the slot's release are one step for the handler: the output is under its
    // temporary name and removable, or under the destination's and out of the table, never under
    // the destination's name and in the table (where an interruption would remove the destination,
    // a file it replaced included).
    InterruptsHeld held;
    if (!holdSlot(slot_)) {
        return EINTR;
    }
    Slot& slot = s_slots[slot_];
    const int error = entry != nullptr ? moveEntryOut(*entry)
                      : unnamed_ >= 0  ? publishUnnamed(how, destination)
                                       : renameNamed(how, destination);
    if (error != 0) {
        slot.state.store(kLive);
        return error;
    }
    if (entry != nullptr) {
        // What is left of the directory output once its entry is out.
        removeEntryAt(slot.directoryFd, slot.name, RemovedNames::Every);
    }
    closeUnnamed();
    // The rename itself reaches the disk.
    const int directoryFd = ::openat(slot.directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    releaseSlot(slot_);
    slot_ = -1;
    temporary_.clear();
    return 0;
}

void PendingOutput::discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    closeUnnamed();
    if (slot_ < 0) {
        return;
    }
    InterruptsHeld held;
    if (holdSlot(slot_)) {
        if (s_slots[slot_].name[0] != '\0') {
            removeEntryAt(s_slots[slot_].directoryFd, s_slots[slot_].name, RemovedNames::Every);
        }
        releaseSlot(slot_);
    }
    slot_ = -1;
    temporary_.clear();
}

namespace {

// The process's endings, taken once, at the first claim of a slot: every signal whose default
// action ends the process and that a handler can catch (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE,
// SIGALRM, SIGUSR1, the real-time signals, the faults and the others of that kind) removes every
// output not published and then ends the process by the same signal; SIGXFSZ lets the write past
// the file-size limit fail; exit() removes every output under a temporary name once the exit
// handlers registered after this have run.
void takeTheProcessEndings() {
    takeTheProcessEndingSignals();
    registerTheRemovalAtExitAtStartUp();
}

} // namespace

void takeTheProcessEndingSignals() noexcept {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // While one ending signal removes the outputs, the others wait: the first one ends the process.
    // A keep that lets the interrupted code go on has its system calls resumed.
    action.sa_mask = endingSignals();
    action.sa_flags = SA_RESTART;
    struct sigaction failTheWrite {};
    failTheWrite.sa_handler = onFailedWrite;
    failTheWrite.sa_flags = SA_RESTART;
    sigemptyset(&failTheWrite.sa_mask);
    // A signal the process handles or ignores already (started under nohup or as a background job,
    // a sanitizer's, a library's or the program's own handler) keeps that: only one left at its
    // default action is taken.
    const auto install = [](int signal, const struct sigaction& wanted) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            (current.sa_flags & SA_SIGINFO) == 0) {
            ::sigaction(signal, &wanted, nullptr);
        }
    };
    for (const SignalRule& rule : kSignalRules) {
        switch (rule.action) {
        case OnSignal::RemoveOutputsAndEnd:
            install(rule.signal, action);
            break;
        case OnSignal::Continue:
            install(rule.signal, failTheWrite);
            break;
        }
    }
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        install(signal, action);
    }
}

bool isEndingSignalFromOutside(int signal) noexcept {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return true;
    for (const SignalRule& rule : kSignalRules) {
        if (rule.signal != signal)
            continue;
        switch (rule.origin) {
        case Origin::Outside:
            return true;
        case Origin::OwnDoing:
            return false;
        }
    }
    return false;
}

sigset_t endingSignalsFromOutside() noexcept {
    sigset_t set = endingSignals();
    for (const SignalRule& rule : kSignalRules) {
        switch (rule.origin) {
        case Origin::Outside:
            break;
        case Origin::OwnDoing:
            sigdelset(&set, rule.signal);
            break;
        }
    }
    return set;
}

void keepBeforeAnEndingSignal(EndingSignalKeep keep) noexcept {
    s_endingSignalKeep.store(keep, std::memory_order_release);
}

void registerTheRemovalAtExitAtStartUp() noexcept {
    if (!s_removalAtExitRegistered.exchange(true)) {
        std::atexit(removeNamedOutputsAtExit);
    }
}

int removeTree(const std::string& path) { return removeTree(path, RemovedNames::Every); }

void removeUnpublishedOutputsForAnEnd() noexcept { removeUnpublishedOutputs(); }

} // namespace platform::fs
