#include "platform/stdio_files.hpp"

#include "platform/file_system.hpp"
#include "platform/pending_output.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>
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

int unlinkFile(std::string_view path) {
    if (const int error = fs::removeFile(nativePath(path)); error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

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
    std::string folder = nativePath(directory);
    if (!folder.empty() && folder.back() != '/')
        folder.push_back('/');
    fs::CheckedDirectory opened;
    if (fs::CheckedDirectory::open(folder, opened) != 0)
        return std::string();
    // Made as every output is: an empty file that takes a free name in one step, or nothing.
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i)
            name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
        name.append(".tmp");
        // The prefix is the caller's: a name that is not one entry of the folder (a separator,
        // a zero byte) is refused here, before anything is made.
        const std::optional<fs::PathComponent> entry = fs::PathComponent::check(name);
        if (!entry)
            return std::string();
        fs::PendingOutput output;
        int error = output.create(opened, *entry, fs::PendingOutput::Kind::File);
        // Readable and writable by the user alone, as a temporary file in a shared folder should be.
        if (error == 0 && ::fchmod(output.fileDescriptor(), 0600) != 0)
            error = errno;
        if (error == 0)
            error = output.publish(fs::PendingOutput::Publication::UnderAFreeName);
        if (error == 0)
            return folder + name;
        if (error != EEXIST)
            return std::string();
    }
    return std::string();
}
} // namespace platform
