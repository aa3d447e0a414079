// Bounded UTF-8 to UTF-16 conversion for the file helpers: the result must be shorter than the
// buffer it stands for (`units` with the terminating zero). A text that does not fit logs the
// conversion's ERROR line and fails.
#pragma once

#include <cstddef>
#include <string>

namespace ZQUtil::detail
{
bool toWideBounded(const char* utf8, std::size_t units, std::u16string& out);
} // namespace ZQUtil::detail
