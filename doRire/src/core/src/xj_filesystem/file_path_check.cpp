#include "file_path_check.hpp"

#include "xj/path.hpp"
#include "xj/string_utils.hpp"

namespace XJ::FileSystem::Detail {
namespace {

bool isUsablePath(std::string_view path) {
    // A NUL inside would cut the path short at the operating system and name another file.
    return !path.empty() && path.find('\0') == std::string_view::npos;
}

void assignOsPath(std::string_view path, std::string& osPath) {
    osPath.assign(path);
    toForwardSlashes(osPath);
}

} // namespace

// No length limit of the layer's own: a path the operating system takes is taken, and one too
// long for it fails at the system call with the system's filename_too_long.
std::error_code toOsPath(std::string_view path, std::string& osPath) {
    osPath.clear();
    if (!isUsablePath(path))
        return std::make_error_code(std::errc::invalid_argument);
    assignOsPath(path, osPath);
    return {};
}

std::error_code checkMode(const char* mode) {
    if (mode == nullptr || mode[0] == '\0')
        return std::make_error_code(std::errc::invalid_argument);
    char16_t wide[16];
    return StringUtils::utf8tow(mode, wide);
}

} // namespace XJ::FileSystem::Detail
