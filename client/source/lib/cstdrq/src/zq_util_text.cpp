/*
 * Converts UTF-8 to UTF-16 and refuses a result that leaves no room for a terminating zero.
 */
#include "zq_util_text.hpp"

#include "platform/text_conversion.hpp"
#include "xj/logger.hpp"

#include <cstring>

namespace ZQUtil::detail
{
bool toWideBounded(const char* utf8, std::size_t units, std::u16string& out)
{
	// Refused without a log line and with out unchanged, whereas a text that is too long empties
	// it.
	if (units == 0 || utf8 == nullptr)
		return false;
	out = platform::toUtf16(std::string_view(utf8, std::strlen(utf8)));
	if (out.size() < units)
		return true;
	ZQ::logMessage(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other", 0}, ZQ::LogLevel::ERROR,
	               "Failed to convert string: result buffer size is {} and required buffer size is {}\n", units,
	               out.size());
	out.clear();
	return false;
}
} // namespace ZQUtil::detail
