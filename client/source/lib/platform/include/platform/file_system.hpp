// Platform layer: files and directories.
//
// The narrow set of operating-system file facilities that the doRire file layer needs: opening
// stdio streams with 64-bit positions, status queries, sorted directory listings, copy, move,
// delete, directory creation, the read-only attribute and the working directory.
//
// Paths are UTF-8 with '/' separators (callers convert). Every failing call returns the
// operating system's error number (errno); 0 means success. Nothing here follows a symbolic
// link unless it says so.
#pragma once

#include <cstdint>
#include <functional>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_component.hpp"

namespace platform::fs {

class CheckedDirectory;
struct OutputPlace;

// What a path names.
enum class Kind : std::uint8_t {
    None,      // nothing there
    Directory, // a directory
    File,      // anything else: a regular file, a device, a socket, ...
};

struct Status {
    Kind kind = Kind::None;
    bool isSymlink = false;          // the path itself is a symbolic link
    std::uint64_t size = 0;          // bytes (of the link's target when links are followed)
    std::int64_t lastWriteTime = 0;  // seconds since 1970 (UTC)
    std::int64_t creationTime = 0;   // seconds since 1970; the last write time where the file
                                     // system keeps no birth time
    std::int64_t lastAccessTime = 0; // seconds since 1970 (UTC)
    std::uint64_t device = 0;        // the device and inode: together they tell what the path
    std::uint64_t inode = 0;         // leads to, whichever links it passes
};

// What a native directory is, whatever path leads to it: its device and inode in the one form
// this layer reads them (the extended status's major and minor joined, as Status gives them), and
// the mount it was reached through. Made only from a status this layer reads, of an opened handle
// or of a path, so two identities always compare in the same form. Two are the same directory
// when device and inode agree, through whichever mount each was reached.
class DirectoryId {
public:
    // The identity of the opened directory `fd`; 0 or the errno value.
    static int ofOpened(int fd, std::optional<DirectoryId>& out);
    // The identity of what `path` leads to (links followed); 0 or the errno value.
    static int ofPath(const std::string& path, std::optional<DirectoryId>& out);

    bool operator==(const DirectoryId& other) const { return device_ == other.device_ && inode_ == other.inode_; }
    bool operator<(const DirectoryId& other) const {
        return device_ != other.device_ ? device_ < other.device_ : inode_ < other.inode_;
    }
    // Whether both were reached through the same mount (a bind mount of a directory is another
    // mount of the same directory).
    bool sameMount(const DirectoryId& other) const { return mount_ == other.mount_; }

private:
    friend struct DirectoryIdMaker;
    DirectoryId(std::uint64_t device, std::uint64_t inode, std::uint64_t mount)
        : device_(device), inode_(inode), mount_(mount) {}
    std::uint64_t device_;
    std::uint64_t inode_;
    std::uint64_t mount_;
};

// Status of a path. With followLinks a link reports its target; a link whose target is missing
// then fails with ENOENT. Without, a link reports itself (kind File, isSymlink true).
int queryStatus(const std::string& path, bool followLinks, Status& out);

// Who may change what a path names (links followed): whether it belongs to the process's user or
// to the administrator (root), and whether anyone else (its group or other users) may write it.
// For a group-writable path, whether its group is private to the user: no account but the user
// and root belongs to it, as a listed member or by its primary group (a user-private group).
struct Ownership {
    bool ownedByUser = false;
    bool writableByOthers = false; // by its group or by other users
    bool ownedByAdministrator = false;
    bool writableByGroup = false;
    bool writableByWorld = false;
    bool groupPrivateToUser = false; // asked only for a group-writable path
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};
int queryOwnership(const std::string& path, Ownership& out);

// Why what a path names may hold what others chose: empty when it belongs to the user or to the
// administrator and nobody else may write it (neither other users nor its group, unless the group
// is private to the user); otherwise the reason, "it belongs to user 1001", "other users may
// change it" or "members of its group 100 other than this user may change it".
std::string untrustedReason(const Ownership& ownership);

struct DirEntry {
    PathComponent name;
    Kind kind = Kind::None; // the kind of the link's target for a link; File for a dangling link
    bool isSymlink = false;
    std::uint64_t size = 0;
    std::int64_t creationTime = 0;
};

// The ordering of every directory listing: ASCII case-insensitive, then bytewise, so that walks
// are the same on every machine.
bool listingLess(std::string_view a, std::string_view b);

// An entry left out of a listing: its name is not one path component (it holds '\' or starts
// with a drive, so a path reading would take it for another file), with the reason.
struct RefusedEntry {
    std::string name;
    const char* problem = nullptr;
};

// Lists a directory, without "." and "..", sorted by listingLess. Every name listed is checked
// here: an entry whose name is not one path component is left out, and goes to `refused` when
// it is given, so that the caller can say so. On failure `out` is empty.
int listDirectory(const std::string& path, std::vector<DirEntry>& out, std::vector<RefusedEntry>* refused = nullptr);

// fopen with a run-time-library mode ("rb", "wb", "r+b", ...). Only regular files open: a
// directory is refused with EISDIR, anything else (a named pipe, a device, a socket) with EINVAL,
// and the refusal never waits (a pipe without a writer does not hold the call).
// A mode that changes a file's content ("w", "w+", "r+", "wx") writes a new content as a pending
// output, put in place by the stream's fclose (replacing the file, or, with 'x', only under a free
// name): until then the file stays as it was, a failed write or publication leaves it so (fclose
// fails), and a signal that ends the process removes the new content. An append mode ("a", "a+")
// adds at the end of the file itself, which removes and overwrites nothing.
int openFile(const std::string& path, const char* mode, std::FILE*& out);
// 64-bit stream position; -1 on failure.
std::int64_t tellFile(std::FILE* file);
// 64-bit seek; origin is SEEK_SET, SEEK_CUR or SEEK_END.
int seekFile(std::FILE* file, std::int64_t offset, int origin);

// Copies a regular file's bytes, permissions and modification time over `destination`,
// replacing an existing file. The copy is written under a short temporary name in the
// destination's directory and renamed into place, so a failed copy never leaves a partial
// destination and a destination name of any legal length can be copied to.
int copyFile(const std::string& source, const std::string& destination);
// The same copy as copyFile put in place only under a free name: EEXIST when anything has the destination's
// name, the refusal made by the system in the same step as the copy's rename into place.
int copyFileToNewName(const std::string& source, const std::string& destination);
// The same into the entry of a checked directory, through its handle.
int copyFileToNewName(const std::string& source, const OutputPlace& destination);
// Renames, replacing an existing destination file. An existing directory under the new name is
// never replaced (EEXIST), nor does a directory replace anything, nor is the source moved onto
// another name of its own file (a hard link of it, or a link that names it: EEXIST, both names
// stay). A link at the destination has the file its whole chain names replaced, as every replacing
// writer does. Both directories are opened once and the rename is made relative to them, by the
// rename that publishes outputs. A path that ends in '/' names a directory (ENOTDIR for anything
// else), as for rename(2).
int moveFile(const std::string& source, const std::string& destination);
// Renames; EEXIST when anything (a dangling link included) has the new name. The refusal is
// made by the system in the same step as the rename, so nothing that appears meanwhile is lost.
// A path that ends in '/' names a directory, as for moveFile.
int renameNoReplace(const std::string& source, const std::string& destination);
// Deletes a file or a symbolic link (never its target).
int removeFile(const std::string& path);
// Deletes an empty directory.
int removeDirectory(const std::string& path);
// Creates one directory; EEXIST when anything exists under that name.
int makeDirectory(const std::string& path);
// Creates the folders of `relative` ('/'-separated; empty and "." components are skipped) below
// the existing directory `base`, each one created and opened relative to the folder above it, so
// that nothing is created or entered through a symbolic link: `base` is followed when it is a
// link, no component of `relative` is. An existing component must be a directory: ELOOP for a
// symbolic link, ENOTDIR for anything else; a ".." component is refused with EINVAL. On failure
// `failedLength`, when given, gets the length of the prefix of `relative` that ends with the
// failing component (0 when `base` itself failed). Each directory, `base` included, is checked as
// it is opened, by the identity of what was opened: one `admit` refuses (a directory of a tree
// being read, mounted here, or a folder on another mount) fails with EXDEV and nothing is made or
// opened below it. `admit` is asked in order, `base` first, then each folder below the last.
// `out` gets the last directory, opened and admitted: what is written there goes through that
// handle, never through the path again.
using DirectoryAdmission = std::function<bool(const DirectoryId& opened)>;
int makeDirectoriesBelow(const std::string& base, std::string_view relative, CheckedDirectory& out,
                         std::size_t* failedLength, const DirectoryAdmission& admit);
int makeDirectoriesBelow(const std::string& base, std::string_view relative, std::size_t* failedLength = nullptr,
                         const DirectoryAdmission& admit = {});
// Clears every write permission (readOnly) or gives the owner write permission back, of what the
// path names (links followed); the permissions are read and changed on that one file, opened once.
int setReadOnly(const std::string& path, bool readOnly);

// The working directory; empty on failure.
std::string currentDirectory();
int setCurrentDirectory(const std::string& path);

} // namespace platform::fs
