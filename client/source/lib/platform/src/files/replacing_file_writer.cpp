// POSIX implementation of the replacing file writer: a pending output beside the destination,
// published by rename(2), which replaces the destination atomically.
#include "platform/replacing_file_writer.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {
namespace {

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
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        if (::access(target_.c_str(), W_OK) != 0)
            return errno;
    }
    if (const int err = pending_.create(target_, PendingOutput::Kind::File))
        return err;
    publication_ = PendingOutput::Publication::ReplacingAFile;
    if (exists && ::fchmod(::fileno(pending_.stream()), st.st_mode & 07777) != 0) {
        const int err = errno;
        pending_.discard();
        return err;
    }
    return 0;
}

int ReplacingFileWriter::openNew(const std::string& destination) {
    abandon();
    if (destination.empty())
        return ENOENT;
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0)
        return EEXIST;
    if (const int err = pending_.create(destination, PendingOutput::Kind::File))
        return err;
    target_ = destination;
    publication_ = PendingOutput::Publication::UnderAFreeName;
    return 0;
}

int ReplacingFileWriter::commit() {
    if (pending_.stream() == nullptr)
        return EBADF;
    const int err = pending_.publish(publication_);
    if (err != 0) {
        pending_.discard();
    }
    return err;
}

void ReplacingFileWriter::abandon() { pending_.discard(); }

} // namespace platform::fs
