// Helpers for the red containers' tests: keys shaped like the identifiers the containers serve,
// and death-test plumbing that sends the fatal report's log line to standard error.
#pragma once

#include "xj/logger.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace red_test
{
struct Key32
{
	uint32_t value = 0;
};

struct Key64
{
	uint64_t value = 0;
};

// Inside a death test: let the fatal report's CRITICAL line reach standard error.
inline void logToStandardError()
{
	addLogSink(getAppLogger(), std::make_shared<spdlog::sinks::stderr_sink_mt>(), ZQ::LogLevel::TRACE, "%l %v");
}

// A regular expression that matches `text` literally.
inline std::string literal(std::string_view text)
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
} // namespace red_test
