#include "memory/report_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cstdrq/zq_util.hpp"

namespace ZQ::detail {
std::string reportPathUtf8(const char16_t* path) {
    std::string utf8;
    if (path == nullptr || !ZQUtil::systemPathOf(std::u16string_view(path), utf8))
        return {};
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

bool ReportFile::open(const char16_t* path) {
    output_.discard();
    used_ = 0;
    failed_ = false;
    const std::string utf8 = reportPathUtf8(path);
    return !utf8.empty() && output_.create(utf8, platform::fs::PendingOutput::Kind::Descriptor) == 0;
}

void ReportFile::print(const char* format, ...) {
    if (!isOpen())
        return;
    char line[LINE_SIZE];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof(line)) {
        failed_ = true;
        return;
    }
    write(std::string_view(line, static_cast<std::size_t>(length)));
}

void ReportFile::write(std::string_view text) {
    if (!isOpen() || failed_)
        return;
    while (!text.empty()) {
        if (used_ == BUFFER_SIZE)
            flush();
        if (failed_)
            return;
        const std::size_t part = std::min(text.size(), BUFFER_SIZE - used_);
        std::memcpy(buffer_ + used_, text.data(), part);
        used_ += part;
        text.remove_prefix(part);
    }
}

void ReportFile::flush() {
    if (used_ != 0 && output_.write(std::string_view(buffer_, used_)) != 0)
        failed_ = true;
    used_ = 0;
}

bool ReportFile::commit() {
    if (!isOpen())
        return false;
    flush();
    if (failed_ || output_.publish(platform::fs::PendingOutput::Publication::ReplacingAFile) != 0) {
        output_.discard();
        return false;
    }
    return true;
}
} // namespace ZQ::detail
