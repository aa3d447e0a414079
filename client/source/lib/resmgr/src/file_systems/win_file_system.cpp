/*
 * Serves queries, reads, writes, moves and erasures on the operating system's files, relative to a
 * base directory. Typed queries, opens, reads and writes first ask the optional resolver, which
 * may rewrite the path or send the request on to the native file system. What stays here is joined
 * to the base, refused if it climbs out or is too long, then normalised and checked for letter
 * case. Reads share one opener, while whole-file writes go through a writer whose content counts
 * only once committed. The resolver is shared between threads under a mutex, and readOnly_ stops
 * writing, moving and erasing.
 */
#include "resmgr/win_file_system.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "cstdrq/zq_util.hpp"
#include "cstdrq/zq_util_windows.hpp"
#include "file_system_log.hpp"
#include "platform/file_system.hpp"
#include "platform/path_component.hpp"
#include "platform/replacing_file_writer.hpp"
#include "platform/text_conversion.hpp"
#include "platform/tree_removal.hpp"
#include "resmgr/file_system_host.hpp"

using resmgr::fs_detail::CATEGORY_RESMGR;
using resmgr::fs_detail::logFs;
using resmgr::fs_detail::logFsPrintf;

namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// The form the operating system takes: '/' separators.
std::string toOsPath(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The empty output span makes the conversion only measure the text. Units differ from bytes: "é"
// is two bytes in UTF-8 but one unit, and a character beyond U+FFFF is four bytes but two units.
size_t utf16Units(std::string_view text) {
    if (text.empty())
        return 0;
    return platform::utf8ToUtf16(text, std::span<char16_t>()).length;
}

// Refuses (with an ERROR) a path that the system would take differently from its text: one
// with a zero byte, which would end it early, or one longer than `limit` UTF-16 units.
bool checkPathText(std::string_view path, size_t limit) {
    if (path.find('\0') != std::string_view::npos) {
        // Only the part before the zero byte is logged, which is as far as a %s argument can be
        // shown.
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: Path contains a zero byte: %s\n",
                    std::string(path.substr(0, path.find('\0'))).c_str());
        return false;
    }
    const size_t units = utf16Units(path);
    if (units > limit) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR,
                    "WinFileSystem: Path is too long (%zu UTF-16 units, at most %zu): %s\n", units, limit,
                    std::string(path).c_str());
        return false;
    }
    return true;
}

// Whether the ".." components of a resource path climb above the directory it is relative to.
bool climbsAboveBase(std::string_view path) {
    // Counts how many components the walk is below the base. For "a/../../b" it goes 1, 0, and the
    // second ".." finds 0, so the path climbs out; "a/../b" goes 1, 0, 1 and stays inside. Going
    // back down later does not help: "../a" is refused at its first component.
    size_t depth = 0;
    size_t start = 0;
    // The bound includes path.size() so that the walk also ends properly after a trailing
    // separator: the last component is then empty and is ignored, as are those made by doubled
    // separators.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            if (depth == 0)
                return true;
            --depth;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

// The form a full path is handed to the system in: '/' separators, "." and ".." resolved as text
// and no trailing separator. The system would resolve a ".." only after following the link
// before it, so "sub/link/../x" would name a file below the link's target; resolved as text it
// names the file that the containment check approved. The root and leading ".." components of a
// relative base are kept.
std::string systemForm(std::string_view full) {
    if (full.empty())
        return std::string();
    // For example "res\sub\link\..\x" becomes "res/sub/x". Separators are converted first, because
    // a backslash is an ordinary character to std::filesystem outside Windows and the ".." would
    // not be seen as a component.
    std::string out = std::filesystem::path(toOsPath(full)).lexically_normal().generic_string();
    // Normalising keeps a trailing separator, so "res/sub/" still needs trimming. The size test
    // leaves the root "/" whole.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Lists a system path; every entry whose name could be read back as more than one component (a
// resource path takes '\' for a separator and "X:" for a drive) is left out with a WARNING that
// names the directory as `shown`.
int listEntries(const std::string& osPath, std::string_view shown, std::vector<platform::fs::DirEntry>& entries) {
    std::vector<platform::fs::RefusedEntry> refused;
    // Refused entries come back in their own list and do not make the call fail; the returned
    // error concerns the listing as a whole, with 0 for success.
    const int error = platform::fs::listDirectory(osPath, entries, &refused);
    for (const platform::fs::RefusedEntry& entry : refused)
        logFsPrintf(ZQ::LogLevel::WARNING, CATEGORY_RESMGR,
                    "WinFileSystem: Skipping the entry '%s' of '%s': its name %s\n", entry.name.c_str(),
                    std::string(shown).c_str(), entry.problem);
    return error;
}

// Negative times become 0, since a plain cast to unsigned would turn -1 into 18446744073709551615.
uint64_t secondsOrZero(int64_t seconds) { return seconds > 0 ? static_cast<uint64_t>(seconds) : 0; }

// The generic category reads the number as an errno value, so callers must pass errno codes and
// not native Windows error codes.
std::string errorText(int error) { return std::generic_category().message(error); }
} // namespace

WinFileSystem::WinFileSystem(std::string basePath, bool realmSpecific)
    : IFileSystem(realmSpecific), basePath_(std::move(basePath)) {
    // fullPath joins by plain concatenation and relies on this separator: "res" is stored as
    // "res\", so "a.txt" gives "res\a.txt". An empty base stays empty, because a separator there
    // would turn relative paths into paths from the root.
    if (!basePath_.empty() && !isSeparator(basePath_.back()))
        basePath_ += '\\';
}

WinFileSystem::~WinFileSystem() = default;

// Installs a resolver in place of any earlier one and returns a registration that can take it out
// again. The registration holds the same shared pointer as the file system, and that pointer is
// how reset() recognises its own resolver. A missing resolver or file system gives an empty
// registration and changes nothing.
WinFileSystem::PathResolverRegistration WinFileSystem::installPathResolver(SmartPointer<WinFileSystem> fileSystem,
                                                                           PathResolver resolver) {
    if (!resolver || !fileSystem)
        return PathResolverRegistration();
    auto shared = std::make_shared<const PathResolver>(std::move(resolver));
    {
        std::lock_guard<std::mutex> lock(fileSystem->resolverMutex_);
        fileSystem->pathResolver_ = shared;
    }
    return PathResolverRegistration(std::move(fileSystem), std::move(shared));
}

// Removes the resolver only if it is still the one this registration installed. If A is installed
// and then B, resetting A returns false and leaves B working. The members are emptied first, so a
// second call finds nothing to do and returns false.
bool WinFileSystem::PathResolverRegistration::reset() {
    const std::shared_ptr<const PathResolver> resolver = std::exchange(resolver_, nullptr);
    // This local reference must be declared before the lock: locals are destroyed in reverse
    // order, so the mutex is released while the file system that holds it is still alive.
    const SmartPointer<WinFileSystem> fileSystem = std::move(fileSystem_);
    fileSystem_ = nullptr;
    if (!resolver || !fileSystem)
        return false;
    std::lock_guard<std::mutex> lock(fileSystem->resolverMutex_);
    if (fileSystem->pathResolver_ != resolver)
        return false;
    fileSystem->pathResolver_ = nullptr;
    return true;
}

// Copies the shared pointer under the lock and calls the resolver after releasing it, so a
// resolver may itself use this file system or change the registration without a deadlock. The copy
// keeps the resolver alive during the call, which also means that a call already under way can
// outlast a reset() on another thread.
bool WinFileSystem::resolvePath(std::string_view path, AccessType type, std::string& out) const {
    std::shared_ptr<const PathResolver> resolver;
    {
        std::lock_guard<std::mutex> lock(resolverMutex_);
        resolver = pathResolver_;
    }
    if (!resolver)
        return false;
    out = (*resolver)(path, type);
    return true;
}

// Only the base path is carried over: the clone is not realm specific, and neither the installed
// resolver nor the read-only state is passed to it.
SmartPointer<WinFileSystem> WinFileSystem::clone() const {
    return SmartPointer<WinFileSystem>(new WinFileSystem(basePath_, false));
}

// Returns true only when the caller must forward the request to `delegate`. False means that the
// caller goes on itself, but `path` may have been rewritten by then, so callers must use it and
// not a copy made earlier.
bool WinFileSystem::resolve(std::string_view& path, std::string& storage, AccessType type,
                            IFileSystemPtr& delegate) const {
    if (!resolvePath(path, type, storage))
        return false;
    // The view now points into the caller's `storage`, which must therefore live, unchanged, as
    // long as `path` is used.
    path = storage;
    if (!ZQUtil::isAbsolutePath(path))
        return false;
    // An absolute answer is the native file system's business; the native file system itself
    // goes on with the answer rather than handing the request to itself again.
    IFileSystemPtr native = fileSystemHost()->nativeFileSystem();
    if (!native || native.get() == this)
        return false;
    delegate = std::move(native);
    return true;
}

void WinFileSystem::reportAccess(std::string_view fileSystem, std::string_view path, std::string_view caller) const {
    fileSystemHost()->checkAccessFromCallingThread(fileSystem, path, caller);
}

bool WinFileSystem::fullPath(std::string_view path, std::string& out, const char* caller) const {
    // The check has to come before the join. In "res\..\x" the ".." would merely cancel the "res"
    // of the base, and the joined text would no longer show that the caller's part had left it.
    if (climbsAboveBase(path)) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "%s: Path leads outside the base directory '%s': %s\n",
                    caller, basePath_.c_str(), std::string(path).c_str());
        return false;
    }
    out = basePath_;
    out += path;
    return checkPathText(out, MAX_PATH_UNITS);
}

// Puts the base in front of the path in every case, unlike absolutePath, and writes `out` only on
// success. The calls that create, move, copy or erase use this form.
bool WinFileSystem::systemPath(std::string_view path, std::string& out, const char* caller) const {
    std::string full;
    if (!fullPath(path, full, caller))
        return false;
    out = systemForm(full);
    return true;
}

// A path that is already absolute is taken as it stands; the base and the check against climbing
// apply to relative paths only. The limits on zero bytes and length hold for both.
bool WinFileSystem::absolutePath(std::string_view path, std::string& out, const char* caller) const {
    if (!ZQUtil::isAbsolutePath(path))
        return fullPath(path, out, caller);
    out.assign(path);
    return checkPathText(out, MAX_PATH_UNITS);
}

FileType WinFileSystem::getAbsoluteFileType(std::string_view path, FileInfo* info) {
    ZQ_GUARD;
    fileSystemHost()->checkAccessFromCallingThread("", path, "WinFileSystem::getAbsoluteFileType");
    if (path.empty())
        return FileType::NOT_FOUND;
    return getAbsoluteFileTypeInternal(path, info);
}

// Answers for a path that is already complete, with no base, resolver or case check. `info` may be
// null, and it is filled in only when something was found.
FileType WinFileSystem::getAbsoluteFileTypeInternal(std::string_view path, FileInfo* info) {
    ZQ_GUARD;
    if (path.empty() || !checkPathText(path, MAX_TYPE_QUERY_UNITS))
        return FileType::NOT_FOUND;
    platform::fs::Status status;
    // The true asks for the target of a link, so a dangling link counts as not found here;
    // eraseFileOrDirectory passes false to see the link itself.
    if (platform::fs::queryStatus(toOsPath(path), true, status) != 0 || status.kind == platform::fs::Kind::None)
        return FileType::NOT_FOUND;
    if (info != nullptr) {
        info->size = status.size;
        info->created = secondsOrZero(status.creationTime);
        info->modified = secondsOrZero(status.lastWriteTime);
        info->accessed = secondsOrZero(status.lastAccessTime);
    }
    // Whatever exists and is not a directory is reported as a file.
    return status.kind == platform::fs::Kind::Directory ? FileType::DIRECTORY : FileType::FILE;
}

FileType WinFileSystem::getFileType(std::string_view path, FileInfo* info) {
    ZQ_GUARD;
    std::string storage;
    IFileSystemPtr delegate;
    if (resolve(path, storage, AccessType::FILE_TYPE, delegate))
        return delegate->getFileType(path, info);
    // The access is reported before the path is examined, so requests that are then refused or
    // find nothing are reported too.
    reportAccess(basePath_, path, "WinFileSystem::getFileType");
    if (path.empty())
        return FileType::NOT_FOUND;
    std::string full;
    if (!absolutePath(path, full, "WinFileSystem::getFileType"))
        return FileType::NOT_FOUND;
    full = ZQUtil::normalisePath(full);
    // A path whose letter case does not match counts as missing, even on a system that would open
    // it regardless.
    if (!caseChecker_.check(full, true))
        return FileType::NOT_FOUND;
    return getAbsoluteFileTypeInternal(full, info);
}

FileType WinFileSystem::getFileTypeEx(std::string_view path, FileInfoEx* info) {
    ZQ_GUARD;
    std::string storage;
    IFileSystemPtr delegate;
    if (resolve(path, storage, AccessType::FILE_TYPE, delegate))
        return delegate->getFileTypeEx(path, info);
    const FileType type = getFileType(path, info);
    // The flags are input: the caller sets FLAG_CRC32 before the call to ask for the checksum. It
    // is left out otherwise because it takes the file's content, not just its status.
    if (type == FileType::FILE && info != nullptr && (info->flags & FileInfoEx::FLAG_CRC32) != 0)
        info->crc32 = computeStreamerCrc(streamFile(path));
    return type;
}

bool WinFileSystem::setFileReadOnly(std::string_view path, bool readOnly) {
    ZQ_GUARD;
    // The path as it is given: neither the base nor the resolver apply.
    if (path.empty() || !checkPathText(path, MAX_ATTRIBUTE_PATH_UNITS))
        return false;
    return platform::fs::setReadOnly(toOsPath(path), readOnly) == 0;
}

std::vector<platform::fs::PathComponent> WinFileSystem::listDirectory(const std::string& full,
                                                                      std::string_view shown) const {
    reportAccess("", full, "WinFileSystem::readDirectory");
    std::string osPath = systemForm(full);
    if (osPath.empty())
        osPath.push_back('.'); // the current directory
    std::vector<platform::fs::DirEntry> entries;
    std::vector<platform::fs::PathComponent> names;
    // A listing that fails gives an empty list, which callers cannot tell from an empty directory.
    if (listEntries(osPath, shown, entries) != 0)
        return names;
    names.reserve(entries.size());
    for (auto& entry : entries)
        names.push_back(std::move(entry.name));
    return names;
}

// An empty path lists the base directory itself. The resolver is not asked, and a path that is
// refused gives an empty list.
std::vector<platform::fs::PathComponent> WinFileSystem::readDirectory(std::string_view path) {
    ZQ_GUARD;
    std::string absolute;
    if (!absolutePath(path, absolute, "WinFileSystem::readDirectory") || !caseChecker_.check(absolute, true))
        return {};
    std::string full;
    if (!fullPath(path, full, "WinFileSystem::readDirectory"))
        return {};
    return listDirectory(full, path);
}

// Lists the directory anew on each call, so a position holds only while the directory's content
// stays the same, and reading n files this way costs n listings.
SmartPointer<BinaryBlock> WinFileSystem::readFile(std::string_view directory, uint64_t position) {
    ZQ_GUARD;
    const std::vector<platform::fs::PathComponent> names = readDirectory(directory);
    // Comparing in 64 bits before the cast below means that a large position cannot be cut down to
    // a valid index where size_t has 32 bits.
    if (position >= names.size())
        return nullptr;
    return readFile(platform::fs::joinPath(directory, names[static_cast<size_t>(position)]));
}

SmartPointer<BinaryBlock> WinFileSystem::readFile(std::string_view path) {
    ZQ_GUARD;
    std::string storage;
    IFileSystemPtr delegate;
    if (resolve(path, storage, AccessType::OPEN, delegate))
        return delegate->readFile(path);
    reportAccess(basePath_, path, "WinFileSystem::readFile");

    // The opener runs the resolver again, on the path as rewritten above, so a resolver may be
    // asked about its own answer.
    std::FILE* file = posixFileOpen(path, "rb");
    if (file == nullptr)
        return nullptr;
    // Closes the file on every return below, including the failures.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
    const std::string pathText(path);

    // 64-bit positions, so files of 2 GiB and more are measured and read in full.
    if (platform::fs::seekFile(file, 0, SEEK_END) != 0) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: fseek failed %s\n", pathText.c_str());
        return nullptr;
    }
    const int64_t size = platform::fs::tellFile(file);
    if (size < 0 || platform::fs::seekFile(file, 0, SEEK_SET) != 0) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: fseek failed %s\n", pathText.c_str());
        return nullptr;
    }
    // An empty file gives null just as a missing one does; only the log tells them apart.
    if (size == 0) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: No data in %s\n", pathText.c_str());
        return nullptr;
    }

    SmartPointer<BinaryBlock> block(new BinaryBlock(nullptr, size, "BinaryBlock/WinFileSystem"));
    // The block was asked to allocate its own memory, so both the data and the length are checked
    // before anything is read into it.
    if (!block->hasData() || block->len() != size) {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: Failed to alloc %d bytes for '%s'\n", size,
                    pathText.c_str());
        return nullptr;
    }
    char* out = block->data();
    uint64_t left = static_cast<uint64_t>(size);
    while (left > 0) {
        // Reads at most 1 GiB at a time: a file of 2.5 GiB takes three reads, of 1, 1 and 0.5 GiB.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, 1u << 30));
        // A short read is a failure, not the end of the data, since the size was measured
        // beforehand. A file that shrinks in between therefore gives null and never a partly
        // filled block.
        if (std::fread(out, 1, chunk, file) != chunk) {
            logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: Error reading from %s\n",
                        pathText.c_str());
            return nullptr;
        }
        out += chunk;
        left -= chunk;
    }
    return block;
}

bool WinFileSystem::makeDirectory(std::string_view path) {
    ZQ_GUARD;
    if (readOnly_)
        return false;
    std::string osPath;
    if (!systemPath(path, osPath, "WinFileSystem::makeDirectory"))
        return false;
    return platform::fs::makeDirectory(osPath) == 0;
}

// Holds the checks shared by opening and writing, and leaves the normalised path in `full`. A
// read-only file system refuses only the modes that write.
bool WinFileSystem::prepareOpen(std::string_view path, const char* mode, std::string& full) const {
    if (mode == nullptr)
        return false;
    if (readOnly_ && opensForWriting(mode))
        return false;
    std::string absolute;
    if (!absolutePath(path, absolute, "WinFileSystem::posixFileOpen"))
        return false;
    full = ZQUtil::normalisePath(absolute);
    if (!caseChecker_.check(full, true))
        return false;
    // fullPath judged only the caller's part of the path. This also turns away a result that still
    // starts with ".." because the base itself does.
    if (full.size() >= 2 && full[0] == '.' && full[1] == '.') {
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: Path begins with '..': %s\n", full.c_str());
        return false;
    }
    return true;
}

bool WinFileSystem::openWriter(platform::fs::ReplacingFileWriter& writer, const std::string& full) {
    const int error = writer.open(toOsPath(full));
    // A path that has no place here (a missing directory on the way) is the silent false of a
    // failed open, as zq_fopen gives it: the multi-file-system asks each mount in turn.
    if (error != 0 && error != ENOENT && error != ENOTDIR)
        logFsPrintf(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: Can't open %s for writing: %s (%d)\n",
                    full.c_str(), errorText(error).c_str(), error);
    return error == 0;
}

bool WinFileSystem::writeFile(std::string_view path, SmartPointer<BinaryBlock> block, bool binary) {
    ZQ_GUARD;
    RQ_ASSERT(block.exists());
    if (readOnly_)
        return false;
    std::string storage;
    IFileSystemPtr delegate;
    if (resolve(path, storage, AccessType::WRITE, delegate))
        return delegate->writeFile(path, std::move(block), binary);

    std::string full;
    // The mode serves only the checks in prepareOpen. The writer is opened without it, so text and
    // binary blocks are written byte for byte alike.
    if (!prepareOpen(path, binary ? "wb" : "wt", full))
        return false;
    platform::fs::ReplacingFileWriter writer;
    if (!openWriter(writer, full))
        return false;
    // An empty block must skip fwrite, which returns 0 for a size of 0 and would look like a
    // failure; it still goes on to the commit. With the whole block as one item, a result of 1
    // means that all of it was taken.
    const bool written =
        block->len() <= 0 || std::fwrite(block->cdata(), static_cast<size_t>(block->len()), 1, writer.stream()) == 1;
    block = nullptr;
    // The commit is tried only after a complete write, and its own failure counts as a failed
    // write, since buffered data may meet a full disk only then.
    if (!written || writer.commit() != 0) {
        writer.abandon();
        logFs(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: Error writing to {}. Disk full?\n", full);
        return false;
    }
    return true;
}

bool WinFileSystem::writeFileFromStreamer(std::string_view path, const SmartPointer<IFileStreamer>& streamer) {
    ZQ_GUARD;
    if (readOnly_ || !streamer)
        return false;
    std::string storage;
    IFileSystemPtr delegate;
    if (resolve(path, storage, AccessType::WRITE, delegate))
        return delegate->writeFileFromStreamer(path, streamer);

    std::string full;
    if (!prepareOpen(path, "wb", full))
        return false;
    platform::fs::ReplacingFileWriter writer;
    if (!openWriter(writer, full))
        return false;
    const auto buffer = std::make_unique<char[]>(STREAM_CHUNK);
    // The streamer's remaining count decides when the copy is done. A read may return less than a
    // full chunk, and just those bytes are written, but a read of 0 while something remains is a
    // failure; without that test the loop would never end.
    while (streamer->remaining() != 0) {
        const uint64_t count = streamer->read(STREAM_CHUNK, buffer.get());
        if (count == 0)
            return false; // the writer drops the unfinished content
        if (std::fwrite(buffer.get(), static_cast<size_t>(count), 1, writer.stream()) != 1) {
            logFs(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: Error writing to {}. Disk full?\n", full);
            return false;
        }
    }
    if (writer.commit() != 0) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_RESMGR, "WinFileSystem: Error writing to {}. Disk full?\n", full);
        return false;
    }
    return true;
}

bool WinFileSystem::moveFileOrDirectory(std::string_view from, std::string_view to) {
    ZQ_GUARD;
    return transfer(from, to, &platform::fs::moveFile, "WinFileSystem::moveFileOrDirectory");
}

bool WinFileSystem::copyFileOrDirectory(std::string_view from, std::string_view to) {
    ZQ_GUARD;
    return transfer(from, to, &platform::fs::copyFile, "WinFileSystem::copyFileOrDirectory");
}

// The common body of moving and copying, which differ only in the platform function passed in. The
// resolver is not asked, and both paths are taken relative to the base.
bool WinFileSystem::transfer(std::string_view from, std::string_view to,
                             int (*operation)(const std::string&, const std::string&), const char* caller) {
    if (readOnly_)
        return false;
    std::string source;
    std::string destination;
    // Both paths are checked before the operation starts, so a refused destination leaves the
    // source untouched.
    if (!systemPath(from, source, caller) || !systemPath(to, destination, caller))
        return false;
    return operation(source, destination) == 0;
}

bool WinFileSystem::eraseFileOrDirectory(std::string_view path) {
    ZQ_GUARD;
    if (readOnly_)
        return false;
    // The type as every other query sees it (a case mismatch is missing); a dangling link is
    // still erased.
    const FileType type = getFileType(path, nullptr);
    std::string osPath;
    if (!systemPath(path, osPath, "WinFileSystem::eraseFileOrDirectory"))
        return false;
    // A symbolic link is removed itself, never what it points to, so erasing a tree never
    // reaches outside it.
    platform::fs::Status self;
    // Asking about the entry itself separates two cases that getFileType calls missing: a dangling
    // link passes because it is a symlink, while "Readme" asked for as "readme" on a system that
    // ignores case exists but is no link, and is refused.
    if (platform::fs::queryStatus(osPath, false, self) != 0 || (type == FileType::NOT_FOUND && !self.isSymlink))
        return false;
    // The platform's one removal walk: a link or a file is deleted itself, a directory after
    // everything in it, relative to the directories it opened, so the erase stays inside the tree.
    // An entry whose name is no component is left, as a listing leaves it out, and a folder
    // something is mounted on is never entered; what is left keeps its directory.
    const int error = platform::fs::removeTree(osPath, platform::fs::RemovedNames::OnlyComponents);
    // Removal is not undone on failure: false can mean that part of the tree has already gone.
    if (error != 0)
        logFsPrintf(ZQ::LogLevel::WARNING, CATEGORY_RESMGR, "WinFileSystem: Could not erase '%s' whole: %s\n",
                    std::string(path).c_str(), errorText(error).c_str());
    return error == 0;
}

// Gives an open stream that the caller must close, or null. Opening for writing here goes straight
// to zq_fopen and not through the replacing writer, so there is no commit step that could hold
// back unfinished content.
std::FILE* WinFileSystem::posixFileOpen(std::string_view path, const char* mode) {
    ZQ_GUARD;
    std::string storage;
    IFileSystemPtr delegate;
    if (resolve(path, storage, opensForWriting(mode) ? AccessType::WRITE : AccessType::OPEN, delegate))
        return delegate->posixFileOpen(path, mode);
    std::string full;
    if (!prepareOpen(path, mode, full))
        return nullptr;
    std::FILE* file = zq_fopen(full.c_str(), mode);
    // A stream that comes back with its error flag already set is closed here, so callers need
    // only test for null.
    if (file != nullptr && std::ferror(file)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

SmartPointer<IFileStreamer> WinFileSystem::streamFile(std::string_view path) {
    ZQ_GUARD;
    std::string storage;
    IFileSystemPtr delegate;
    if (resolve(path, storage, AccessType::OPEN, delegate))
        return delegate->streamFile(path);
    std::FILE* file = posixFileOpen(path, "rb");
    if (file == nullptr)
        return nullptr;
    // The handle passes to the streamer; nothing in this method closes it.
    return SmartPointer<IFileStreamer>(new FileHandleStreamer(file));
}

// Returns the base joined with the path, so the result is still relative when the base is. Neither
// the resolver nor the case check is involved.
std::string WinFileSystem::getAbsolutePath(std::string_view path) {
    ZQ_GUARD;
    std::string out;
    // The string has to be cleared because fullPath fills it before the length check: an overlong
    // path would otherwise be returned as if it were usable.
    if (!absolutePath(path, out, "WinFileSystem::getAbsolutePath"))
        out.clear();
    return out;
}
