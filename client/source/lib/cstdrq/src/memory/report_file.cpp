#include "memory/report_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cstdrq/zq_util.hpp"
#include "platform/standard_error.hpp"
#include "platform/text_conversion.hpp"
#include "xj/logger.hpp"

namespace ZQ::detail {
std::string reportPathUtf8(const char16_t* path) {
    std::string utf8;
    if (path == nullptr || !ZQUtil::systemPathOf(std::u16string_view(path), utf8))
        return {};
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return utf8;
}

namespace {
// A report whose file cannot be made says so, naming it: a missing report is never read as one with
// nothing to say. (Said before any stop of the fatal road: files are made ahead of it.)
void sayNotMade(const char16_t* path, const char* reason) {
    const std::string shown = path != nullptr ? platform::toUtf8(std::u16string_view(path)) : std::string();
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{nullptr, 0, nullptr, "MemoryDebug", 0}, ZQ::LogLevel::ERROR,
                   "Memory report not made: {}: {}\n", shown, reason);
}
} // namespace

void sayLeakReportNotPrepared(uint32_t leaksCounted) noexcept {
    ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{nullptr, 0, nullptr, "MemoryDebug", 0}, ZQ::LogLevel::ERROR,
                   "Leak report not prepared: out of memory; {} leaks counted\n", leaksCounted);
}

bool ReportFile::open(const char16_t* path) {
    output_.discard();
    used_ = 0;
    error_ = 0;
    elsewhere_.reset();
    const std::string utf8 = reportPathUtf8(path);
    if (utf8.empty()) {
        sayNotMade(path, "the path is not a path of this system");
        return false;
    }
    if (const int error = output_.create(utf8, platform::fs::PendingOutput::Kind::Descriptor); error != 0) {
        const char* reason = strerrordesc_np(error);
        sayNotMade(path, reason != nullptr ? reason : "unknown error");
        return false;
    }
    path_ = utf8;
    // The name the report takes when another report holds its own: this process's suffix before
    // the extension. Made here, so the commit after a stop allocates nothing.
    const std::size_t slash = utf8.rfind('/');
    std::string name = slash == std::string::npos ? utf8 : utf8.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    std::string narrowSuffix;
    for (const char16_t unit : ZQUtil::randomSuffix())
        narrowSuffix += static_cast<char>(unit);
    name.insert(dot == std::string::npos || dot == 0 ? name.size() : dot, narrowSuffix);
    elsewhere_ = platform::fs::PathComponent::check(std::move(name));
    return true;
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
        if (error_ == 0)
            error_ = EOVERFLOW;
        return;
    }
    write(std::string_view(line, static_cast<std::size_t>(length)));
}

void ReportFile::write(std::string_view text) {
    if (!isOpen() || error_ != 0)
        return;
    while (!text.empty()) {
        if (used_ == BUFFER_SIZE)
            flush();
        if (error_ != 0)
            return;
        const std::size_t part = std::min(text.size(), BUFFER_SIZE - used_);
        std::memcpy(buffer_ + used_, text.data(), part);
        used_ += part;
        text.remove_prefix(part);
    }
}

void ReportFile::flush() {
    if (used_ != 0 && error_ == 0)
        error_ = output_.write(std::string_view(buffer_, used_));
    used_ = 0;
}

void ReportFile::sayNotWritten(int error) const {
    // System calls only: a report may be committed after the fatal road stopped the other threads.
    const char* reason = strerrordesc_np(error);
    platform::writeStandardError("Memory report not written: ");
    platform::writeStandardError(path_);
    platform::writeStandardError(": ");
    platform::writeStandardError(reason != nullptr ? reason : "unknown error");
    platform::writeStandardError("\n");
}

bool ReportFile::commit() {
    if (!isOpen())
        return false;
    flush();
    if (error_ != 0) {
        output_.discard();
        sayNotWritten(error_);
        return false;
    }
    int error = output_.publish(platform::fs::PendingOutput::Publication::UnderAFreeName);
    if (error == EEXIST && elsewhere_)
        error = output_.publishUnderAFreeName(*elsewhere_);
    if (error != 0) {
        output_.discard();
        sayNotWritten(error);
        return false;
    }
    return true;
}
} // namespace ZQ::detail
