#include "memory/report_file.hpp"

#include <algorithm>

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
    const std::string utf8 = reportPathUtf8(path);
    return !utf8.empty() && writer_.open(utf8) == 0;
}

void ReportFile::print(const char* format, ...) {
    if (get() == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(get(), format, args);
    va_end(args);
}

void ReportFile::write(const char* text) {
    if (get() != nullptr)
        std::fputs(text, get());
}

bool ReportFile::commit() { return get() != nullptr && writer_.commit() == 0; }
} // namespace ZQ::detail
