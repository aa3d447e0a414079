#include "platform/stdio_files.hpp"

#include "platform/file_system.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace platform {
std::string nativePath(std::string_view path) {
    std::string native(path);
    for (char& c : native)
        if (c == '\\')
            c = '/';
    return native;
}

std::FILE* openFileShared(std::string_view path, const char* mode) {
    std::FILE* file = nullptr;
    if (const int error = fs::openFile(nativePath(path), mode, file); error != 0) {
        errno = error;
        return nullptr;
    }
    return file;
}

int renameFile(std::string_view oldPath, std::string_view newPath) {
    if (const int error = fs::renameNoReplace(nativePath(oldPath), nativePath(newPath)); error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int unlinkFile(std::string_view path) { return ::unlink(nativePath(path).c_str()); }

std::uint32_t createDirectory(std::string_view path) {
    const int error = fs::makeDirectory(nativePath(path));
    return error == EEXIST ? kErrorAlreadyExistsCode : static_cast<std::uint32_t>(error);
}

std::string errnoText(int error) {
    char buffer[256] = {};
    // The GNU form returns the text, which may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    return text != nullptr ? std::string(text) : std::string();
}

std::string tempDirectory() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string directory = fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
    if (directory.back() != '/')
        directory.push_back('/');
    return directory;
}

std::string createUniqueTempFile(std::string_view directory, std::string_view prefix) {
    std::string pattern = nativePath(directory);
    if (!pattern.empty() && pattern.back() != '/')
        pattern.push_back('/');
    pattern.append(prefix);
    pattern.append("XXXXXX.tmp");
    const int fd = ::mkstemps(pattern.data(), 4);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return pattern;
}
} // namespace platform
