// Helpers shared by the core library's tests: capturing the APP logger's output and matching
// fatal texts in death tests.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "xj/logger.hpp"

namespace cstdrq_test
{
// Collects every message of the APP logger, formatted with `pattern`, while it lives.
class LogCapture
{
public:
	explicit LogCapture(std::string_view pattern = "%l|%*%v")
		: sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_))
	{
		addLogSink(getAppLogger(), sink_, ZQ::LogLevel::TRACE, pattern);
	}
	~LogCapture() { removeLogSink(getAppLogger(), sink_); }
	LogCapture(const LogCapture&) = delete;
	LogCapture& operator=(const LogCapture&) = delete;

	std::string text() const { return stream_.str(); }

private:
	std::ostringstream stream_;
	spdlog::sink_ptr sink_;
};

// Sends the APP logger's output to standard error as "LEVEL [function] text", for death tests.
inline void logToStandardError()
{
	addLogSink(getAppLogger(), std::make_shared<spdlog::sinks::stderr_sink_mt>(), ZQ::LogLevel::TRACE, "%l %*[%!] %v");
}

// A regular expression that matches `text` literally.
inline std::string literalRegex(std::string_view text)
{
	std::string out;
	for (const char c : text)
	{
		if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos)
			out += '\\';
		out += c;
	}
	return out;
}
} // namespace cstdrq_test
