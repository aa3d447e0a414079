// doRire file layer: file-type queries and file operations.
//
// Paths are UTF-8 with '/' or '\' separators; paths handed back use '/'. Results follow the
// convention of xj/file_stream.hpp: success is a value-initialised std::error_code; argument
// errors compare equal to std::errc::invalid_argument, std::errc::filename_too_long (a path
// too long for the operating system) and std::errc::no_such_file_or_directory;
// a failed operating-system call gives its own error, which compares by meaning with std::errc.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace XJ::FileSystem {

enum class FileType : std::int32_t {
    None = 0, // nothing there, or the query failed
    Directory = 1,
    File = 2, // anything else
};

namespace Detail {
// The type of what `path` names, symbolic links followed. Empty or too long paths give None.
FileType getFileType(std::string_view path);
// The same test on a path already in UTF-16; requires a non-empty path.
FileType getFileType(const char16_t* wpath);
} // namespace Detail

bool exists(std::string_view path); // a file or a directory is there
bool isDirectory(std::string_view path);
bool isFile(std::string_view path);

// Copies a file over `destination`, replacing an existing file. The destination is written under
// a temporary name and renamed into place, so a failed copy leaves no partial file.
std::error_code copyFile(std::string_view source, std::string_view destination);

// Renames a file or directory, replacing an existing destination file; an existing directory is
// never replaced (file_exists).
std::error_code moveFile(std::string_view source, std::string_view destination);

// Deletes a file, or a directory with everything in it. Symbolic links are deleted themselves,
// never followed (a trailing separator on a link's path included), so nothing outside the tree
// is touched; a folder something is mounted on (another file system, or a bind mount) is never
// entered: it stays with what it holds, and the removal fails (cross_device_link). A missing path
// is a success.
std::error_code removeAll(std::string_view path);

// Creates the directory and every missing parent. An existing directory is a success; an
// existing file of that name is an error (file_exists).
std::error_code createDirectories(std::string_view path);

// Sets or clears the read-only state of a file (every write permission off, or the owner's back
// on), keeping the other permission bits.
std::error_code setFileReadOnly(std::string_view path, bool readOnly);

// The last-write time of a file or directory in seconds since 1970; `time` is -1 unless read.
std::error_code getLastWriteTime(std::string_view path, std::int64_t& time);

// Replaces `path` by the spelling stored on disk: each component that does not exist exactly is
// matched against its directory's entries without regard to ASCII case. A leading drive letter
// is upper-cased; the separators between components stay as given (doubled ones too), trailing
// ones are dropped. `differs`, when given, says whether the spelling of some component differs
// on disk (letter case only: neither the drive letter nor the separators count). Afterwards
// `path` uses '/' separators, on failure too. no_such_file_or_directory when a component cannot
// be found.
std::error_code getRealPathCase(std::string& path, bool* differs = nullptr);

// The working directory in UTF-8 with '/' separators; empty on failure.
std::string getCurrentDirectory();
bool setCurrentDirectory(std::string_view path);

} // namespace XJ::FileSystem
