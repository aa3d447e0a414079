// The one removal walk of a directory tree. It runs in the handlers of the process's endings too,
// so it uses nothing but system calls: no allocation, no lock, no stream.
#include "tree_removal.hpp"
#include "system_path.hpp"

#include "platform/path_component.hpp"

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::fs {
namespace {

// Deeper trees than this are not removed below that depth (no tree this system makes is).
constexpr int kMaxDepth = 4096;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The entries of a directory read by the system call itself (readdir allocates).
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Whether the removal takes the entry `name`.
bool takes(const char* name, RemovedNames names) {
    switch (names) {
    case RemovedNames::Every:
        return true;
    case RemovedNames::OnlyComponents:
        return PathComponent::holds(name);
    }
    return false;
}

// The mount the opened `fd` was reached through; false where the system tells none.
bool mountOf(int fd, std::uint64_t& mount) {
    struct statx status {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0) {
        return false;
    }
    mount = status.stx_mnt_id;
    return true;
}

// The one decision of the walk: opens the directory `name` of `parentFd` to be emptied, only where
// it lies on the parent's own mount. A folder something is mounted on is never entered, whether
// another file system or a bind mount of a folder of the same one (which has the same device
// number, so the device tells nothing), and a link is never followed. -1 with errno: EXDEV for a
// folder something is mounted on, ELOOP for a link, ENOTDIR for no directory. The system resolves
// the name with mounts refused; where it has no such call (an old kernel, or a filter that refuses
// it), the opened folder's mount is compared with the parent's, and where the system tells no
// mount at all, nothing is entered.
int openOnTheSameMount(int parentFd, const char* name) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
    const long opened = ::syscall(SYS_openat2, parentFd, name, &how, sizeof how);
    if (opened >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return static_cast<int>(opened);
    }
    const int child = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
        return -1;
    }
    std::uint64_t parentMount = 0;
    std::uint64_t childMount = 0;
    if (mountOf(parentFd, parentMount) && mountOf(child, childMount) && parentMount == childMount) {
        return child;
    }
    ::close(child);
    errno = EXDEV;
    return -1;
}

int emptyDirectory(int fd, RemovedNames names, int depth);

// Removes the directory `name` of `parentFd`, which a plain unlink refused with `unlinkError`,
// with everything below it.
int removeDirectoryAt(int parentFd, const char* name, int unlinkError, RemovedNames names, int depth) {
    const int child = openOnTheSameMount(parentFd, name);
    if (child < 0) {
        // No directory after all: the unlink's own refusal (a file not ours in a sticky folder).
        return errno == ENOTDIR ? unlinkError : errno;
    }
    int error = emptyDirectory(child, names, depth);
    ::close(child);
    if (error == 0 && ::unlinkat(parentFd, name, AT_REMOVEDIR) != 0) {
        error = errno;
    }
    return error;
}

// Removes everything in the directory `fd` the walk takes, and what it leaves stays with its
// folder. 0 or the errno value of the first failure.
int emptyDirectory(int fd, RemovedNames names, int depth) {
    if (depth > kMaxDepth) {
        return ELOOP;
    }
    int firstError = 0;
    alignas(8) char buffer[1024];
    for (;;) {
        const long count = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0 && firstError == 0) {
                firstError = errno;
            }
            break;
        }
        for (long offset = 0; offset < count;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (isDotOrDotDot(name) || !takes(name, names) || ::unlinkat(fd, name, 0) == 0) {
                continue;
            }
            int error = errno;
            if (error == EISDIR || error == EPERM) {
                error = removeDirectoryAt(fd, name, error, names, depth + 1);
            }
            if (error != 0 && error != ENOENT && firstError == 0) {
                firstError = error;
            }
        }
    }
    return firstError;
}

} // namespace

int removeEntryAt(int parentFd, const char* name, RemovedNames names) {
    if (::unlinkat(parentFd, name, 0) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EISDIR && error != EPERM) {
        return error == ENOENT ? 0 : error;
    }
    return removeDirectoryAt(parentFd, name, error, names, 0);
}

int removeTree(const std::string& path, RemovedNames names) {
    if (!detail::takenWhole(path))
        return EINVAL;
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.remove_suffix(1);
    }
    const std::size_t slash = trimmed.rfind('/');
    const std::string directory(slash == std::string_view::npos ? std::string_view(".")
                                : slash == 0                    ? std::string_view("/")
                                                                : trimmed.substr(0, slash));
    const std::string name(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    const int directoryFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) {
        return errno;
    }
    const int error = removeEntryAt(directoryFd, name.c_str(), names);
    ::close(directoryFd);
    return error;
}

} // namespace platform::fs
