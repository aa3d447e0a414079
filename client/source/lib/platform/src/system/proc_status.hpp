// Reading a field of a status file of /proc (a process's or a thread's: "TracerPid:", "SigBlk:")
// with system calls only: no allocation and no lock, so a road that has stopped the other threads
// may read it. The file is scanned in pieces line by line, so a field is found wherever it stands,
// however long the lines before it are (a long "Groups:" list among them).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace platform::proc_status {

// Copies the value of the field `name` (its colon included) of the file `path`, past its blanks
// and up to its line's end, into `value` (at most N - 1 bytes, then a zero). False when the file
// cannot be opened or has no such line.
template <std::size_t N>
bool field(const char* path, const char* name, char (&value)[N]) noexcept {
    static_assert(N > 1);
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    const std::size_t nameLength = std::strlen(name);
    // Where the scan stands in the current line: matching the name (the count of its bytes seen),
    // past blanks or copying the value, or skipping to the line's end.
    enum class Scan { NAME, BLANKS, VALUE, SKIP } scan = Scan::NAME;
    std::size_t matched = 0;
    std::size_t copied = 0;
    bool found = false;
    char piece[512];
    while (!found) {
        const ssize_t got = ::read(file, piece, sizeof(piece));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got && !found; ++i) {
            const char c = piece[i];
            switch (scan) {
            case Scan::NAME:
                if (c == '\n') {
                    matched = 0;
                } else if (matched < nameLength && c == name[matched]) {
                    if (++matched == nameLength)
                        scan = Scan::BLANKS;
                } else {
                    scan = Scan::SKIP;
                }
                break;
            case Scan::BLANKS:
                if (c == ' ' || c == '\t')
                    break;
                scan = Scan::VALUE;
                [[fallthrough]];
            case Scan::VALUE:
                if (c == '\n') {
                    found = true;
                } else if (copied < N - 1) {
                    value[copied++] = c;
                }
                break;
            case Scan::SKIP:
                if (c == '\n') {
                    scan = Scan::NAME;
                    matched = 0;
                }
                break;
            }
        }
    }
    ::close(file);
    // A value at the file's very end, without its newline, is whole too.
    found = found || scan == Scan::VALUE || scan == Scan::BLANKS;
    value[copied] = '\0';
    return found;
}
} // namespace platform::proc_status
