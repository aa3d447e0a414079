// A report file of the memory tracker, named by a UTF-16 path: written under a temporary name
// beside it and renamed into place when complete, so a report is never left half-written.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/replacing_file_writer.hpp"

namespace ZQ::detail {
class ReportFile {
public:
    // False when the file cannot be written (nothing is then written by the calls below).
    bool open(const char16_t* path);
    std::FILE* get() const { return writer_.stream(); }
    explicit operator bool() const { return get() != nullptr; }

    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text as it is, never read as a format.
    void write(const char* text);
    // Renames the complete file into place; false when that failed.
    bool commit();

private:
    platform::fs::ReplacingFileWriter writer_;
};

// The path as UTF-8 with '/' separators; empty when it cannot be converted.
std::string reportPathUtf8(const char16_t* path);
} // namespace ZQ::detail
