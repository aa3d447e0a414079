// A report file of the memory tracker, named by a UTF-16 path. open() converts the path and makes
// the file under a temporary name beside it; the writes after it are formatted into a buffer of
// the file's own and handed to the system with nothing but system calls, and commit() puts the
// complete file in place, never over another file: under its own name where that is free, else
// under the name with this process's suffix before the extension (a report of another process of
// the program, made in the same second, keeps its file). A report opened before the fatal road stops the other threads
// is therefore written after the stop without the heap, the C library's streams or any lock a stopped thread may hold,
// and is never left half-written.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pending_output.hpp"

namespace ZQ::detail {
class ReportFile {
public:
    ReportFile() = default;
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    // False when the file cannot be made (nothing is then written by the calls below).
    bool open(const char16_t* path);
    bool isOpen() const { return output_.descriptor() >= 0; }
    explicit operator bool() const { return isOpen(); }

    // One short line of numbers and fixed names (texts of any length go through write()); what
    // does not fit a line of LINE_SIZE bytes leaves the file unwritten, never cut.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The text as it is, never read as a format.
    void write(std::string_view text);
    // Puts the complete file in place under a free name (see above); false when a write or the
    // publication failed: the file is then dropped, and one line on standard error names it and
    // gives the system's reason, so a missing report is never read as one with nothing to say.
    bool commit();
    // Drops a file not committed, with system calls only; nothing once committed.
    void discard() { output_.discard(); }

    static constexpr std::size_t LINE_SIZE = 1024;

private:
    void flush();
    void sayNotWritten(int error) const;

    static constexpr std::size_t BUFFER_SIZE = 16384;
    platform::fs::PendingOutput output_;
    std::optional<platform::fs::PathComponent> elsewhere_;
    char buffer_[BUFFER_SIZE];
    std::size_t used_ = 0;
    // The first failure's errno value; 0 while every write went through.
    int error_ = 0;
    // The path as opened, for the line that says the file could not be written.
    std::string path_;
};

// The path as UTF-8 with '/' separators; empty when it cannot be converted.
std::string reportPathUtf8(const char16_t* path);

// The ERROR of a leak report that memory ran short for while it was prepared (its table, its name,
// its file): the report is lost, the leaks counted ahead stand.
void sayLeakReportNotPrepared(uint32_t leaksCounted) noexcept;
} // namespace ZQ::detail
