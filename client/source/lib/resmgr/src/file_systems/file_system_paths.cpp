/*
 * Checks mount paths and brings them to one form so that they can be compared as text. After
 * validation, standartizePath keeps an absolute path as the starting point or joins a relative one
 * to a base and sends it through canonizePath.
 */
#include "file_system_paths.hpp"

#include <algorithm>
#include <cctype>

#include "cstdrq/zq_util.hpp"
#include "file_system_log.hpp"
#include "resmgr/file_system_host.hpp"

namespace resmgr::fs_detail {
namespace {
bool isSeparator(char c) { return c == '/' || c == '\\'; }
} // namespace

bool validatePath(std::string_view path) {
    if (path.empty()) {
        logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "No empty path is allowed. Use '.' as a 'current directory'\n");
        return false;
    }
    if (path.size() < 2 || path[1] != ':')
        return true;
    if (std::isalnum(static_cast<unsigned char>(path[0])))
        return true;
    logFs(ZQ::LogLevel::ERROR, CATEGORY_OTHER, "Invalid path '{}': the drive letter is not a letter\n", path);
    return false;
}

std::string canonizePath(std::string_view path) {
    std::string result;
    size_t start = 0;
    bool first = true;
    while (start <= path.size()) {
        // The first search starts one character in, so a leading separator stays part of the first
        // component: "/a/../b" yields "/a", then "/", then "/b".
        size_t end = first ? std::min<size_t>(1, path.size()) : start;
        while (end < path.size() && !isSeparator(path[end]))
            ++end;
        const std::string_view component = path.substr(start, end - start);
        first = false;
        if (component == "..") {
            // Cuts the last component: "a/b" with ".." becomes "a".
            const size_t slash = result.rfind('/');
            if (slash == 0)
                result = "/";
            else if (slash != std::string::npos)
                result.erase(slash);
        } else if (result == "/") {
            result.append(component);
        } else {
            if (!result.empty())
                result.push_back('/');
            result.append(component);
        }
        if (end >= path.size())
            break;
        start = end + 1;
    }
    return result;
}

std::string standartizePath(std::string_view path, std::string_view basePath) {
    std::string result;
    if (ZQUtil::isAbsolutePath(path)) {
        result.assign(path);
        ZQUtil::sanitisePath(result);
    } else {
        // The parts are joined without a separator, so the base has to end in one, as the default
        // host's current directory does.
        std::string joined = basePath.empty() ? fileSystemHost()->currentDirectory() : std::string(basePath);
        joined.append(path);
        result = canonizePath(joined);
    }
    // A path of "/" alone ends up empty here.
    while (!result.empty() && result.back() == '/')
        result.pop_back();
    return result;
}

} // namespace resmgr::fs_detail
