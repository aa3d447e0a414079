// Path text functions, the executable's location and the sized UTF-8/UTF-16 conversions of the
// file-system layer. Paths are UTF-8; '\' and '/' are both separators unless a function says
// otherwise. View results point into the argument.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace XJ::FileSystem {
bool isAbsolute(std::string_view path);
bool isRelative(std::string_view path);
std::string_view getFileName(std::string_view path);
std::string_view getParentPath(std::string_view path);
std::string_view getExtension(std::string_view path);
std::string_view removeExtension(std::string_view path);
std::string normalizePath(std::string_view path);
void toNativeSeparators(std::string& path); // '/' -> '\'
void toForwardSlashes(std::string& path);   // '\' -> '/'
std::string toDirectoryPath(std::string_view path);
bool isDriveLetterPath(std::u16string_view path);

// The running executable's full path in UTF-8 with '/' separators. False (and a logged ERROR when
// the system reports an error) on failure, and when the UTF-8 form does not fit the buffer (which
// then holds the empty text); a buffer of size 0 is not written.
bool getExecutablePath(char* buffer, std::size_t size);
std::string getExecutablePath();      // empty on failure
std::string getExecutableDirectory(); // empty on failure
std::string getExecutableName();      // file name without its extension

namespace Detail {
// UTF-8 into a growable UTF-16 text, exactly. 38 (generic) when the result has 261 units or more;
// 22 (generic, invalid argument) for an empty input; 84 (generic, illegal byte sequence) for a
// text that is not well-formed UTF-8, which is never turned into another name.
std::error_code utf8ToWide(std::string_view text, std::u16string& out);
// UTF-16 to UTF-8, exactly; empty for an empty input and for one with an unpaired surrogate.
std::string wideToUtf8(std::u16string_view text);
// Zero-terminated UTF-16 to UTF-8, exactly; false for a null text, and false with an ERROR for one
// with an unpaired surrogate.
bool wideToUtf8(const char16_t* text, std::string& out);
} // namespace Detail
} // namespace XJ::FileSystem
