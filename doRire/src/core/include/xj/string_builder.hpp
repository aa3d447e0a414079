// XJ::StringBuilder: bounded text building inside a caller-owned buffer. It never allocates, never
// writes past the buffer, keeps the text zero-terminated, and cuts silently what does not fit.
// pos_ is the text length; the builder is full when pos_ == bufferSize_ - 1.
#pragma once

#include "xj/hooks.hpp"

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace XJ {
class StringBuilder {
public:
    StringBuilder(char* buffer, std::size_t bufferSize) : buffer_(buffer), pos_(0), bufferSize_(bufferSize) {
        XJ_ASSERT(buffer != nullptr && bufferSize_ > 0);
        if (buffer_ == nullptr || bufferSize_ == 0) {
            // A returning assertion handler leaves an inert builder rather than a wild one.
            buffer_ = nullptr;
            bufferSize_ = 0;
            return;
        }
        buffer_[0] = '\0';
    }

    template <std::size_t N>
    explicit StringBuilder(char (&buffer)[N]) : StringBuilder(buffer, N) {}

    StringBuilder& append(const char* text) {
        if (bufferSize_ == 0 || text == nullptr)
            return *this;
        while (*text != '\0' && pos_ < bufferSize_ - 1)
            buffer_[pos_++] = *text++;
        buffer_[pos_] = '\0';
        return *this;
    }

    StringBuilder& append(char c) {
        if (bufferSize_ != 0 && pos_ < bufferSize_ - 1) {
            buffer_[pos_++] = c;
            buffer_[pos_] = '\0';
        }
        return *this;
    }

    StringBuilder& appendf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        vappendf(format, args);
        va_end(args);
        return *this;
    }

    StringBuilder& vappendf(const char* format, va_list args) __attribute__((format(printf, 2, 0))) {
        if (bufferSize_ == 0)
            return *this;
        const std::size_t free = bufferSize_ - pos_;
        const int written = std::vsnprintf(buffer_ + pos_, free, format, args);
        if (written <= 0) {
            buffer_[pos_] = '\0'; // an error may leave partial output behind
            return *this;
        }
        // glibc reports the untruncated length on a cut (a negative value only on an error),
        // so clamp to what the free space held.
        const std::size_t stored = static_cast<std::size_t>(written);
        pos_ += stored < free - 1 ? stored : free - 1;
        buffer_[pos_] = '\0';
        return *this;
    }

    char& operator[](std::size_t index) {
        XJ_ASSERT(index < pos_);
        if (bufferSize_ == 0) {
            static thread_local char scratch;
            return scratch = '\0', scratch;
        }
        return buffer_[index < bufferSize_ ? index : bufferSize_ - 1];
    }

    const char* c_str() const { return buffer_ != nullptr ? buffer_ : ""; }

    char* buffer_;
    std::size_t pos_;
    std::size_t bufferSize_;
};
} // namespace XJ
