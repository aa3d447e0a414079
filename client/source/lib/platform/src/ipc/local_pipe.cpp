#include "platform/local_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <linux/sockios.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/last_error_codes.hpp"
#include "platform/path_component.hpp"
#include "platform/threads.hpp"

namespace platform {
namespace {
constexpr std::uint32_t kErrorGenericFailure = 31; // the system's "device not functioning"
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
constexpr std::string_view kLocalPrefix = "Local\\";
constexpr std::uint32_t kDefaultPipeWaitMs = 50;
constexpr std::uint32_t kBusyPauseMs = 5;
constexpr int kListenBacklog = 16;

struct TestSettings {
    std::mutex mutex;
    std::optional<std::string> directory;
    std::optional<std::uint32_t> peerUser;
};

TestSettings& testSettings() {
    // Never destroyed: a thread the exit does not join may still reach it.
    static TestSettings& settings = *new TestSettings();
    return settings;
}

std::uint32_t expectedPeerUser() {
    TestSettings& settings = testSettings();
    std::lock_guard lock(settings.mutex);
    return settings.peerUser.value_or(static_cast<std::uint32_t>(::geteuid()));
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Whether `text` begins with `prefix`, either separator standing for the other.
bool startsWithPath(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const bool same = text[i] == prefix[i] || (isSeparator(text[i]) && isSeparator(prefix[i]));
        if (!same)
            return false;
    }
    return true;
}

// The one check of a socket's path: a Unix socket address holds the path and its terminating zero.
bool fitsSocketAddress(std::size_t pathBytes) { return pathBytes < sizeof(sockaddr_un{}.sun_path); }

// Why `directory` cannot hold the socket of a pipe name of kMaxPipeNameBytes, or empty when it can.
std::string socketRoomRefusal(const std::string& directory) {
    const std::size_t needed = directory.size() + 1 + kMaxPipeNameBytes;
    if (fitsSocketAddress(needed))
        return {};
    // Appended piece by piece: GCC 12 at -O3 takes a chain of temporaries here for an overrun.
    std::string refusal = "the socket of a pipe name of ";
    refusal += std::to_string(kMaxPipeNameBytes);
    refusal += " bytes in it would need a path of ";
    refusal += std::to_string(needed);
    refusal += " bytes, more than the ";
    refusal += std::to_string(sizeof(sockaddr_un{}.sun_path) - 1);
    refusal += " a socket address holds";
    return refusal;
}

// The private directory's entry for `name` with `suffix`; 0 or an error code.
// The pipe name (from configuration) with its suffix is one checked path component, as every name
// from outside that is joined to a directory; any other is a bad path name.
std::uint32_t entryPath(std::string_view name, std::string_view suffix, std::string& out) {
    const std::optional<fs::PathComponent> plain = fs::PathComponent::check(std::string(name));
    const std::optional<fs::PathComponent> entry =
        !plain || suffix.empty() ? plain : fs::PathComponent::check(plain->text() + std::string(suffix));
    if (!entry)
        return kErrorBadPathName;
    std::string directory;
    if (const std::uint32_t error = pipeDirectory(directory); error != 0)
        return error;
    out = fs::joinPath(directory, *entry);
    return 0;
}

// The socket path of a pipe, for the listener and for the client alike.
std::uint32_t socketPath(std::string_view pipePath, std::string& out) {
    if (!startsWithPath(pipePath, kPipePrefix))
        return kErrorBadPathName;
    if (const std::uint32_t error = entryPath(pipePath.substr(kPipePrefix.size()), {}, out); error != 0)
        return error;
    return fitsSocketAddress(out.size()) ? 0 : kErrorBadPathName;
}

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(path.begin(), path.end(), address.sun_path);
    return address;
}

// A directory of this user that nobody else may enter or change, and not a link to one. `why`,
// when given, receives the reason of a refusal.
std::uint32_t checkPrivateDirectory(const std::string& path, std::string* why = nullptr) {
    struct stat info {};
    const auto refuse = [why](std::uint32_t error, std::string reason) {
        if (why != nullptr)
            *why = std::move(reason);
        return error;
    };
    if (::lstat(path.c_str(), &info) != 0) {
        const int error = errno;
        return refuse(error == ENOENT ? kErrorFileNotFound : kErrorAccessDenied, std::strerror(error));
    }
    if (S_ISLNK(info.st_mode))
        return refuse(kErrorAccessDenied, "it is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return refuse(kErrorAccessDenied, "it is not a directory");
    if (info.st_uid != ::geteuid())
        return refuse(kErrorAccessDenied, "it belongs to user " + std::to_string(info.st_uid) + ", not to user " +
                                              std::to_string(::geteuid()));
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(info.st_mode & 0777));
        return refuse(kErrorAccessDenied, std::string("its mode ") + mode + " lets other users in");
    }
    return 0;
}

bool isAbsolutePath(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

// The user's cache directory: $XDG_CACHE_HOME when absolute, else ".cache" in the home directory
// ($HOME when absolute, else the user database's); empty without either.
std::string cacheDirectory() {
    if (const std::optional<std::string> cache = getEnvironmentVariable("XDG_CACHE_HOME"); isAbsolutePath(cache))
        return *cache;
    std::optional<std::string> home = getEnvironmentVariable("HOME");
    if (!isAbsolutePath(home)) {
        home.reset();
        std::vector<char> buffer(16384);
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr)
            home = std::string(found->pw_dir);
    }
    return isAbsolutePath(home) ? *home + "/.cache" : std::string();
}

std::uint32_t fromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ECONNREFUSED:
        return kErrorFileNotFound;
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    case EAGAIN:
        return kErrorPipeBusy;
    case EPIPE:
    case ECONNRESET:
        return kErrorBrokenPipe;
    case ENOTCONN:
        return kErrorPipeNotConnected;
    case EMSGSIZE:
    case EINVAL:
        return kErrorInvalidParameter;
    default:
        return kErrorGenericFailure;
    }
}

// The socket path of a pipe name and a new, unconnected and unbound socket for it: 0, or the
// error with nothing opened.
std::uint32_t openPipeSocket(std::string_view pipePath, std::string& path, int& fd) {
    if (const std::uint32_t error = socketPath(pipePath, path); error != 0)
        return error;
    fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd < 0 ? fromErrno(errno) : 0;
}

bool peerIsAcceptable(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials))
        return false;
    return isAcceptablePipePeer(static_cast<std::uint32_t>(credentials.uid), expectedPeerUser());
}

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline` (none: no limit): the poll result, 0 on time-out.
int pollUntil(int fd, short events, std::optional<Clock::time_point> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
        }
        pollfd entry{fd, events, 0};
        const int result = ::poll(&entry, 1, timeout);
        if (result >= 0 || errno != EINTR)
            return result;
    }
}

std::optional<Clock::time_point> deadlineAfter(std::uint32_t timeoutMs) {
    if (timeoutMs == kInfiniteWait)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

void closeDescriptor(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
} // namespace

bool isAcceptablePipePeer(std::uint32_t peerUid, std::uint32_t ownUid) { return peerUid == ownUid; }

void setPipeDirectoryForTesting(std::optional<std::string> directory) {
    TestSettings& settings = testSettings();
    std::lock_guard lock(settings.mutex);
    settings.directory = std::move(directory);
}

void setPipePeerUserForTesting(std::optional<std::uint32_t> uid) {
    TestSettings& settings = testSettings();
    std::lock_guard lock(settings.mutex);
    settings.peerUser = uid;
}

std::uint32_t pipeDirectory(std::string& out, std::vector<std::string>* refusals) {
    const auto refused = [refusals](const std::string& what, const std::string& why) {
        if (refusals != nullptr)
            refusals->push_back(what + " refused: " + why);
    };
    std::string why;
    {
        TestSettings& settings = testSettings();
        std::lock_guard lock(settings.mutex);
        if (settings.directory) {
            out = *settings.directory;
            std::uint32_t error = checkPrivateDirectory(out, &why);
            if (error == 0 && !(why = socketRoomRefusal(out)).empty())
                error = kErrorBadPathName;
            if (error != 0)
                refused(out, why);
            return error;
        }
    }
    std::string directory;
    const std::optional<std::string> runtime = getEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty()) {
        if (runtime->front() != '/')
            refused("XDG_RUNTIME_DIR \"" + *runtime + "\"", "it is not an absolute path");
        else if (checkPrivateDirectory(*runtime, &why) != 0)
            refused("XDG_RUNTIME_DIR \"" + *runtime + "\"", why);
        else if (const std::string candidate = *runtime + "/meshfold"; !(why = socketRoomRefusal(candidate)).empty())
            refused(candidate, why);
        else
            directory = candidate;
    }
    if (directory.empty()) {
        // Not a shared directory such as /tmp, where another user could make the name first: the
        // user's own cache directory, which only the user can write to.
        const std::string cache = cacheDirectory();
        if (cache.empty()) {
            refused("the user's cache directory", "neither XDG_CACHE_HOME nor a home directory names one");
            return kErrorFileNotFound;
        }
        // Sockets must fit their addresses: a directory too long for them is refused here, with
        // its reason, rather than every pipe failing later without one.
        if (!(why = socketRoomRefusal(cache + "/meshfold")).empty()) {
            refused(cache + "/meshfold", why);
            return kErrorBadPathName;
        }
        if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
            refused(cache, std::strerror(errno));
            return fromErrno(errno);
        }
        directory = cache + "/meshfold";
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        refused(directory, std::strerror(error));
        return fromErrno(error);
    }
    if (const std::uint32_t error = checkPrivateDirectory(directory, &why); error != 0) {
        refused(directory, why);
        return error;
    }
    out = std::move(directory);
    return 0;
}

MessagePipe::~MessagePipe() { close(); }

MessagePipe::MessagePipe(MessagePipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

MessagePipe& MessagePipe::operator=(MessagePipe&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void MessagePipe::close() { closeDescriptor(fd_); }

namespace {
// Runs `attempt` (a send or receive that does not block) until it no longer asks to wait,
// waiting for `events` on `fd` between tries until the time runs out. `bytes` is what the
// successful attempt returned.
template <typename Attempt>
MessagePipe::Result transfer(int fd, short events, std::uint32_t timeoutMs, Attempt attempt) {
    MessagePipe::Result result;
    const std::optional<Clock::time_point> deadline = deadlineAfter(timeoutMs);
    for (;;) {
        const ssize_t done = attempt();
        if (done >= 0) {
            result.bytes = static_cast<std::size_t>(done);
            return result;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            result.error = fromErrno(errno);
            return result;
        }
        result.waited = true;
        const int ready = pollUntil(fd, events, deadline);
        if (ready <= 0) {
            result.error = ready == 0 ? kErrorWaitTimeout : fromErrno(errno);
            return result;
        }
    }
}
// Whether the other end has closed (or shut its sending side) and nothing is left to read: a
// receive of 0 bytes is that end, or an empty message from a peer that is still there.
bool peerHasHungUp(int fd) {
    pollfd entry{fd, POLLRDHUP, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0 || (entry.revents & (POLLHUP | POLLRDHUP)) == 0)
        return false;
    int queued = 0;
    return ::ioctl(fd, SIOCINQ, &queued) != 0 || queued == 0;
}
} // namespace

MessagePipe::Result MessagePipe::write(const void* data, std::size_t size, std::uint32_t timeoutMs) {
    if (fd_ < 0)
        return Result{kErrorPipeNotConnected};
    if (size == 0 || data == nullptr)
        return Result{kErrorInvalidParameter};
    return transfer(fd_, POLLOUT, timeoutMs, [&] { return ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

MessagePipe::Result MessagePipe::read(void* buffer, std::size_t capacity, std::uint32_t timeoutMs) {
    if (fd_ < 0)
        return Result{kErrorPipeNotConnected};
    if (capacity == 0 || buffer == nullptr)
        return Result{kErrorInvalidParameter};
    // MSG_TRUNC makes the call report the message's whole length, so a longer message is seen
    // (its rest is gone with it) instead of being taken as complete.
    Result result =
        transfer(fd_, POLLIN, timeoutMs, [&] { return ::recv(fd_, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC); });
    if (result.error == 0 && result.bytes == 0 && peerHasHungUp(fd_))
        result.error = kErrorBrokenPipe; // the other end has closed; otherwise an empty message
    else if (result.error == 0 && result.bytes > capacity)
        result.error = kErrorMoreData;
    return result;
}

std::uint32_t connectMessagePipe(std::string_view pipePath, MessagePipe& out) {
    out.close();
    std::string path;
    int fd = -1;
    if (const std::uint32_t error = openPipeSocket(pipePath, path, fd); error != 0)
        return error;
    const sockaddr_un address = socketAddress(path);
    int result = 0;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const std::uint32_t error = fromErrno(errno);
        closeDescriptor(fd);
        return error;
    }
    if (!peerIsAcceptable(fd)) {
        closeDescriptor(fd);
        return kErrorAccessDenied;
    }
    out = MessagePipe(fd);
    return 0;
}

std::uint32_t waitMessagePipe(std::string_view pipePath, std::uint32_t timeoutMs) {
    std::string path;
    if (const std::uint32_t error = socketPath(pipePath, path); error != 0)
        return error;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return kErrorFileNotFound;
    const std::uint32_t limit = timeoutMs == 0 ? kDefaultPipeWaitMs : timeoutMs;
    ::poll(nullptr, 0, static_cast<int>(std::min(limit, kBusyPauseMs)));
    return 0;
}

MessagePipeListener::~MessagePipeListener() { close(); }

MessagePipeListener::MessagePipeListener(MessagePipeListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), device_(other.device_), inode_(other.inode_) {}

MessagePipeListener& MessagePipeListener::operator=(MessagePipeListener&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

std::uint32_t MessagePipeListener::create(std::string_view pipePath, MessagePipeListener& out) {
    out.close();
    std::string path;
    int fd = -1;
    if (const std::uint32_t error = openPipeSocket(pipePath, path, fd); error != 0)
        return error;
    const sockaddr_un address = socketAddress(path);
    auto bindAddress = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)); };
    if (bindAddress() != 0) {
        if (errno != EADDRINUSE) {
            const std::uint32_t error = fromErrno(errno);
            closeDescriptor(fd);
            return error;
        }
        // The name is taken: by a live server, or by the endpoint of one that has ended, which
        // refuses connections and is replaced.
        MessagePipe probe;
        if (connectMessagePipe(pipePath, probe) != kErrorFileNotFound) {
            closeDescriptor(fd);
            return kErrorAlreadyExists;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            ::unlink(path.c_str());
        if (bindAddress() != 0) {
            closeDescriptor(fd);
            return kErrorAlreadyExists;
        }
    }
    struct stat info {};
    if (::listen(fd, kListenBacklog) != 0 || ::lstat(path.c_str(), &info) != 0) {
        const std::uint32_t error = fromErrno(errno);
        closeDescriptor(fd);
        return error;
    }
    out.fd_ = fd;
    out.path_ = std::move(path);
    out.device_ = static_cast<std::uint64_t>(info.st_dev);
    out.inode_ = static_cast<std::uint64_t>(info.st_ino);
    return 0;
}

void MessagePipeListener::close() {
    if (fd_ < 0)
        return;
    struct stat info {};
    if (::lstat(path_.c_str(), &info) == 0 && static_cast<std::uint64_t>(info.st_dev) == device_ &&
        static_cast<std::uint64_t>(info.st_ino) == inode_)
        ::unlink(path_.c_str());
    closeDescriptor(fd_);
    path_.clear();
}

std::uint32_t MessagePipeListener::accept(MessagePipe& out, std::uint32_t timeoutMs) {
    out.close();
    if (fd_ < 0)
        return kErrorInvalidParameter;
    const std::optional<Clock::time_point> deadline = deadlineAfter(timeoutMs);
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (!peerIsAcceptable(fd)) {
                closeDescriptor(fd);
                return kErrorAccessDenied;
            }
            out = MessagePipe(fd);
            return 0;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN)
            return fromErrno(errno);
        const int ready = pollUntil(fd_, POLLIN, deadline);
        if (ready == 0)
            return kErrorWaitTimeout;
        if (ready < 0)
            return fromErrno(errno);
    }
}

NamedMutex::~NamedMutex() { close(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

std::uint32_t NamedMutex::open(std::string_view name, NamedMutex& out) {
    out.close();
    if (startsWithPath(name, kLocalPrefix))
        name.remove_prefix(kLocalPrefix.size());
    std::string path;
    if (const std::uint32_t error = entryPath(name, ".lock", path); error != 0)
        return error;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fromErrno(errno);
    out.fd_ = fd;
    return 0;
}

void NamedMutex::close() {
    if (held_)
        unlock();
    closeDescriptor(fd_);
}

bool NamedMutex::lock(std::uint32_t timeoutMs) {
    if (fd_ < 0 || held_)
        return false;
    if (timeoutMs == kInfiniteWait) {
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR)
                return false;
        }
        held_ = true;
        return true;
    }
    // flock has no time limit of its own: try, then pause a little longer each turn.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int pauseMs = 1;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, pauseMs)));
        pauseMs = std::min(pauseMs * 2, 20);
    }
}

void NamedMutex::unlock() {
    if (fd_ < 0 || !held_)
        return;
    ::flock(fd_, LOCK_UN);
    held_ = false;
}

} // namespace platform
