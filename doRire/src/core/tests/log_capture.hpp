// A sink that keeps every formatted line and counts flushes, for logger tests.
#pragma once

#include "xj/logger.hpp"

#include <spdlog/sinks/base_sink.h>

#include <mutex>
#include <string>
#include <vector>

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::vector<std::string> lines;
    int flushes = 0;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        lines.emplace_back(formatted.data(), formatted.size());
    }
    void flush_() override { ++flushes; }
};

// Adds a capture sink to the APP logger for the lifetime of the object.
class ScopedCapture
{
public:
    explicit ScopedCapture(ZQ::LogLevel level = ZQ::LogLevel::TRACE,
                           std::string_view pattern = "%l|%L|%*%v")
        : sink(std::make_shared<CaptureSink>())
    {
        addLogSink(getAppLogger(), sink, level, pattern);
    }
    ~ScopedCapture() { removeLogSink(getAppLogger(), sink); }
    ScopedCapture(const ScopedCapture&) = delete;
    ScopedCapture& operator=(const ScopedCapture&) = delete;

    std::shared_ptr<CaptureSink> sink;
};
