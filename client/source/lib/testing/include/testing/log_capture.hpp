// Test helper: records what the program logger "APP" prints while the capture lives, one line
// per message (by default "LEVEL: [category] text", pattern "%l: %*%v"), so that tests can check
// the exact messages a failure logs. CaptureSink is the recording sink itself, for tests that
// hand a sink to the logger directly; it also counts its flushes.
#pragma once

#include "xj/logger.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace meshfold::testing {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return lines_;
    }

    int flushes() const {
        std::lock_guard<std::mutex> lock(stateMutex_);
        return flushes_;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(stateMutex_);
        lines_.clear();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::lock_guard<std::mutex> lock(stateMutex_);
        lines_.emplace_back(formatted.data(), formatted.size());
    }

    void flush_() override {
        std::lock_guard<std::mutex> lock(stateMutex_);
        ++flushes_;
    }

private:
    mutable std::mutex stateMutex_;
    std::vector<std::string> lines_;
    int flushes_ = 0;
};

class LogCapture {
public:
    explicit LogCapture(ZQ::LogLevel level = ZQ::LogLevel::TRACE, std::string_view pattern = "%l: %*%v")
        : sink_(std::make_shared<CaptureSink>()) {
        addLogSink(getAppLogger(), sink_, level, pattern);
    }
    ~LogCapture() { removeLogSink(getAppLogger(), sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return sink_->lines(); }

    // Every line in order, as one text.
    std::string text() const {
        std::string all;
        for (const std::string& line : lines())
            all += line;
        return all;
    }

    // Whether some line contains `text`.
    bool contains(std::string_view text) const {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    int flushes() const { return sink_->flushes(); }

    void clear() { sink_->clear(); }

private:
    std::shared_ptr<CaptureSink> sink_;
};

} // namespace meshfold::testing
