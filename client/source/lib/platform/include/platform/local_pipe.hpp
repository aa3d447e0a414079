// Platform layer: message pipes between the processes of one user on this machine, and named
// mutexes shared by those processes, standing in for the system's named pipes in message mode
// and its named mutexes.
//
// A pipe is named by the system's pipe path, "\\.\pipe\" and a name ('/' may stand for '\'). Its
// endpoint is a Unix SOCK_SEQPACKET socket, which keeps message boundaries, called <name> in the
// user's private pipe directory: "$XDG_RUNTIME_DIR/meshfold" or, without a usable runtime
// directory, "meshfold" in the user's cache directory ($XDG_CACHE_HOME, else "$HOME/.cache"),
// never a shared directory where another user could make the name first; made with mode 0700
// and used only while it is a real directory of the user that nobody else can enter.
// Both ends check the other's credentials (SO_PEERCRED) and refuse a process of another user.
//
// A socket's path is at most 107 bytes (a Unix socket address holds no more): a directory too long
// to hold the socket of a pipe name of kMaxPipeNameBytes is refused when the directory is chosen,
// and a longer path is refused (kErrorBadPathName) wherever a pipe is made or reached.
//
// A named mutex "Local\<name>" is an flock on "<name>.lock" in the same directory; the system
// releases it when its holder ends.
//
// Failures are the system error codes of platform/last_error_codes.hpp. Waits take milliseconds;
// kInfiniteWait (platform/threads.hpp) waits without a time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class WaitItem;

// The longest pipe name (after "\\.\pipe\") that the pipe directory always has room for.
inline constexpr std::size_t kMaxPipeNameBytes = 32;

// The directory of the pipe endpoints and mutex files, made when missing: 0 and its path, or
// kErrorAccessDenied when it is not a private directory of the user (a link, another owner,
// open to others), kErrorBadPathName when it is too long for the socket of a pipe name of
// kMaxPipeNameBytes, or another error when it cannot be made. `refusals`, when given, receives one
// text for each directory passed over or refused ("<directory> refused: <why>"), also when a
// later choice was used.
std::uint32_t pipeDirectory(std::string& out, std::vector<std::string>* refusals = nullptr);

// Tests use their own private directory (it must pass the same checks) instead of the user's.
void setPipeDirectoryForTesting(std::optional<std::string> directory);
// Tests make both ends expect a peer of user `uid` instead of the process's own user.
void setPipePeerUserForTesting(std::optional<std::uint32_t> uid);

// Whether a peer of user `peerUid` may talk to a process that runs as `ownUid`: only the same
// user may.
bool isAcceptablePipePeer(std::uint32_t peerUid, std::uint32_t ownUid);

// One end of a connected message pipe. Move-only; closing it (or destroying it) ends the
// connection for the other end.
class MessagePipe {
public:
    // The outcome of one transfer. `waited` tells a call that failed at once (false) from one
    // that had to wait for the other end and then failed (true), as the system tells a failed
    // call from a failed completion.
    struct Result {
        std::uint32_t error = 0;
        bool waited = false;
        std::size_t bytes = 0; // bytes sent, or the length of the message received
    };

    MessagePipe() = default;
    ~MessagePipe();
    MessagePipe(MessagePipe&& other) noexcept;
    MessagePipe& operator=(MessagePipe&& other) noexcept;
    MessagePipe(const MessagePipe&) = delete;
    MessagePipe& operator=(const MessagePipe&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void close();

    // Sends `size` bytes as one message, waiting at most `timeoutMs` for room. An empty message
    // is refused (kErrorInvalidParameter): the other end could not tell it from a closed pipe.
    // kErrorBrokenPipe when the other end is gone, kErrorWaitTimeout when the time ran out.
    Result write(const void* data, std::size_t size, std::uint32_t timeoutMs);
    // Receives one message into `buffer`, waiting at most `timeoutMs` for it. A message longer
    // than `capacity` is taken off the pipe and refused with kErrorMoreData (`bytes` is then its
    // whole length); an empty message from a peer (one on another system may send it) is a
    // success of 0 bytes; kErrorBrokenPipe when the other end has closed and nothing is left to
    // read, kErrorWaitTimeout when the time ran out. `capacity` must not be 0.
    Result read(void* buffer, std::size_t capacity, std::uint32_t timeoutMs);

private:
    friend std::uint32_t connectMessagePipe(std::string_view pipePath, MessagePipe& out);
    friend class MessagePipeListener;
    friend class WaitItem;
    explicit MessagePipe(int fd) : fd_(fd) {}

    int fd_ = -1;
};

// Connects to the server of `pipePath`. 0 on success; kErrorFileNotFound when no server has the
// name; kErrorPipeBusy when the server cannot take a connection now; kErrorAccessDenied when the
// server runs as another user (the connection is dropped at once); kErrorBadPathName for a path
// that does not name a pipe.
std::uint32_t connectMessagePipe(std::string_view pipePath, MessagePipe& out);

// Pauses for a moment (at most `timeoutMs`; 0 takes the default of 50 ms) while a server has the
// name, so that a caller told kErrorPipeBusy can try again: 0 when the pipe exists,
// kErrorFileNotFound when it does not, kErrorBadPathName for a bad path.
std::uint32_t waitMessagePipe(std::string_view pipePath, std::uint32_t timeoutMs);

// The server side of a pipe name: takes connections of the user's own processes.
class MessagePipeListener {
public:
    MessagePipeListener() = default;
    ~MessagePipeListener();
    MessagePipeListener(MessagePipeListener&& other) noexcept;
    MessagePipeListener& operator=(MessagePipeListener&& other) noexcept;
    MessagePipeListener(const MessagePipeListener&) = delete;
    MessagePipeListener& operator=(const MessagePipeListener&) = delete;

    // Takes the name. An endpoint left behind by a server that has ended is replaced;
    // kErrorAlreadyExists when a live server has the name.
    static std::uint32_t create(std::string_view pipePath, MessagePipeListener& out);

    bool isOpen() const { return fd_ >= 0; }
    // Gives up the name: the endpoint is removed unless another server has taken it meanwhile.
    void close();

    // Waits at most `timeoutMs` for the next client: 0 and its pipe, kErrorWaitTimeout, or
    // kErrorAccessDenied for a client of another user (whose connection is dropped).
    std::uint32_t accept(MessagePipe& out, std::uint32_t timeoutMs);

private:
    int fd_ = -1;
    std::string path_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

// A mutex shared by name between processes. Not recursive: a second lock by the same object
// waits like anyone else's.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(NamedMutex&& other) noexcept;
    NamedMutex& operator=(NamedMutex&& other) noexcept;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the mutex "Local\<name>" (or a bare name), not owned. 0, or
    // kErrorBadPathName for a bad name, or the error of the directory or the file.
    static std::uint32_t open(std::string_view name, NamedMutex& out);

    bool isOpen() const { return fd_ >= 0; }
    void close(); // releases the mutex when held

    // Takes the mutex, waiting at most `timeoutMs`; false when the time ran out.
    bool lock(std::uint32_t timeoutMs);
    void unlock();

private:
    int fd_ = -1;
    bool held_ = false;
};

} // namespace platform
