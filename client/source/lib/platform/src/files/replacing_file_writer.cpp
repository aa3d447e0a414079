// POSIX implementation of the replacing file writer: a pending output beside the destination,
// published by rename(2), which replaces the destination atomically.
#include "platform/replacing_file_writer.hpp"
#include "platform/own_proc_path.hpp"
#include "system_path.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::fs {

// Makes the rename itself durable. A directory that cannot be opened or synced (some file systems
// refuse fsync on directories) leaves the rename as the system keeps it.
void ReplacingFileWriter::syncDirectoryOf(const std::string& path) {
    if (!detail::takenWhole(path))
        return;
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

int ReplacingFileWriter::syncContent(const std::string& path) {
    if (!detail::takenWhole(path))
        return EINVAL;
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
    CheckedDirectory directory;
    std::optional<PathComponent> name;
    if (const int err = openPlaceOf(destination, AtALink::WriteWhatItNames, directory, name))
        return err;
    return openIn(directory, *name);
}

int ReplacingFileWriter::open(const OutputPlace& place) {
    abandon();
    if (!place.directory.valid())
        return EBADF;
    struct stat st {};
    if (::fstatat(place.directory.descriptor(), place.name.text().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
        return openIn(place.directory, place.name);
    switch (place.atALink) {
    case AtALink::Refuse:
        return ELOOP;
    case AtALink::WriteWhatItNames: {
        // The link is read where it was found, through the directory's handle.
        const std::optional<OwnProcPath> link =
            OwnProcPath::ofDescriptor(place.directory.descriptor(), ("/" + place.name.text()).c_str());
        return link ? open(link->c_str()) : ENAMETOOLONG;
    }
    }
    return EINVAL;
}

int ReplacingFileWriter::openIn(const CheckedDirectory& directory, const PathComponent& name) {
    struct stat st {};
    const int fd = directory.descriptor();
    const bool exists = ::fstatat(fd, name.text().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return EISDIR;
        if (S_ISLNK(st.st_mode))
            return ELOOP; // a link put there since it was resolved: nothing is written through it
        if (!S_ISREG(st.st_mode))
            return EINVAL;
        if (::faccessat(fd, name.text().c_str(), W_OK, 0) != 0)
            return errno;
    }
    if (const int err = pending_.create(directory, name, PendingOutput::Kind::File))
        return err;
    publication_ = PendingOutput::Publication::ReplacingAFile;
    if (exists && ::fchmod(pending_.fileDescriptor(), st.st_mode & 07777) != 0) {
        const int err = errno;
        pending_.discard();
        return err;
    }
    return 0;
}

int ReplacingFileWriter::openNew(const std::string& destination) {
    abandon();
    CheckedDirectory directory;
    std::optional<PathComponent> name;
    if (const int err = openPlaceOf(destination, AtALink::Refuse, directory, name))
        return err;
    return openNew(OutputPlace{directory, *name, AtALink::Refuse, destination});
}

int ReplacingFileWriter::openNew(const OutputPlace& place) {
    abandon();
    if (!place.directory.valid())
        return EBADF;
    struct stat st {};
    if (::fstatat(place.directory.descriptor(), place.name.text().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (const int err = pending_.create(place.directory, place.name, PendingOutput::Kind::File))
        return err;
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
