// doRire file layer: the binary file stream used for tool input and output, and openFile.
//
// Paths are UTF-8 with '/' or '\' separators. Failures come back as std::error_code values that
// compare by meaning against std::errc: invalid_argument for an empty path or mode,
// filename_too_long for a path that does not fit the layer's 260-unit UTF-16 limit (or a mode of
// 16 units or more), invalid_seek for a failed seek, and the operating system's error otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

namespace XJ::FileSystem {

// Opens `path` with a run-time-library mode such as "rb" or "wb". `file` is null on failure.
std::error_code openFile(std::FILE*& file, std::string_view path, const char* mode);
std::error_code openFile(std::FILE*& file, const std::string& path, const char* mode);
std::error_code openFile(std::FILE*& file, const char* path, const char* mode);

// A binary stream over a stdio file. Positions and sizes are 64-bit, so files of 2 GiB or more
// are handled in full.
class FileStream {
public:
    FileStream() = default;
    virtual ~FileStream();

    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Requires a closed stream.
    std::error_code open(std::string_view path, const char* mode);
    std::error_code open(const std::string& path, const char* mode);
    std::error_code open(const char* path, const char* mode);

    // Closes the file. The stream is closed afterwards whatever the result; the result reports a
    // failure to flush or close (for a written file: data that may not have reached the disk).
    // Closing a closed stream does nothing.
    std::error_code close();

    bool isOpen() const { return file_ != nullptr; }

    // The remaining operations require an open stream.
    std::int64_t pos() const;                                 // -1 when the position cannot be read
    std::size_t read(void* buffer, std::size_t bytes);        // bytes actually read
    std::size_t write(const void* buffer, std::size_t bytes); // bytes actually written
    std::error_code seek(std::int64_t position);              // from the start; invalid_seek on failure
    std::int64_t size();                                      // keeps the position; -1 on failure

private:
    std::FILE* file_ = nullptr;
};

} // namespace XJ::FileSystem
