// POSIX implementation of the replacing file writer: a new file opened exclusively beside the
// destination, then rename(2), which replaces the destination atomically.
#include "platform/replacing_file_writer.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {
namespace {

std::atomic<unsigned> s_counter{0};

// The file a destination path finally names: a symbolic link is followed to its target.
int finalTarget(const std::string& destination, std::string& out) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        out = destination;
        return 0;
    }
    char* resolved = ::realpath(destination.c_str(), nullptr);
    if (resolved == nullptr) {
        // A dangling link: the write creates the file it names, as opening it would.
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(destination.c_str(), buffer, sizeof buffer - 1);
        if (n < 0)
            return errno;
        std::string target(buffer, static_cast<std::size_t>(n));
        if (target.empty() || target[0] != '/') {
            const std::size_t slash = destination.rfind('/');
            if (slash != std::string::npos)
                target = destination.substr(0, slash + 1) + target;
        }
        out = target;
        return 0;
    }
    out = resolved;
    std::free(resolved);
    return 0;
}

} // namespace

// Makes the rename itself durable. A directory that cannot be opened or synced (some file systems
// refuse fsync on directories) leaves the rename as the system keeps it.
void ReplacingFileWriter::syncDirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

int ReplacingFileWriter::syncContent(const std::string& path) {
    // fsync writes the file's data whichever descriptor wrote it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

ReplacingFileWriter::~ReplacingFileWriter() { abandon(); }

int ReplacingFileWriter::open(const std::string& destination) {
    abandon();
    if (destination.empty())
        return ENOENT;
    if (int err = finalTarget(destination, target_))
        return err;

    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (::access(target_.c_str(), W_OK) != 0)
            return errno;
    }

    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // A short name of its own in the target's directory: a target name of up to 255 bytes
        // never makes the temporary name too long.
        const std::size_t slash = target_.rfind('/');
        temporary_ = (slash == std::string::npos ? std::string() : target_.substr(0, slash + 1)) + ".~" +
                     std::to_string(::getpid()) + "-" + std::to_string(s_counter.fetch_add(1)) + ".tmp";
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int err = errno;
        temporary_.clear();
        return err;
    }
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return err;
    }
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int err = errno;
        ::close(fd);
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return err;
    }
    return 0;
}

int ReplacingFileWriter::commit() {
    if (file_ == nullptr)
        return EBADF;
    int err = 0;
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_))
        err = errno != 0 ? errno : EIO;
    // The content reaches the disk before the name does: after a power loss the destination holds
    // either the old content or the whole new one, never a cut file.
    if (err == 0 && ::fsync(::fileno(file_)) != 0)
        err = errno;
    if (std::fclose(file_) != 0 && err == 0)
        err = errno != 0 ? errno : EIO;
    file_ = nullptr;
    if (err == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temporary_.c_str());
    } else {
        syncDirectoryOf(target_);
    }
    temporary_.clear();
    return err;
}

void ReplacingFileWriter::abandon() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

} // namespace platform::fs
