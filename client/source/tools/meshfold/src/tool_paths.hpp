// File-system helpers shared by the tool's modes.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace meshfold {

// The operating system's text for an error, without trailing white space; "unknown error" when
// there is none.
std::string systemErrorText(const std::error_code& error);

// Reads the status of `path` (symbolic links followed). A path that does not exist has a known
// status ("not found"); any other failure is logged as an ERROR and gives false.
bool readStatus(const std::filesystem::path& path, std::filesystem::file_status& status);

// True when `destination` (an existing directory) is neither `source` nor below it, both taken
// with every symbolic link resolved. Otherwise, or when either cannot be resolved, an ERROR and
// false.
bool requireDestinationOutsideSource(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace meshfold
