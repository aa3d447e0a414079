/*
 * Reads and writes a file at explicit offsets through a POSIX descriptor, and maps ranges of it
 * read-only into memory. RandomAccessFile owns its descriptor, with -1 for none, and moving hands
 * it over. Offsets go to pread and pwrite, so the shared file position is neither used nor moved.
 * MappedView borrows the descriptor only for mmap, so a mapping outlives the closing of its file.
 */
#include "platform/random_access_file.hpp"
#include "system_path.hpp"

#include "platform/stdio_files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::fs {
namespace {
constexpr std::uint64_t kMaxTransfer = static_cast<std::uint64_t>(std::numeric_limits<ssize_t>::max());
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
} // namespace

RandomAccessFile::RandomAccessFile(RandomAccessFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

int RandomAccessFile::openForReading(std::string_view path) {
    // Closing first means a failed open leaves the object empty, not on its former file.
    close();
    if (!detail::takenWhole(path))
        return EINVAL;
    // Non-blocking, so that a named pipe without a writer is refused at once instead of holding
    // the call; the flag is cleared again for a regular file.
    const int fd = ::open(nativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Saved before close, which may overwrite errno.
        const int error = errno;
        ::close(fd);
        return error;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    // Stored only once the checks have passed; the failing paths above close fd themselves.
    descriptor_ = fd;
    return 0;
}

void RandomAccessFile::close() {
    if (descriptor_ >= 0)
        ::close(std::exchange(descriptor_, -1));
}

// Repeats pread until count bytes are in or the file ends, so a short result means the end. Asking
// 100 bytes at offset 960 of a 1000-byte file gets 40, then 0, and returns 40 with error 0. A
// failure returns -1 even after some bytes have reached the buffer.
std::int64_t RandomAccessFile::readAt(void* buffer, std::uint64_t count, std::uint64_t offset, int& error) const {
    error = 0;
    if (count > kMaxTransfer || offset > kMaxOffset) {
        error = EINVAL;
        return -1;
    }
    auto* at = static_cast<char*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        if (offset + done > kMaxOffset)
            break; // nothing lies beyond the largest position
        const ssize_t got = ::pread(descriptor_, at + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return -1;
        }
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t RandomAccessFile::writeAt(const void* buffer, std::uint64_t count, std::uint64_t offset,
                                       int& error) const {
    error = 0;
    // The subtraction cannot wrap, since the offset is tested before it; offset + count could.
    // Unlike readAt, a range crossing the largest position is refused whole, before anything is
    // written.
    if (count > kMaxTransfer || offset > kMaxOffset || count > kMaxOffset - offset) {
        error = EINVAL;
        return -1;
    }
    const auto* at = static_cast<const char*>(buffer);
    std::uint64_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(descriptor_, at + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            // Bytes from earlier rounds stay in the file, and their number is not reported.
            error = errno;
            return -1;
        }
        done += static_cast<std::uint64_t>(put);
    }
    return static_cast<std::int64_t>(done);
}

// Leaves out untouched on failure.
int RandomAccessFile::size(std::uint64_t& out) const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0)
        return errno;
    out = static_cast<std::uint64_t>(status.st_size);
    return 0;
}

std::size_t mappingGranularity() {
    static const std::size_t granularity = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return granularity;
}

MappedView::MappedView(MappedView&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), length_(std::exchange(other.length_, 0)) {}

MappedView& MappedView::operator=(MappedView&& other) noexcept {
    if (this != &other) {
        unmap();
        base_ = std::exchange(other.base_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

int MappedView::map(const RandomAccessFile& file, std::uint64_t offset, std::uint64_t length) {
    // The old mapping goes even if the new one is then refused.
    unmap();
    // mmap needs a page-aligned offset: with 4096-byte pages 8192 passes and 5000 gives EINVAL.
    if (length == 0 || offset % mappingGranularity() != 0 || offset > kMaxOffset || length > kMaxOffset - offset ||
        length > std::numeric_limits<std::size_t>::max())
        return EINVAL;
    void* base = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_PRIVATE, file.descriptor(),
                        static_cast<off_t>(offset));
    if (base == MAP_FAILED)
        return errno;
    base_ = base;
    length_ = static_cast<std::size_t>(length);
    return 0;
}

void MappedView::unmap() {
    // A null base marks an empty view, so repeated calls do nothing.
    if (base_ != nullptr)
        ::munmap(std::exchange(base_, nullptr), std::exchange(length_, 0));
}

} // namespace platform::fs
