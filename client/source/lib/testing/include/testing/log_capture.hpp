// Test helper: records what the program logger "APP" prints while the capture lives, one line
// per message as "LEVEL: [category] text" (pattern "%l: %*%v"), so that tests can check the
// exact messages a failure logs.
#pragma once

#include "xj/logger.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace meshfold::testing
{

class LogCapture
{
public:
    explicit LogCapture(ZQ::LogLevel level = ZQ::LogLevel::TRACE) : sink_(std::make_shared<Sink>())
    {
        addLogSink(getAppLogger(), sink_, level, "%l: %*%v");
    }
    ~LogCapture() { removeLogSink(getAppLogger(), sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(sink_->linesMutex);
        return sink_->lines;
    }

    // Whether some line contains `text`.
    bool contains(std::string_view text) const
    {
        const auto all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(sink_->linesMutex);
        sink_->lines.clear();
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex>
    {
        mutable std::mutex linesMutex;
        std::vector<std::string> lines;

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override
        {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.emplace_back(formatted.data(), formatted.size());
        }
        void flush_() override {}
    };

    std::shared_ptr<Sink> sink_;
};

} // namespace meshfold::testing
