// POSIX implementation of the platform's file and directory facilities.
#include "platform/file_system.hpp"

#include "platform/own_proc_path.hpp"
#include "open_in_place.hpp"
#include "rename_no_replace.hpp"
#include "system_path.hpp"
#include "platform/pending_output.hpp"
#include "platform/replacing_file_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform::fs {
namespace {

constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_ATIME | STATX_INO;

Kind kindOfMode(unsigned mode) { return S_ISDIR(mode) ? Kind::Directory : Kind::File; }

std::int64_t creationOf(const struct statx& st) {
    return (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
}

// statx relative to a directory descriptor (AT_FDCWD for plain paths).
int statAt(int dirFd, const char* path, bool followLinks, struct statx& st) {
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(dirFd, path, flags, kStatxMask, &st) != 0)
        return errno;
    return 0;
}

unsigned char lowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Writes all bytes, retrying on interruption and short writes.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// What opening a file with a run-time-library mode ("rb", "w+", "ab", "wx", ...) does to the file.
enum class OpenRoad : std::uint8_t {
    Read,      // "r": the file as it is, read only
    Append,    // "a", "a+": bytes added at the end; nothing there is removed or overwritten
    Replace,   // "w", "w+": a new content that replaces the file, or takes a free name
    Update,    // "r+": the file's content, changed and then put back in its place
    CreateNew, // "wx", "w+x": a new file, under a name nothing has
};

// The road and whether the stream also reads; false for a mode that does not start with 'r',
// 'w' or 'a'.
bool roadOfMode(const char* mode, OpenRoad& road, bool& reads) {
    if (mode == nullptr)
        return false;
    bool plus = false;
    bool exclusive = false;
    for (const char* c = mode + 1; *c != '\0' && *c != ','; ++c) {
        if (*c == '+')
            plus = true;
        else if (*c == 'x')
            exclusive = true;
    }
    switch (mode[0]) {
    case 'r':
        road = plus ? OpenRoad::Update : OpenRoad::Read;
        break;
    case 'w':
        road = exclusive ? OpenRoad::CreateNew : OpenRoad::Replace;
        break;
    case 'a':
        road = OpenRoad::Append;
        break;
    default:
        return false;
    }
    reads = plus || mode[0] == 'r';
    return true;
}

class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

} // namespace

int queryStatus(const std::string& path, bool followLinks, Status& out) {
    out = Status{};
    if (!detail::takenWhole(path))
        return EINVAL;
    struct statx st {};
    if (int err = statAt(AT_FDCWD, path.c_str(), followLinks, st))
        return err;
    out.isSymlink = S_ISLNK(st.stx_mode);
    out.kind = kindOfMode(st.stx_mode);
    out.size = st.stx_size;
    out.lastWriteTime = st.stx_mtime.tv_sec;
    out.creationTime = creationOf(st);
    out.lastAccessTime = st.stx_atime.tv_sec;
    out.device = (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    out.inode = st.stx_ino;
    return 0;
}

// The one maker of directory identities, from the extended status of what was opened.
struct DirectoryIdMaker {
    static int at(int dirFd, const char* path, int flags, std::optional<DirectoryId>& out) {
        out.reset();
        struct statx st {};
        if (::statx(dirFd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_TYPE | STATX_MNT_ID, &st) != 0)
            return errno;
        if (!S_ISDIR(st.stx_mode))
            return ENOTDIR;
        // Where the system gives no mount identity, every directory counts as on one mount.
        const std::uint64_t mount = (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0;
        out = DirectoryId((std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor, st.stx_ino, mount);
        return 0;
    }
};

int DirectoryId::ofOpened(int fd, std::optional<DirectoryId>& out) {
    return DirectoryIdMaker::at(fd, "", AT_EMPTY_PATH, out);
}

int DirectoryId::ofPath(const std::string& path, std::optional<DirectoryId>& out) {
    if (!detail::takenWhole(path))
        return EINVAL;
    return DirectoryIdMaker::at(AT_FDCWD, path.c_str(), 0, out);
}

namespace {
// Whether no account other than `uid` and root belongs to group `gid`. An unknown group, or a
// listed member without an account, counts as a stranger.
bool groupIsPrivateTo(gid_t gid, uid_t uid) {
    const auto isStranger = [uid](uid_t member) { return member != uid && member != 0; };
    std::vector<char> buffer(65536);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return false;
    for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
        std::vector<char> accountBuffer(16384);
        passwd account{};
        passwd* known = nullptr;
        if (::getpwnam_r(*member, &account, accountBuffer.data(), accountBuffer.size(), &known) != 0 ||
            known == nullptr || isStranger(known->pw_uid))
            return false;
    }
    // Accounts whose primary group it is: the user database is walked under one lock, its
    // position being shared by the whole process.
    // Never destroyed: a thread the exit does not join may still reach it.
    static std::mutex& walkLock = *new std::mutex();
    std::lock_guard lock(walkLock);
    ::setpwent();
    bool alone = true;
    std::vector<char> accountBuffer(16384);
    passwd account{};
    passwd* next = nullptr;
    while (::getpwent_r(&account, accountBuffer.data(), accountBuffer.size(), &next) == 0 && next != nullptr) {
        if (next->pw_gid == gid && isStranger(next->pw_uid)) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}
} // namespace

int queryOwnership(const std::string& path, Ownership& out) {
    out = Ownership{};
    if (!detail::takenWhole(path))
        return EINVAL;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    out.ownedByUser = st.st_uid == ::geteuid();
    out.ownedByAdministrator = st.st_uid == 0;
    out.writableByGroup = (st.st_mode & S_IWGRP) != 0;
    out.writableByWorld = (st.st_mode & S_IWOTH) != 0;
    out.writableByOthers = out.writableByGroup || out.writableByWorld;
    out.owner = static_cast<std::uint32_t>(st.st_uid);
    out.group = static_cast<std::uint32_t>(st.st_gid);
    if (out.writableByGroup)
        out.groupPrivateToUser = groupIsPrivateTo(st.st_gid, ::geteuid());
    return 0;
}

std::string untrustedReason(const Ownership& ownership) {
    if (!ownership.ownedByUser && !ownership.ownedByAdministrator)
        return "it belongs to user " + std::to_string(ownership.owner);
    if (ownership.writableByWorld)
        return "other users may change it";
    if (ownership.writableByGroup && !ownership.groupPrivateToUser)
        return "members of its group " + std::to_string(ownership.group) + " other than this user may change it";
    return {};
}

bool listingLess(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = lowerAscii(static_cast<unsigned char>(a[i]));
        const unsigned char cb = lowerAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb)
            return ca < cb;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b; // same letters apart from case: bytewise, so the order is total
}

int listDirectory(const std::string& path, std::vector<DirEntry>& out, std::vector<RefusedEntry>* refused) {
    out.clear();
    if (!detail::takenWhole(path))
        return EINVAL;
    if (refused != nullptr)
        refused->clear();
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return errno;
    const int dirFd = ::dirfd(dir);
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* ent = ::readdir(dir);
        if (!ent) {
            result = errno;
            break;
        }
        const char* name = ent->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const char* problem = nullptr;
        std::optional<PathComponent> checked = PathComponent::check(name, &problem);
        if (!checked) {
            if (refused != nullptr)
                refused->push_back(RefusedEntry{name, problem});
            continue;
        }
        DirEntry entry{std::move(*checked)};
        struct statx self {};
        if (statAt(dirFd, name, false, self) != 0) {
            // Removed between readdir and statx: it is no longer there.
            continue;
        }
        entry.isSymlink = S_ISLNK(self.stx_mode);
        const struct statx* info = &self;
        struct statx target {};
        if (entry.isSymlink) {
            // A link is listed as what it points to; a dangling link as a file.
            if (statAt(dirFd, name, true, target) == 0)
                info = &target;
        }
        entry.kind = (entry.isSymlink && info == &self) ? Kind::File : kindOfMode(info->stx_mode);
        entry.size = info->stx_size;
        entry.creationTime = creationOf(*info);
        out.push_back(std::move(entry));
    }
    ::closedir(dir);
    if (result != 0) {
        out.clear();
        return result;
    }
    std::sort(out.begin(), out.end(),
              [](const DirEntry& a, const DirEntry& b) { return listingLess(a.name.text(), b.name.text()); });
    return 0;
}

int openFileItself(const char* path, int flags, int& error) noexcept {
    // Opened without blocking, so that a named pipe without a writer (or a device that waits)
    // is seen and refused instead of holding the caller for ever.
    int fd = -1;
    do
        fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK, 0666);
    while (fd < 0 && errno == EINTR);
    struct stat st {};
    if (fd < 0) {
        error = errno;
        // A pipe without a reader refuses a writer that does not wait: it is no file either.
        if (error == ENXIO && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode))
            error = EINVAL;
        return -1;
    }
    error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    // A directory opens for reading here but is no file: refuse it as the other systems do.
    else if (S_ISDIR(st.st_mode))
        error = EISDIR;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (const int status = ::fcntl(fd, F_GETFL); status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        error = errno;
    if (error != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Opens the file itself: for reading, or for adding at its end.
int openInPlace(const std::string& path, int flags, const char* mode, std::FILE*& out) {
    int err = 0;
    FdGuard fd(openFileItself(path.c_str(), flags, err));
    if (fd.get() < 0)
        return err;
    errno = 0;
    out = ::fdopen(fd.get(), mode);
    if (!out)
        return errno != 0 ? errno : EINVAL;
    fd.release();
    return 0;
}

// A stream that writes a file's new content into a pending output and puts it in place when the
// stream is closed; a failed write, or a failed publication, leaves the file as it was.
struct ContentUnderway {
    ReplacingFileWriter writer;
    int fd = -1;
    int error = 0;
};

ssize_t readUnderway(void* cookie, char* buffer, std::size_t size) {
    auto* underway = static_cast<ContentUnderway*>(cookie);
    for (;;) {
        const ssize_t n = ::read(underway->fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

ssize_t writeUnderway(void* cookie, const char* buffer, std::size_t size) {
    auto* underway = static_cast<ContentUnderway*>(cookie);
    if (const int err = writeAll(underway->fd, buffer, size); err != 0) {
        underway->error = err;
        errno = err;
        return 0;
    }
    return static_cast<ssize_t>(size);
}

int seekUnderway(void* cookie, off64_t* offset, int origin) {
    auto* underway = static_cast<ContentUnderway*>(cookie);
    const off_t position = ::lseek(underway->fd, static_cast<off_t>(*offset), origin);
    if (position < 0)
        return -1;
    *offset = position;
    return 0;
}

int closeUnderway(void* cookie) {
    auto* underway = static_cast<ContentUnderway*>(cookie);
    const int err = underway->error != 0 ? underway->error : underway->writer.commit();
    delete underway; // abandons a content that was not committed
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

// Opens a stream on a new content for `path`, published when the stream is closed: replacing
// the file, or under a free name (`road` CreateNew). Update starts from the file's content.
int openThroughPendingOutput(const std::string& path, OpenRoad road, const char* mode, std::FILE*& out) {
    auto underway = std::make_unique<ContentUnderway>();
    std::FILE* old = nullptr;
    if (road == OpenRoad::Update)
        if (const int err = openInPlace(path, O_RDONLY, "rb", old))
            return err;
    const int err = road == OpenRoad::CreateNew ? underway->writer.openNew(path) : underway->writer.open(path);
    if (err != 0) {
        if (old != nullptr)
            std::fclose(old);
        return err;
    }
    underway->fd = underway->writer.fileDescriptor();
    if (old != nullptr) {
        char buffer[64 * 1024];
        int copyError = 0;
        for (;;) {
            const std::size_t n = std::fread(buffer, 1, sizeof buffer, old);
            if (n > 0)
                copyError = writeAll(underway->fd, buffer, n);
            if (copyError != 0 || n < sizeof buffer)
                break;
        }
        if (copyError == 0 && std::ferror(old))
            copyError = EIO;
        std::fclose(old);
        if (copyError == 0 && ::lseek(underway->fd, 0, SEEK_SET) < 0)
            copyError = errno;
        if (copyError != 0)
            return copyError;
    }
    const cookie_io_functions_t functions{readUnderway, writeUnderway, seekUnderway, closeUnderway};
    out = ::fopencookie(underway.get(), mode, functions);
    if (out == nullptr)
        return errno != 0 ? errno : ENOMEM;
    underway.release(); // the stream's closing deletes it
    return 0;
}

} // namespace

int openFile(const std::string& path, const char* mode, std::FILE*& out) {
    out = nullptr;
    if (!detail::takenWhole(path))
        return EINVAL;
    OpenRoad road = OpenRoad::Read;
    bool reads = false;
    if (!roadOfMode(mode, road, reads))
        return EINVAL;
    switch (road) {
    case OpenRoad::Read:
        return openInPlace(path, O_RDONLY, mode, out);
    case OpenRoad::Append:
        return openInPlace(path, (reads ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND, mode, out);
    case OpenRoad::Replace:
    case OpenRoad::Update:
    case OpenRoad::CreateNew:
        return openThroughPendingOutput(path, road, mode, out);
    }
    return EINVAL;
}

std::int64_t tellFile(std::FILE* file) {
    const off_t pos = ::ftello(file);
    return pos < 0 ? -1 : static_cast<std::int64_t>(pos);
}

int seekFile(std::FILE* file, std::int64_t offset, int origin) {
    if (::fseeko(file, static_cast<off_t>(offset), origin) != 0)
        return errno != 0 ? errno : EINVAL;
    return 0;
}

namespace {

// Copies a regular file's bytes, permissions and modification time into the new file `out` (a
// pending output's, not yet published); EISDIR or EINVAL for a source that is no regular file.
int copyFileInto(const std::string& source, int out) {
    // Opened without waiting: a named pipe is seen and refused, not waited on. A regular file
    // reads the same either way.
    FdGuard in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    struct stat srcStat {};
    if (::fstat(in.get(), &srcStat) != 0)
        return errno;
    if (!S_ISREG(srcStat.st_mode))
        return S_ISDIR(srcStat.st_mode) ? EISDIR : EINVAL;
    if (out < 0)
        return EBADF;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        if (const int err = writeAll(out, buffer, static_cast<std::size_t>(n)))
            return err;
    }
    if (::fchmod(out, srcStat.st_mode & 07777) != 0)
        return errno;
    const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
    return ::futimens(out, times) == 0 ? 0 : errno;
}

// Copies a regular file into the new content `writer` has opened and puts it in place; a copy
// that fails is removed with it. The copy reaches the disk before its name does.
int copyThrough(const std::string& source, ReplacingFileWriter& writer, int opened) {
    int err = opened;
    if (err == 0)
        err = copyFileInto(source, writer.fileDescriptor());
    if (err == 0)
        err = writer.commit();
    return err;
}

} // namespace

// The copies replace or take a name as every writer does (ReplacingFileWriter): a destination
// that is a link has the file its chain names replaced, never the link.
int copyFile(const std::string& source, const std::string& destination) {
    if (!detail::takenWhole(source) || !detail::takenWhole(destination))
        return EINVAL;
    ReplacingFileWriter writer;
    return copyThrough(source, writer, writer.open(destination));
}

int copyFileToNewName(const std::string& source, const std::string& destination) {
    if (!detail::takenWhole(source) || !detail::takenWhole(destination))
        return EINVAL;
    ReplacingFileWriter writer;
    return copyThrough(source, writer, writer.openNew(destination));
}

int copyFileToNewName(const std::string& source, const OutputPlace& destination) {
    if (!detail::takenWhole(source))
        return EINVAL;
    ReplacingFileWriter writer;
    return copyThrough(source, writer, writer.openNew(destination));
}

namespace {

// A path without the slashes it ends with ("/" stays), and whether it had any.
std::pair<std::string, bool> withoutEndingSlashes(const std::string& path) {
    std::size_t length = path.size();
    while (length > 1 && path[length - 1] == '/') {
        --length;
    }
    return {path.substr(0, length), length != path.size()};
}

// Moves the entry at `source` to the place of `destination` by the one rename that puts entries in
// place, relative to handles of both directories opened here. A replacing move takes the place as
// every replacing writer does: a link at the destination has the file its chain names replaced,
// never the link. A path that ends in '/' names a directory, as rename(2) reads it: the entry is
// the one named without the slashes, and the source's name keeps one, so the system itself refuses
// anything but a directory (ENOTDIR) in the rename. A directory under the new name is never
// replaced: EEXIST, whatever the source (the system says EISDIR for a file there).
int moveEntry(const std::string& source, const std::string& destination, PendingOutput::Publication how) {
    const auto [sourceEntry, sourceSlash] = withoutEndingSlashes(source);
    const auto [destinationEntry, destinationSlash] = withoutEndingSlashes(destination);
    CheckedDirectory from;
    std::optional<PathComponent> fromEntry;
    if (const int err = openPlaceOf(sourceEntry, AtALink::Refuse, from, fromEntry))
        return err;
    std::string fromName = fromEntry->text();
    if (sourceSlash || destinationSlash)
        fromName += '/';
    AtALink atALink = AtALink::Refuse;
    switch (how) {
    case PendingOutput::Publication::UnderAFreeName:
        break;
    case PendingOutput::Publication::ReplacingAFile:
        atALink = AtALink::WriteWhatItNames;
        break;
    }
    CheckedDirectory to;
    std::optional<PathComponent> toName;
    if (const int err = openPlaceOf(destinationEntry, atALink, to, toName))
        return err;
    const int error =
        putEntryInPlace(from.descriptor(), fromName.c_str(), to.descriptor(), toName->text().c_str(), how);
    return error == EISDIR ? EEXIST : error;
}

} // namespace

int renameNoReplace(const std::string& source, const std::string& destination) {
    if (!detail::takenWhole(source) || !detail::takenWhole(destination))
        return EINVAL;
    return moveEntry(source, destination, PendingOutput::Publication::UnderAFreeName);
}

int moveFile(const std::string& source, const std::string& destination) {
    if (!detail::takenWhole(source) || !detail::takenWhole(destination))
        return EINVAL;
    return moveEntry(source, destination, PendingOutput::Publication::ReplacingAFile);
}

int removeFile(const std::string& path) {
    if (!detail::takenWhole(path))
        return EINVAL;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int removeDirectory(const std::string& path) {
    if (!detail::takenWhole(path))
        return EINVAL;
    return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

int makeDirectory(const std::string& path) {
    if (!detail::takenWhole(path))
        return EINVAL;
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

namespace {

// Whether the opened directory `fd` may be written through: 0, or EXDEV when `admit` refuses its
// identity.
int admitOpened(int fd, const DirectoryAdmission& admit) {
    if (!admit)
        return 0;
    std::optional<DirectoryId> opened;
    if (const int err = DirectoryId::ofOpened(fd, opened))
        return err;
    return admit(*opened) ? 0 : EXDEV;
}

} // namespace

int makeDirectoriesBelow(const std::string& base, std::string_view relative, CheckedDirectory& out,
                         std::size_t* failedLength, const DirectoryAdmission& admit) {
    out = CheckedDirectory();
    if (failedLength != nullptr)
        *failedLength = 0;
    if (!detail::takenWhole(base) || !detail::takenWhole(relative))
        return EINVAL;
    CheckedDirectory directory;
    if (const int err = CheckedDirectory::open(base, directory))
        return err;
    if (const int err = admitOpened(directory.descriptor(), admit))
        return err;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string_view part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (failedLength != nullptr)
            *failedLength = end;
        const std::optional<PathComponent> name = PathComponent::check(std::string(part));
        if (!name)
            return part.size() > MAX_PATH_COMPONENT_LENGTH ? ENAMETOOLONG : EINVAL;
        CheckedDirectory next;
        int err = directory.openBelow(*name, next);
        if (err == ENOENT) {
            // mkdirat never follows a link at the new name: a link that appeared meanwhile makes
            // it fail with EEXIST, and the opening below then refuses the link.
            if (::mkdirat(directory.descriptor(), name->text().c_str(), 0777) != 0 && errno != EEXIST)
                return errno;
            err = directory.openBelow(*name, next);
        }
        if (err != 0)
            return err;
        directory = std::move(next);
        if (const int refused = admitOpened(directory.descriptor(), admit))
            return refused;
    }
    if (failedLength != nullptr)
        *failedLength = 0;
    out = std::move(directory);
    return 0;
}

int makeDirectoriesBelow(const std::string& base, std::string_view relative, std::size_t* failedLength,
                         const DirectoryAdmission& admit) {
    CheckedDirectory made;
    return makeDirectoriesBelow(base, relative, made, failedLength, admit);
}

int setReadOnly(const std::string& path, bool readOnly) {
    if (!detail::takenWhole(path))
        return EINVAL;
    // The file is opened once and changed through its own entry in /proc, so the permissions read
    // are those of the file changed, whatever the path names meanwhile.
    FdGuard file(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (file.get() < 0)
        return errno;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        return errno;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    const std::optional<OwnProcPath> itself = OwnProcPath::ofDescriptor(file.get(), "");
    if (!itself)
        return EBADF;
    return ::chmod(itself->c_str(), mode) == 0 ? 0 : errno;
}

std::string currentDirectory() {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            buffer.resize(std::strlen(buffer.c_str()));
            return buffer;
        }
        if (errno != ERANGE || buffer.size() >= (1u << 20))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

int setCurrentDirectory(const std::string& path) {
    if (!detail::takenWhole(path))
        return EINVAL;
    return ::chdir(path.c_str()) == 0 ? 0 : errno;
}

} // namespace platform::fs
