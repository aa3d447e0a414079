#include "cstdrq/debug_output.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

#include "cstdrq/debug_filter.hpp"
#include "platform/debugger.hpp"
#include "platform/text_conversion.hpp"
#include "xj/string_builder.hpp"

namespace {
constexpr std::size_t kBufferSize = 16384;

const char* const kPriorityNames[] = {"TRACE", "DEBUG",    "INFO", "NOTICE", "WARNING",
                                      "ERROR", "CRITICAL", "HACK", "ASSET"};

void writeMessage(const char* prefix, const char* category, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

void writeMessage(const char* prefix, const char* category, const char* format, va_list args) {
    const bool echo = [] {
        const auto config = DebugConfig::find();
        return config && config->echoToStandardError;
    }();
    char buffer[kBufferSize];
    XJ::StringBuilder text(buffer);
    if (prefix != nullptr) {
        text.appendf("%s: ", prefix);
        if (echo) {
            std::fprintf(stderr, "%s: ", prefix);
        }
    }
    if (category != nullptr && *category != '\0') {
        text.appendf("[%s] ", category);
        if (echo) {
            std::fprintf(stderr, "[%s] ", category);
        }
    }
    va_list echoArgs;
    va_copy(echoArgs, args);
    text.vappendf(format, args);
    // The debugger channel takes UTF-16 text of at most the buffer's size: invalid UTF-8 reaches
    // it as replacement characters, as the system converter leaves them.
    std::u16string wide = platform::toUtf16(text.c_str());
    if (wide.size() > kBufferSize) {
        wide.resize(kBufferSize);
    }
    platform::outputDebugString(platform::toUtf8(wide));
    if (echo) {
        std::vfprintf(stderr, format, echoArgs);
    }
    va_end(echoArgs);
}
} // namespace

void debugMsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    writeMessage(nullptr, nullptr, format, args);
    va_end(args);
}

void vDebugMsgWithPriority(const char* format, va_list args, DebugMessagePriority priority, const char* category) {
    // Once the debug filter is set up, and until the helpers end, it decides which of these
    // messages are wanted; before and after, every message is written.
    if (const auto filter = DebugFilter::findReady(); filter && !filter->shouldAccept(priority, category)) {
        return;
    }
    const int index = static_cast<int>(priority);
    const char* name = index >= 0 && index <= 8 ? kPriorityNames[index] : "";
    writeMessage(name, category, format, args);
}

void debugMsgWithPriority(DebugMessagePriority priority, const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vDebugMsgWithPriority(format, args, priority, category);
    va_end(args);
}
